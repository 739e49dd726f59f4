#include "files/safe_join.hpp"

#include "manifest/manifest.hpp"

#include <string>

namespace app_lib::files {

std::filesystem::path safe_join_under(const std::filesystem::path& base, std::string_view manifest_path) {
    // One text, made a path once: appending piece by piece copies the path's components at every step,
    // which costs time in the square of the depth.
    std::string joined = base.native();
    joined.reserve(joined.size() + manifest_path.size() + 1);
    std::size_t start = 0;
    while (start <= manifest_path.size()) {
        std::size_t end = manifest_path.find('/', start);
        if (end == std::string_view::npos) {
            end = manifest_path.size();
        }
        const std::string_view piece = manifest_path.substr(start, end - start);
        if (manifest::is_name_piece(piece)) {
            // As path's `/=` does: a separator unless there is nothing before or one already ends it.
            if (!joined.empty() && joined.back() != '/') {
                joined += '/';
            }
            joined += piece;
        }
        start = end + 1;
    }
    return std::filesystem::path(std::move(joined));
}

} // namespace app_lib::files
