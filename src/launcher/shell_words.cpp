#include "launcher/shell_words.hpp"

#include <cstdint>
#include <optional>

namespace app_lib::launcher {

namespace {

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

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Unicode's White_Space property.
bool is_unicode_whitespace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Length in bytes of the white-space character at `pos`, 0 when there is none. Invalid UTF-8 is never
// white space.
std::size_t whitespace_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    std::size_t len = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        len = 1;
        cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3;
        cp = lead & 0x0F;
    } else {
        return 0; // Four-byte characters and stray bytes hold no white space.
    }
    if (pos + len > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    return is_unicode_whitespace(cp) ? len : 0;
}

// Length in bytes of the (possibly invalid) character at `pos`, so scanning never splits a sequence.
std::size_t char_length_at(std::string_view text, std::size_t pos) {
    std::size_t len = 1;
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
                state = State::Delimiter;
            }
            break;
        }
    }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t len = whitespace_at(text, begin);
        if (len == 0) {
            break;
        }
        begin += len;
    }
    // Scan forward so a trailing multi-byte character is recognised whole.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        const std::size_t ws = whitespace_at(text, pos);
        pos += ws != 0 ? ws : char_length_at(text, pos);
        if (ws == 0) {
            end = pos;
        }
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t ws = whitespace_at(text, pos);
        if (ws != 0) {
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
