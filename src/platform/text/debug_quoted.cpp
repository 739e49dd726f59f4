/*
 * Turns arbitrary bytes into text fit for a log line. debug_quoted walks the text by code point
 * with the strict decoder, escaping the quote and backslash itself and passing whatever prints
 * rejects to append_escape. escape_controls goes byte by byte and escapes only what can break a
 * line, in the same notation. debug_list joins debug_quoted results.
 */
#include "platform/text/debug_quoted.hpp"

#include "platform/text/utf8.hpp"

#include <fmt/format.h>

namespace app_lib::text {

namespace {

// Characters a debug string shows escaped: controls, format characters, line and paragraph
// separators, spaces other than the blank, private use and noncharacters.
bool prints(std::uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        return false;
    }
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
    // Rejects noncharacters at the end of each plane: 0xFFFF and 0x1FFFE both have FFFE or FFFF as
    // their low 16 bits.
    return (cp & 0xFFFE) != 0xFFFE;
}

void append_escape(std::string& out, std::uint32_t cp) {
    switch (cp) {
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
        out += fmt::format("\\u{{{:x}}}", cp);
    }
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
        default:
            if (prints(cp->value)) {
                // Printable characters keep their original bytes.
                out.append(text.substr(i, cp->length));
            } else {
                append_escape(out, cp->value);
            }
        }
        i += cp->length;
    }
    out += '"';
    return out;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0U;
        };
        if (byte < 0x20 || byte == 0x7F) {
            append_escape(out, byte);
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) { // U+0080 to U+009F
            append_escape(out, next(1));
            i += 1;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            // E2 80 A8 gives 0x2000 + 0xA8 - 0x80 = 0x2028.
            append_escape(out, 0x2000U + next(2) - 0x80U); // U+2028, U+2029
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string debug_list(const std::vector<std::string>& texts) {
    // An empty list gives [].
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

} // namespace app_lib::text
