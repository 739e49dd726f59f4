#pragma once

// UTF-8 as this program reads it: one strict decoder, and the checks and trims built on it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The code point starting at `bytes[at]` and its length in bytes; nullopt for a byte that does not
// start a valid sequence (its length is then taken as 1).
struct CodePoint {
    std::uint32_t value;
    std::size_t length;
};
[[nodiscard]] std::optional<CodePoint> decode_code_point(std::string_view bytes, std::size_t at);

// For a position where decode_code_point fails: the length of the ill-formed sequence's maximal subpart
// (at least 1), the bytes that one U+FFFD stands for in a lossy conversion.
[[nodiscard]] std::size_t ill_formed_length(std::string_view bytes, std::size_t at);

// Characters with the Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_white_space(std::uint32_t cp);

// `text` without its leading and trailing White_Space characters: always a view into `text`.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

} // namespace app_lib::text
