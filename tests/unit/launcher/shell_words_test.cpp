/*
 * Checks two word splitters against tables of input and expected words. split_shell_words follows
 * POSIX shell quoting, escapes, line continuation and comments, and reports an unclosed quote as
 * an error value. split_unicode_whitespace breaks only on white space and treats quotes as plain
 * characters.
 */
#include "launcher/shell_words.hpp"

#include <gtest/gtest.h>

namespace {

using app_lib::launcher::split_shell_words;
using app_lib::launcher::split_unicode_whitespace;
using Words = std::vector<std::string>;

// One table row: the text handed to the splitter and the words it must give back, in order.
struct SplitCase {
    const char* text;
    Words words;
};

TEST(ShellWords, SplitsLikeAPosixShell) {
    const SplitCase cases[] = {
        {"", {}},
        {"  \t\n ", {}},
        {"-log -windowed", {"-log", "-windowed"}},
        {"a\tb\nc", {"a", "b", "c"}},
        {R"(-ExecCmds="r.ScreenPercentage 80" -log)", {"-ExecCmds=r.ScreenPercentage 80", "-log"}},
        {"'single  quoted' x", {"single  quoted", "x"}},
        {R"('no \escape in single')", {R"(no \escape in single)"}},
        {R"(a'b'"c"d)", {"abcd"}},
        {R"('' "")", {"", ""}},
        {R"(back\ slash \"q\" \\)", {"back slash", R"("q")", R"(\)"}},
        {R"("\$ \` \" \\ \a")", {R"($ ` " \ \a)"}},
        {"\"line\\\ncontinued\"", {"linecontinued"}},
        {"one\\\ntwo", {"onetwo"}},
        {"a \\\nb", {"a", "b"}},
        {"trailing\\", {"trailing\\"}},
        {"# all comment", {}},
        {"-a # comment -b\n-c", {"-a", "-c"}},
        {"x#not-a-comment", {"x#not-a-comment"}},
        {R"("#quoted" \#escaped)", {"#quoted", "#escaped"}},
        {"caf\xc3\xa9 \xe2\x82\xac", {"caf\xc3\xa9", "\xe2\x82\xac"}},
        {"non\xc2\xa0"
         "breaking",
         {"non\xc2\xa0"
          "breaking"}},
    };
    // Every row must parse; the text is streamed with any failure so the failing row can be found.
    for (const auto& c : cases) {
        auto words = split_shell_words(c.text);
        ASSERT_TRUE(words.has_value()) << c.text;
        EXPECT_EQ(*words, c.words) << c.text;
    }
}

TEST(ShellWords, UnclosedQuoteFails) {
    // A backslash as the last character inside double quotes does not close the quote, so that
    // text fails like the others. Unquoted, as in the "trailing" row above, the backslash would be
    // kept instead.
    for (const char* text : {"\"open", "'open", "a \"b\" 'c", "\"ends in backslash\\"}) {
        auto words = split_shell_words(text);
        ASSERT_FALSE(words.has_value()) << text;
        EXPECT_EQ(words.error(), "missing closing quote");
    }
}

TEST(ShellWords, SplitsOnUnicodeWhiteSpace) {
    const std::pair<std::string, Words> cases[] = {
        {"-a  \"b c\xe2\x80\x82\x64", {"-a", "\"b", "c", "d"}},
        {"", {}},
        {"\xe2\x80\x83\xc2\x85", {}},
        // Overlong forms of a blank (two and three bytes) are not white space, and neither is a stray byte.
        {"a\xc0\xa0"
         "b\xe0\x80\xa0"
         "c",
         {"a\xc0\xa0"
          "b\xe0\x80\xa0"
          "c"}},
        {"\xff \xc3\xa9", {"\xff", "\xc3\xa9"}},
    };
    // This splitter returns the words directly with no error case. The first row shows that its
    // double quote stays inside the word "\"b".
    for (const auto& [text, words] : cases) {
        EXPECT_EQ(split_unicode_whitespace(text), words) << text;
    }
}

} // namespace
