/*
 * Compares dotted version texts numerically. parse_version cuts a text into pieces and keeps those
 * number_piece accepts, and is_newer compares two such lists piece by piece.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace app_lib::updater {

namespace {

std::optional<std::uint32_t> number_piece(std::string_view piece) {
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
    }
    if (piece.empty() || !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars reports out of range for a value above 4294967295, so such a piece is skipped
    // rather than wrapped.
    if (ec != std::errc{} || end != piece.data() + piece.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::vector<std::uint32_t> parse_version(std::string_view text) {
    while (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    std::vector<std::uint32_t> parts;
    for (;;) {
        auto dot = text.find('.');
        // A refused piece is dropped, not kept as zero, so "1.x.3" gives {1, 3} and compares like
        // "1.3".
        if (auto value = number_piece(text.substr(0, dot))) {
            parts.push_back(*value);
        }
        if (dot == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(dot + 1);
    }
}

bool is_newer(std::string_view candidate, std::string_view current) {
    auto remote = parse_version(candidate);
    auto local = parse_version(current);
    auto at = [](const std::vector<std::uint32_t>& parts, std::size_t i) {
        return i < parts.size() ? parts[i] : 0U;
    };
    // Example: "1.4.10" against "1.4.2" first differs at index 2, where 10 > 2, so the answer is
    // true. "1.0" against "1" pads the shorter list with 0, ends equal and answers false.
    for (std::size_t i = 0; i < std::max(remote.size(), local.size()); ++i) {
        if (at(remote, i) != at(local, i)) {
            return at(remote, i) > at(local, i);
        }
    }
    return false;
}

} // namespace app_lib::updater
