// The JSON string writer and the lossy conversion are built on our own UTF-8 decoder. Their bytes are a
// contract (answers, event payloads, log lines), fixed when both were nlohmann's serializer with its
// "replace" policy; that serializer stays the reference they are compared with, byte for byte.

#include "platform/json/writer.hpp"
#include "platform/text/lossy_utf8.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace {

namespace json = app_lib::json;
namespace text = app_lib::text;

std::string reference_literal(const std::string& bytes) {
    return nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void expect_same_as_reference(const std::string& bytes) {
    const std::string literal = reference_literal(bytes);
    ASSERT_EQ(json::string_literal(bytes), literal) << testing::PrintToString(bytes);
    ASSERT_EQ(text::to_lossy_utf8(bytes), nlohmann::json::parse(literal).get<std::string>())
        << testing::PrintToString(bytes);
}

TEST(TextWriterGolden, TrickySequencesMatchTheReference) {
    const char* const cases[] = {
        "",
        "plain",
        "\"\\/",
        "\b\f\n\r\t\x01\x1F\x7F",
        "\xC2\x85\xE2\x80\xA8\xEF\xBB\xBF",
        "\xF0\x9F\x98\x80", // four bytes
        "\xC0\xA0",
        "\xC1\xBF", // overlong two-byte forms
        "\xE0\x80\x80",
        "\xE0\x9F\xBF", // overlong three-byte forms
        "\xED\xA0\x80",
        "\xED\xBF\xBF", // surrogates
        "\xF0\x80\x80\x80",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", // overlong, above U+10FFFF
        "\xE2\x82",
        "a\xE2\x82",
        "\xE2\x82z",
        "\xF0\x9F\x98",
        "\xF0\x9F\x98x", // cut short
        "\x80",
        "\xBF\x80",
        "\xFF\xFE",
        "\xC2",
        "\xC2\xC2\xA0",
        "\xE2\x28\xA1",
        "\xF1\x80\x80\xE2\x82\xAC",
    };
    for (const char* c : cases) {
        expect_same_as_reference(c);
    }
}

// Random byte strings, biased towards lead and continuation bytes so that every ill-formed shape occurs.
TEST(TextWriterGolden, RandomBytesMatchTheReference) {
    const unsigned char alphabet[] = {0x00, 0x08, 0x1F, '"',  '\\', 'a',  0x7F, 0x80, 0x8F, 0x90,
                                      0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                                      0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> length(0, 10);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    for (int n = 0; n < 50000; ++n) {
        std::string bytes(length(random), '\0');
        for (char& b : bytes) {
            b = static_cast<char>(alphabet[pick(random)]);
        }
        expect_same_as_reference(bytes);
    }
}

} // namespace
