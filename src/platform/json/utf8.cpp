/*
 * UTF-8 helpers for the JSON reader. decode_code_point reads one scalar value strictly, and
 * is_valid_utf8, trim_white_space and debug_quoted walk their text with it, each step advancing by
 * the decoded length. ill_formed_length measures how far a broken sequence reaches. debug_quoted
 * escapes whatever prints() rejects, and debug_list joins such quoted texts between brackets.
 */
#include "platform/json/utf8.hpp"

#include <fmt/format.h>

namespace app_lib::json {

// Precondition: at < bytes.size(). The lead byte fixes the length and its payload bits, and each
// continuation adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9 with length 2.
std::optional<CodePoint> decode_code_point(std::string_view bytes, std::size_t at) {
    const std::size_t n = bytes.size();
    auto c = static_cast<std::uint8_t>(bytes[at]);
    if (c < 0x80) {
        return CodePoint{c, 1};
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        // Continuation bytes (80..BF) and F8..FF cannot start a sequence.
        return std::nullopt;
    }
    // A sequence cut off by the end of the text fails rather than reading past it.
    if (at + len > n) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<std::uint8_t>(bytes[at + k]);
        if ((cc & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The shortest form is required: C0 80 decodes to 0 with length 2, below 0x80, so it is
    // refused. Surrogates and values past 0x10FFFF fail too.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return CodePoint{cp, len};
}

// Counts the lead byte plus the following bytes that still fit a well-formed sequence for that
// lead, stopping at the first misfit or the end of the text. E0 80 gives 1 (80 is below A0); E2 82
// 'x' gives 2. Leads outside C2..F4 give 1.
std::size_t ill_formed_length(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    // The accepted range of the second byte and the number of continuation bytes, by lead byte.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    std::size_t continuations = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    std::size_t length = 1;
    while (length <= continuations && at + length < bytes.size()) {
        const auto c = static_cast<std::uint8_t>(bytes[at + length]);
        // Only the second byte has the narrowed range; later bytes accept 80..BF.
        if (c < (length == 1 ? low : 0x80) || c > (length == 1 ? high : 0xBF)) {
            break;
        }
        ++length;
    }
    return length;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto cp = decode_code_point(bytes, i);
        if (!cp) {
            return false;
        }
        i += cp->length;
    }
    return true;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// An undecodable byte counts as content of length 1, so it is never trimmed. Empty or all-blank
// text leaves begin at size and end at 0, which yields an empty view.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto cp = decode_code_point(text, i);
        const std::size_t len = cp ? cp->length : 1;
        if (!cp || !is_white_space(cp->value)) {
            begin = std::min(begin, i);
            end = i + len;
        }
        i += len;
    }
    return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

namespace {

// Characters a debug string shows escaped: controls, format characters, line and paragraph
// separators, spaces other than the blank, private use and noncharacters.
bool prints(std::uint32_t cp) {
    // C0 and C1 control ranges.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        return false;
    }
    // Every white space except the blank is escaped.
    if (cp != 0x20 && is_white_space(cp)) {
        return false;
    }
    const std::pair<std::uint32_t, std::uint32_t> hidden[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xD800, 0xDFFF},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
    };
    for (const auto& [lo, hi] : hidden) {
        if (cp >= lo && cp <= hi) {
            return false;
        }
    }
    // Rejects the noncharacters ending in FFFE or FFFF in every plane, e.g. U+FFFE and U+1FFFF.
    return (cp & 0xFFFE) != 0xFFFE;
}

} // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        auto cp = decode_code_point(text, i);
        if (!cp) {
            out += "\\u{fffd}";
            ++i;
            continue;
        }
        switch (cp->value) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (prints(cp->value)) {
                out.append(text.substr(i, cp->length));
            } else {
                out += fmt::format("\\u{{{:x}}}", cp->value);
            }
        }
        i += cp->length;
    }
    out += '"';
    return out;
}

std::string debug_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += debug_quoted(texts[i]);
    }
    out.push_back(']');
    return out;
}

} // namespace app_lib::json
