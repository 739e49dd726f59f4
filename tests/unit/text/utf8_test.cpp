#include "platform/text/debug_quoted.hpp"
#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

namespace {

namespace text = app_lib::text;

TEST(Utf8, TrimWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"  red  ", "red"},
        {"\t\n\v\f\r#4682ff\r\n", "#4682ff"},
        {"\xC2\x85\xC2\xA0x\xE3\x80\x80", "x"}, // U+0085, U+00A0 ... U+3000
        {"\xE2\x80\xA8x y\xE2\x80\xA9", "x y"}, // U+2028, U+2029 around an inner blank
        {"\xEF\xBB\xBF"
         "1.4.2",
         "\xEF\xBB\xBF"
         "1.4.2"},                          // U+FEFF is not white space
        {" \xE2\x80\x8B ", "\xE2\x80\x8B"}, // nor is U+200B
        {"   ", ""},
        {"", ""},
        {" \t\xC2\xA0-a b\xE3\x80\x80\n", "-a b"}, // inner blanks stay
        {"\xE2\x80\x83\xC2\x85", ""},
        {"\xC3\xA9", "\xC3\xA9"},
        // Overlong forms of a blank are not white space: only strict UTF-8 is read as a character.
        {"\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},
        {" \xC1\x89 ", "\xC1\x89"},
    };
    for (const auto& [in, out] : cases) {
        const std::string_view trimmed = text::trim_white_space(in);
        EXPECT_EQ(trimmed, out) << in;
        EXPECT_TRUE(trimmed.data() >= in.data() && trimmed.data() + trimmed.size() <= in.data() + in.size())
            << "the trimmed text lies inside the text: " << in;
    }
}

TEST(Utf8, DebugQuoted) {
    const std::pair<std::string, std::string> cases[] = {
        {"purple", R"("purple")"},
        {"", R"("")"},
        {" Blue ", R"(" Blue ")"},
        {"a\"b\\c'", R"("a\"b\\c'")"},
        {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
        {"\x07\x7F", R"("\u{7}\u{7f}")"},
        {"\xC2\xA0x\xE2\x80\x8B", R"("\u{a0}x\u{200b}")"},
        {"\xC3\xA9\xE6\x97\xA5", "\"\xC3\xA9\xE6\x97\xA5\""},
        {"a\xFF", R"("a\u{fffd}")"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(text::debug_quoted(in), out) << in;
    }
}

TEST(Utf8, EscapeControls) {
    const std::pair<std::string, std::string> cases[] = {
        {"remote version: 1.4.2 \u2014 \"ok\" C:\\x \xC3\xA9\xC2\xA0", // printable text keeps its bytes
         "remote version: 1.4.2 \u2014 \"ok\" C:\\x \xC3\xA9\xC2\xA0"},
        {std::string("a\nb\rc\td\0e", 9), R"(a\nb\rc\td\0e)"},
        {"\x1b[2K\x7F\x01", R"(\u{1b}[2K\u{7f}\u{1})"},
        {"x\xC2\x85y\xC2\x9B\xE2\x80\xA8\xE2\x80\xA9", R"(x\u{85}y\u{9b}\u{2028}\u{2029})"},
        {"\xFF\xC2\xE2\x80", "\xFF\xC2\xE2\x80"}, // not UTF-8: left as it is
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(text::escape_controls(in), out) << in;
    }
}

TEST(Utf8, Validity) {
    EXPECT_TRUE(text::is_valid_utf8("h\xC3\xA9llo"));
    EXPECT_FALSE(text::is_valid_utf8("\xC0\xAF"));     // overlong
    EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(text::is_valid_utf8("\xE2\x82"));     // cut short
}

} // namespace
