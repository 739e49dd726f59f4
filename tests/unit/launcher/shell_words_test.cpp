#include "launcher/shell_words.hpp"

#include <gtest/gtest.h>

namespace {

using app_lib::launcher::split_shell_words;
using app_lib::launcher::split_unicode_whitespace;
using app_lib::launcher::trim_unicode_whitespace;
using Words = std::vector<std::string>;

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
    for (const auto& c : cases) {
        auto words = split_shell_words(c.text);
        ASSERT_TRUE(words.has_value()) << c.text;
        EXPECT_EQ(*words, c.words) << c.text;
    }
}

TEST(ShellWords, UnclosedQuoteFails) {
    for (const char* text : {"\"open", "'open", "a \"b\" 'c", "\"ends in backslash\\"}) {
        auto words = split_shell_words(text);
        ASSERT_FALSE(words.has_value()) << text;
        EXPECT_EQ(words.error(), "missing closing quote");
    }
}

TEST(ShellWords, TrimsAndSplitsOnUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_whitespace(" \t\xc2\xa0-a b\xe3\x80\x80\n"), "-a b");
    EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\x83\xc2\x85"), "");
    EXPECT_EQ(trim_unicode_whitespace("\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(split_unicode_whitespace("-a  \"b c\xe2\x80\x82\x64"), (Words{"-a", "\"b", "c", "d"}));
    EXPECT_EQ(split_unicode_whitespace(""), Words{});
}

} // namespace
