// The player's launch arguments: split words, quoted again, split into the same words; the Unicode
// white-space helpers answer pieces of their input.

#include "fuzz_check.hpp"
#include "launcher/shell_words.hpp"
#include "platform/text/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Quotes a word for a POSIX-style shell: each single quote closes the quoting, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string single_quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace app_lib::launcher;
    const std::string_view text = ql_fuzz::text_of(data, size);
    auto words = split_shell_words(text);
    if (words) {
        std::string quoted;
        for (const auto& word : *words) {
            // A space after each quoted word makes the next one start a new word. An empty word
            // becomes '' and must still split out as an empty word.
            quoted += single_quoted(word) + " ";
        }
        auto again = split_shell_words(quoted);
        ql_fuzz::check(again.has_value() && *again == *words, "quoted words split into the same words");
    } else {
        ql_fuzz::check(words.error() == "missing closing quote", "the only failure is an unclosed quote");
    }
    const std::string_view trimmed = app_lib::text::trim_white_space(text);
    // The pointer bounds show that the trimmed view points into the input's own bytes rather than
    // into a copy.
    ql_fuzz::check(trimmed.data() >= text.data() &&
                       trimmed.data() + trimmed.size() <= text.data() + text.size(),
                   "the trimmed text lies inside the text");
    // Each piece must be non-empty, so runs of white space never produce empty pieces between
    // words.
    for (const auto& piece : split_unicode_whitespace(text)) {
        ql_fuzz::check(!piece.empty() && text.find(piece) != std::string_view::npos,
                       "each piece is a non-empty part of the text");
    }
    return 0;
}
