/*
 * Splits free-form argument text into words. split_shell_words is a byte-by-byte state machine.
 * Its State records whether it is between words, inside a word, inside one kind of quote, just
 * after a backslash, or in a comment. The scan runs one step past the end with no character, and
 * that step either finishes the word or fails on an open quote. split_unicode_whitespace is the
 * fallback: it decodes UTF-8 only to find white space and copies every other character whole,
 * invalid bytes included.
 */
#include "launcher/shell_words.hpp"

#include "platform/text/utf8.hpp"

#include <cstdint>
#include <optional>

namespace app_lib::launcher {

namespace {

// WordStartBackslash and UnquotedBackslash differ only on a line continuation: at a word's start
// it returns to Delimiter, so no empty word appears, while mid-word it continues the word.
enum class State {
    Delimiter,
    WordStartBackslash,
    Unquoted,
    UnquotedBackslash,
    SingleQuoted,
    DoubleQuoted,
    DoubleQuotedBackslash,
    Comment,
};

// Only these three bytes separate shell words; a carriage return or a Unicode space is an ordinary
// character here.
bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Length in bytes of the white-space character at `pos`, 0 when there is none. Only strict UTF-8 is
// white space: an overlong form of a blank is not one.
std::size_t whitespace_at(std::string_view text, std::size_t pos) {
    const auto cp = text::decode_code_point(text, pos);
    // A byte that fails to decode is not white space, so it stays inside a piece.
    return cp && text::is_white_space(cp->value) ? cp->length : 0;
}

// Length in bytes of the (possibly invalid) character at `pos`, so scanning never splits a sequence.
std::size_t char_length_at(std::string_view text, std::size_t pos) {
    std::size_t len = 1;
    // Counts the lead byte plus the continuation bytes (10xxxxxx) after it: the bytes C3 A9 give
    // 2.
    while (pos + len < text.size() && (static_cast<std::uint8_t>(text[pos + len]) & 0xC0) == 0x80) {
        ++len;
    }
    return len;
}

} // namespace

std::expected<std::vector<std::string>, std::string> split_shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    State state = State::Delimiter;
    // No upper bound: each state returns when c is empty, so the loop ends one step past the text.
    for (std::size_t i = 0;; ++i) {
        const std::optional<char> c = i < text.size() ? std::optional<char>(text[i]) : std::nullopt;
        switch (state) {
        case State::Delimiter:
            if (!c) {
                return words;
            }
            if (is_separator(*c)) {
                break;
            }
            if (*c == '\\') {
                state = State::WordStartBackslash;
            } else if (*c == '\'') {
                state = State::SingleQuoted;
            } else if (*c == '"') {
                state = State::DoubleQuoted;
            } else if (*c == '#') {
                state = State::Comment;
            } else {
                word.push_back(*c);
                state = State::Unquoted;
            }
            break;
        case State::WordStartBackslash:
        case State::UnquotedBackslash:
            if (!c) {
                // A trailing backslash escapes nothing and stays.
                word.push_back('\\');
                words.push_back(std::move(word));
                return words;
            }
            if (*c == '\n') {
                // Line continuation: both characters vanish.
                state = state == State::WordStartBackslash ? State::Delimiter : State::Unquoted;
            } else {
                word.push_back(*c);
                state = State::Unquoted;
            }
            break;
        case State::Unquoted:
            if (!c || is_separator(*c)) {
                // The word may be empty after quotes, so '' yields one empty argument, as in a
                // shell; clear leaves the moved-from string empty for the next word.
                words.push_back(std::move(word));
                word.clear();
                if (!c) {
                    return words;
                }
                state = State::Delimiter;
            } else if (*c == '\\') {
                state = State::UnquotedBackslash;
            } else if (*c == '\'') {
                state = State::SingleQuoted;
            } else if (*c == '"') {
                state = State::DoubleQuoted;
            } else {
                word.push_back(*c);
            }
            break;
        case State::SingleQuoted:
            if (!c) {
                // The three quote states fail at the end of text with the same text, which
                // append_custom_args logs before falling back.
                return std::unexpected(std::string("missing closing quote"));
            }
            if (*c == '\'') {
                state = State::Unquoted;
            } else {
                word.push_back(*c);
            }
            break;
        case State::DoubleQuoted:
            if (!c) {
                return std::unexpected(std::string("missing closing quote"));
            }
            if (*c == '"') {
                state = State::Unquoted;
            } else if (*c == '\\') {
                state = State::DoubleQuotedBackslash;
            } else {
                word.push_back(*c);
            }
            break;
        case State::DoubleQuotedBackslash:
            if (!c) {
                return std::unexpected(std::string("missing closing quote"));
            }
            // Example: "a\$b" gives a$b, "a\qb" keeps both characters as a\qb, and a backslash
            // before a newline drops both.
            if (*c == '$' || *c == '`' || *c == '"' || *c == '\\') {
                word.push_back(*c);
            } else if (*c != '\n') {
                word.push_back('\\');
                word.push_back(*c);
            }
            state = State::DoubleQuoted;
            break;
        case State::Comment:
            if (!c) {
                return words;
            }
            if (*c == '\n') {
                // The comment runs to the newline, and that newline then counts as a separator.
                state = State::Delimiter;
            }
            break;
        }
    }
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t ws = whitespace_at(text, pos);
        if (ws != 0) {
            // Runs of white space never make empty pieces, and all-white-space text gives an empty
            // list.
            if (!piece.empty()) {
                pieces.push_back(std::move(piece));
                piece.clear();
            }
            pos += ws;
        } else {
            const std::size_t len = char_length_at(text, pos);
            piece.append(text.substr(pos, len));
            pos += len;
        }
    }
    if (!piece.empty()) {
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace app_lib::launcher
