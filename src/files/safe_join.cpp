#include "files/safe_join.hpp"

#include "paths/pieces.hpp"

#include <string>

namespace app_lib::files {

std::filesystem::path safe_join_under(const std::filesystem::path& base, std::string_view manifest_path) {
    // One text, made a path once: appending piece by piece copies the path's components at every step,
    // which costs time in the square of the depth.
    std::string joined = base.native();
    joined.reserve(joined.size() + manifest_path.size() + 1);
    for (paths::PieceReader pieces(manifest_path); const auto piece = pieces.next();) {
        if (paths::is_name_piece(*piece)) {
            // As path's `/=` does: a separator unless there is nothing before or one already ends it.
            if (!joined.empty() && joined.back() != '/') {
                joined += '/';
            }
            joined += *piece;
        }
    }
    return std::filesystem::path(std::move(joined));
}

} // namespace app_lib::files
