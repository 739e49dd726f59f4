/*
 * Implements the path readings declared for paths below the game folder. Each one walks the pieces
 * with PieceReader and keeps or drops each piece by is_name_piece, so split_pieces, file_name,
 * plain_form and is_plain all agree on which pieces count.
 */
#include "paths/pieces.hpp"

namespace app_lib::paths {

std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> out;
    for (PieceReader pieces(path); const auto piece = pieces.next();) {
        out.push_back(*piece);
    }
    return out;
}

bool is_name_piece(std::string_view piece) {
    return !piece.empty() && piece != "." && piece != ".." && piece.find('\\') == std::string_view::npos &&
           piece.find(':') == std::string_view::npos;
}

Pieces split_pieces(std::string_view path) {
    Pieces out;
    for (PieceReader pieces(path); const auto piece = pieces.next();) {
        // A piece without a name is skipped, not resolved, and each new name pushes the previous
        // one into folders: "a/../b" gives folders "a" and name "b".
        if (is_name_piece(*piece)) {
            if (!out.name.empty()) {
                out.folders.push_back(out.name);
            }
            out.name = *piece;
        }
    }
    return out;
}

std::string_view file_name(std::string_view path) {
    std::string_view name;
    for (PieceReader pieces(path); const auto piece = pieces.next();) {
        if (is_name_piece(*piece)) {
            name = *piece;
        }
    }
    return name;
}

std::string plain_form(std::string_view path) {
    std::string out;
    for (PieceReader pieces(path); const auto piece = pieces.next();) {
        if (is_name_piece(*piece)) {
            // The '/' goes only between kept pieces, so "./a//b/" gives "a/b" with no leading or
            // trailing separator.
            out += out.empty() ? "" : "/";
            out += *piece;
        }
    }
    return out;
}

bool is_plain(std::string_view path) {
    for (PieceReader pieces(path); const auto piece = pieces.next();) {
        if (!is_name_piece(*piece)) {
            return false;
        }
    }
    return true;
}

} // namespace app_lib::paths
