/*
 * Tests the JSON writer. format_f32 and format_f64 produce the shortest number text, to_compact
 * and to_pretty write Ordered trees in insertion order, and string_literal escapes strings and
 * turns broken UTF-8 into U+FFFD. write_compact collects the pieces a CompactWriter emits into one
 * text, and that text must equal the tree writer's bytes.
 */
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace {

namespace json = app_lib::json;

TEST(JsonWriter, Float32Text) {
    // Each value is written as the shortest text that reads back to the same float, so 123456789
    // becomes 123456790. Whole numbers gain ".0". Magnitudes from 1e-6 to below 1e13 are written
    // plainly, and others use an exponent with an explicit sign when positive.
    const std::pair<float, const char*> cases[] = {
        {0.35F, "0.35"},
        {1.0F, "1.0"},
        {0.0F, "0.0"},
        {-0.0F, "-0.0"},
        {0.5F, "0.5"},
        {12.5F, "12.5"},
        {-1.5F, "-1.5"},
        {0.000001F, "0.000001"},
        {0.0000012F, "0.0000012"},
        {1e-7F, "1e-7"},
        {2.5e13F, "2.5e+13"},
        {1e13F, "1e+13"},
        {9999999e6F, "9999999000000.0"},
        {123456789.0F, "123456790.0"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(json::format_f32(value), text) << text;
    }
    EXPECT_EQ(json::format_f64(0.35), "0.35");
    // Widened to double, 0.35F shows the digits of the float's exact value.
    EXPECT_EQ(json::format_f64(static_cast<double>(0.35F)), "0.3499999940395355");
}

json::Ordered sample() {
    json::Ordered o;
    // Holds a quote, a backslash, a tab, a control byte, a slash and é, to show which bytes are
    // escaped.
    o["zeta"] = "a\"b\\c\td\x01/\xC3\xA9";
    o["alpha"] = 0.35F;
    // An infinity has no JSON form and is written as null.
    o["inf"] = std::numeric_limits<float>::infinity();
    o["none"] = nullptr;
    o["list"] = json::Ordered::array({1, -2, true});
    o["empty_list"] = json::Ordered::array();
    o["empty_map"] = json::Ordered::object();
    o["nested"]["x"] = false;
    return o;
}

TEST(JsonWriter, CompactKeepsInsertionOrder) {
    EXPECT_EQ(json::to_compact(sample()),
              R"({"zeta":"a\"b\\c\td\u0001/é","alpha":0.35,"inf":null,"none":null,"list":[1,-2,true],)"
              R"("empty_list":[],"empty_map":{},"nested":{"x":false}})");
}

TEST(JsonWriter, PrettyUsesTwoSpacesAndNoFinalLineBreak) {
    // Empty containers stay on one line as [] and {}.
    EXPECT_EQ(json::to_pretty(sample()), "{\n"
                                         "  \"zeta\": \"a\\\"b\\\\c\\td\\u0001/é\",\n"
                                         "  \"alpha\": 0.35,\n"
                                         "  \"inf\": null,\n"
                                         "  \"none\": null,\n"
                                         "  \"list\": [\n"
                                         "    1,\n"
                                         "    -2,\n"
                                         "    true\n"
                                         "  ],\n"
                                         "  \"empty_list\": [],\n"
                                         "  \"empty_map\": {},\n"
                                         "  \"nested\": {\n"
                                         "    \"x\": false\n"
                                         "  }\n"
                                         "}");
    EXPECT_EQ(json::to_pretty(json::Ordered("x")), "\"x\"");
}

TEST(JsonWriter, BrokenUtf8IsReplacedNotThrown) {
    // The invalid byte 0xFF becomes EF BF BD, the UTF-8 form of U+FFFD, and no exception is
    // thrown.
    EXPECT_EQ(json::string_literal("a\xFF"), "\"a\xEF\xBF\xBD\"");
}

} // namespace

// Written piece by piece, a document has the tree writer's bytes, in a text of exactly its size.
TEST(JsonWriter, CompactPiecesMatchTheTree) {
    // The fourth string holds DEL, an invalid byte and a truncated lead byte, so the pieces must
    // repair broken UTF-8 the same way the tree writer does.
    const std::string strings[] = {"", "plain", "a\"b\\c\td\x01/\xC3\xA9", "\x7F\xFF\xC3", "\b\f\n\r"};
    json::Ordered tree = json::Ordered::object();
    tree["list"] = json::Ordered::array();
    for (const auto& s : strings) {
        tree["list"].push_back(s);
    }
    tree["max"] = std::numeric_limits<std::uint64_t>::max();
    tree["zero"] = std::uint64_t{0};
    tree["yes"] = true;
    tree["no"] = false;
    tree["none"] = nullptr;
    const std::string text = json::write_compact([&](json::CompactWriter& out) {
        // raw copies its text unchanged, so the caller supplies every brace, comma and key.
        out.raw(R"({"list":[)");
        for (std::size_t i = 0; i < std::size(strings); ++i) {
            out.raw(i == 0 ? "" : ",");
            out.string(strings[i]);
        }
        out.raw(R"(],"max":)");
        out.number(std::numeric_limits<std::uint64_t>::max());
        out.raw(R"(,"zero":)");
        out.number(0);
        out.raw(R"(,"yes":)");
        out.boolean(true);
        out.raw(R"(,"no":)");
        out.boolean(false);
        out.raw(R"(,"none":)");
        out.null();
        out.raw("}");
    });
    EXPECT_EQ(text, json::to_compact(tree));
    // The result's capacity equals its size, with no spare room left.
    EXPECT_EQ(text.capacity(), text.size());
}
