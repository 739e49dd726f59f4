/*
 * Holds one strict UTF-8 decoder and builds validation and blank trimming on it. decode_code_point
 * rejects anything malformed, ill_formed_length says how many bytes one replacement covers, and
 * trim_white_space uses the decoder to find White_Space characters.
 */
#include "platform/text/utf8.hpp"

namespace app_lib::text {

std::optional<CodePoint> decode_code_point(std::string_view bytes, std::size_t at) {
    const std::size_t n = bytes.size();
    // Reads bytes[at] unchecked, so callers must pass at < bytes.size().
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
        // Continuation bytes 0x80..0xBF and bytes 0xF8 and above cannot start a sequence.
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is rejected, such as a lone E2 as the last byte.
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
    // C0 80 decodes to 0 in two bytes and is overlong; ED A0 80 gives surrogate 0xD800 and F4 90
    // 80 80 gives 0x110000, both refused.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return CodePoint{cp, len};
}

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
        // E0 needs A0..BF next, excluding overlong forms, and ED needs 80..9F, excluding
        // surrogates; F0 and F4 bound the four-byte range the same way.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // A lead with no range (80, C0, C1, F5 and up) stays at 1, as does E0 80, while E2 82 followed
    // by 'A' covers 2.
    std::size_t length = 1;
    while (length <= continuations && at + length < bytes.size()) {
        const auto c = static_cast<std::uint8_t>(bytes[at + length]);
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

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto cp = decode_code_point(text, i);
        // An undecodable byte counts as one non-blank byte, so trimming never removes it.
        const std::size_t len = cp ? cp->length : 1;
        if (!cp || !is_white_space(cp->value)) {
            begin = std::min(begin, i);
            end = i + len;
        }
        i += len;
    }
    // An all-blank text gives an empty view at its start, still a part of the text.
    return begin >= end ? text.substr(0, 0) : text.substr(begin, end - begin);
}

} // namespace app_lib::text
