/*
 * Holds the plain helpers behind manifest reading and fetching: the test that a manifest path
 * names a file, the one compact writer of an entry and its tree form, the two document addresses
 * built from the configured base URL and target system, and the cleanup of the version body.
 */
#include "manifest/manifest.hpp"

#include "app_config.hpp"
#include "config/endpoint.hpp"
#include "paths/pieces.hpp"
#include "platform/text/lossy_utf8.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

namespace app_lib::manifest {

bool names_game_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::string_view last;
    // Only the last piece that is neither empty nor "." decides. For "a/b/" the trailing empty
    // piece is skipped and "b" is tested. For "a/.." the last piece is "..", which is_name_piece
    // refuses.
    for (paths::PieceReader pieces(path); const auto piece = pieces.next();) {
        if (!piece->empty() && *piece != ".") {
            last = *piece;
        }
    }
    return paths::is_name_piece(last);
}

void write_json(json::CompactWriter& out, const FileEntry& entry) {
    out.raw(R"({"path":)");
    out.string(entry.path);
    out.raw(R"(,"size":)");
    out.number(entry.size);
    out.raw(R"(,"sha256":)");
    out.string(entry.sha256);
    out.raw("}");
}

json::Ordered to_json(const FileEntry& entry) {
    // Parses the very text write_json makes, so the tree and the text agree on key order and
    // number form.
    return json::Ordered::parse(
        json::write_compact([&entry](json::CompactWriter& out) { write_json(out, entry); }));
}

std::string version_url() {
    return fmt::format("{}/{}/version.txt", config::base_url(), config::TARGET_OS);
}
std::string manifest_url() {
    return fmt::format("{}/{}/manifest.json", config::base_url(), config::TARGET_OS);
}

std::string version_from_body(std::string_view body) {
    return std::string(text::trim_white_space(text::to_lossy_utf8(body)));
}

} // namespace app_lib::manifest
