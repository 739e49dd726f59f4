#include "platform/text/ascii.hpp"

#include <gtest/gtest.h>

namespace {

using app_lib::text::lower_ascii;

TEST(Ascii, LowerCasesAsciiLettersOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"ABCDEF0123456789abcdef", "abcdef0123456789abcdef"},
        {"#4682FF", "#4682ff"},
        {"Permission Denied (OS Error 13)", "permission denied (os error 13)"},
        {"@[`{", "@[`{"},                           // the neighbours of the letter ranges
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"}, // bytes of other characters are kept
        {"\xC4\xD6\xDC", "\xC4\xD6\xDC"},           // and so are Latin-1 capitals
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(lower_ascii(in), out) << in;
    }
}

} // namespace
