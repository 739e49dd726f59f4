#include "files/safe_join.hpp"

#include "manifest/manifest.hpp"

#include <string>

namespace app_lib::files {

std::filesystem::path safe_join_under(const std::filesystem::path& base, std::string_view manifest_path) {
    std::filesystem::path out = base;
    std::size_t start = 0;
    while (start <= manifest_path.size()) {
        std::size_t end = manifest_path.find('/', start);
        if (end == std::string_view::npos) {
            end = manifest_path.size();
        }
        std::string_view piece = manifest_path.substr(start, end - start);
        if (manifest::is_name_piece(piece)) {
            out /= std::filesystem::path(std::string(piece));
        }
        start = end + 1;
    }
    return out;
}

} // namespace app_lib::files
