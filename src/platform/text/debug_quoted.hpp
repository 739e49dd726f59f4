#pragma once

// How log lines and messages show texts that may hold anything: quoted, with what does not print escaped.

#include <string>
#include <string_view>
#include <vector>

namespace app_lib::text {

// The text quoted as a debug string for messages: "…" with \" \\ \t \r \n \0 escaped, and any other
// character that does not print (controls, format characters, separators other than the blank,
// private use, noncharacters) as \u{hex}; a byte that is not UTF-8 shows as \u{fffd}.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// The text unquoted with only what could end or rewrite a line escaped as debug_quoted writes it: C0
// controls (\t \r \n \0, else \u{hex}), DEL, C1 controls and the line and paragraph separators.
// Everything else stays byte for byte, quotes, backslashes and bytes that are not UTF-8 included.
[[nodiscard]] std::string escape_controls(std::string_view text);

// A list of texts as log lines show it: ["a", "b \"c\""], each text quoted as above.
[[nodiscard]] std::string debug_list(const std::vector<std::string>& texts);

} // namespace app_lib::text
