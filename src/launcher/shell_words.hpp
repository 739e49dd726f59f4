#pragma once

// Splitting the player's free-form launch arguments into words.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::launcher {

// POSIX shell-word splitting without expansions: blanks, tabs and newlines separate words; single and
// double quotes group and are removed; a backslash escapes outside quotes, and inside double quotes only
// before $ ` " \ and a newline; an unquoted '#' at the start of a word comments out the rest of the line.
// Fails only on a quote that is never closed, with the text "missing closing quote".
std::expected<std::vector<std::string>, std::string> split_shell_words(std::string_view text);

// The pieces between runs of Unicode white space (strict UTF-8, as the shared trim reads it); quotes
// are ordinary characters here.
std::vector<std::string> split_unicode_whitespace(std::string_view text);

} // namespace app_lib::launcher
