#include "manifest/manifest.hpp"

#include "app_config.hpp"
#include "config/endpoint.hpp"
#include "platform/text/lossy_utf8.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

namespace app_lib::manifest {

bool is_name_piece(std::string_view piece) {
    return !piece.empty() && piece != "." && piece != ".." && piece.find('\\') == std::string_view::npos &&
           piece.find(':') == std::string_view::npos;
}

std::string temporary_name(std::string_view name) {
    std::string out(name);
    const auto dot = out.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        out += ".dl.tmp";
    } else {
        out.replace(dot + 1, std::string::npos, "dl.tmp");
    }
    return out;
}

bool names_game_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::string_view last;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") {
            last = piece;
        }
        start = end + 1;
    }
    return is_name_piece(last);
}

json::Ordered to_json(const FileEntry& entry) {
    json::Ordered out = json::Ordered::object();
    out["path"] = entry.path;
    out["size"] = entry.size;
    out["sha256"] = entry.sha256;
    return out;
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
