#include "manifest/manifest.hpp"

#include "app_config.hpp"
#include "config/endpoint.hpp"
#include "platform/text/lossy_utf8.hpp"

#include <array>
#include <cstdint>
#include <fmt/format.h>

namespace app_lib::manifest {

namespace {
// Every code point with the Unicode White_Space property.
constexpr std::array<char32_t, 25> WHITE_SPACE = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_white_space(char32_t cp) {
    for (char32_t w : WHITE_SPACE) {
        if (w == cp) {
            return true;
        }
    }
    return false;
}

// Code point and length of the (valid) UTF-8 sequence at `i`.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t c = b(i);
    if (c < 0x80) {
        return {c, 1};
    }
    if (c < 0xE0) {
        return {static_cast<char32_t>(((c & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
    }
    if (c < 0xF0) {
        return {static_cast<char32_t>(((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F)), 3};
    }
    return {static_cast<char32_t>(((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                                  (b(i + 3) & 0x3F)),
            4};
}

// Start of the (valid) UTF-8 sequence that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) {
        --i;
    }
    return i;
}
} // namespace

bool is_name_piece(std::string_view piece) {
    return !piece.empty() && piece != "." && piece != ".." && piece.find('\\') == std::string_view::npos &&
           piece.find(':') == std::string_view::npos;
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
    const std::string text = text::to_lossy_utf8(body);
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        auto [cp, len] = decode_at(text, begin);
        if (!is_white_space(cp)) {
            break;
        }
        begin += len;
    }
    while (end > begin) {
        const std::size_t start = previous_start(text, end);
        if (!is_white_space(decode_at(text, start).first)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace app_lib::manifest
