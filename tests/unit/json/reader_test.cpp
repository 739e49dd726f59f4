/*
 * Tests the JSON reader. json::parse checks raw syntax; json::read<T> decodes text through the
 * decode overload for T; read_value decodes nlohmann values that are already parsed; read_shaped
 * keeps only the members a Shape names and hands list elements over one at a time; read_list_value
 * decodes a list element by element. Faults are compared as text of the form "<problem> at line L
 * column C", where the column counts bytes up to the last byte read. Values that are already
 * parsed carry no position. The fixture types show how decode overloads are built from
 * json::Struct and decode_enum.
 */
#include "platform/json/reader.hpp"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

namespace json = app_lib::json;

// A document shaped like the release documents: required texts, a list of entries, an optional text.
struct Entry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
};
struct Doc {
    std::string version;
    std::vector<Entry> files;
    // An absent "notes" leaves this empty, as ReadsWhatItAccepts checks.
    std::optional<std::string> notes;
};

// The name given to Struct is the one faults quote, as in "expected struct Entry".
json::Status decode(const json::Value& v, Entry& e) {
    return json::Struct("struct Entry")
        .required("path", e.path)
        .required("size", e.size)
        .required("sha256", e.sha256)
        .read(v);
}
json::Status decode(const json::Value& v, Doc& d) {
    // The files list is decoded with the Entry overload above, element by element.
    return json::Struct("struct Doc")
        .required("version", d.version)
        .required("files", d.files)
        .optional("notes", d.notes)
        .read(v);
}

enum class Renderer { Auto, Dx12, Dx11, Vulkan };
// These texts are matched exactly, so "DX12" is refused, and the fault lists them in this order.
constexpr std::array<std::pair<std::string_view, Renderer>, 4> RENDERER_TEXTS{{
    {"auto", Renderer::Auto},
    {"dx12", Renderer::Dx12},
    {"dx11", Renderer::Dx11},
    {"vulkan", Renderer::Vulkan},
}};
json::Status decode(const json::Value& v, Renderer& r) {
    return json::decode_enum(v, r, "enum Renderer", RENDERER_TEXTS);
}

} // namespace fixture

namespace {

namespace json = app_lib::json;
using fixture::Doc;

// Returns "ok" on success so that each case compares a single string.
std::string fault(std::string_view text) {
    auto doc = json::read<Doc>(text);
    return doc ? "ok" : doc.error().text();
}

struct Case {
    std::string text;
    std::string expected;
};

TEST(JsonReader, SyntaxFaultsNameTheProblemAndItsPlace) {
    // Each column is the last byte read, so "{} x" fails at the x in column 4 and the empty text
    // fails at column 0. The byte-order mark is not skipped, and 200 brackets fail at the 129th.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"<html><body>Not Found</body></html>", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n\n}", "trailing characters at line 3 column 1"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"{}\"tail\"", "trailing characters at line 1 column 3"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"([1,])", "trailing comma at line 1 column 4"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"([,1])", "expected value at line 1 column 2"},
        {R"({"a":,})", "expected value at line 1 column 6"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"([1)", "EOF while parsing a list at line 1 column 2"},
        {R"([1,)", "EOF while parsing a value at line 1 column 3"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
        {"tru", "expected ident at line 1 column 3"},
        {"-x", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        auto parsed = json::parse(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().text(), c.expected) << c.text;
    }
}

TEST(JsonReader, TopLevelNumbersEndWhereTheyEnd) {
    EXPECT_TRUE(json::parse("12").has_value());
    EXPECT_TRUE(json::parse(" 12 \n").has_value());
    // A top-level number ends at its last digit, so the x in "12x" is reported in column 3.
    EXPECT_EQ(json::parse("12x").error().text(), "trailing characters at line 1 column 3");
    EXPECT_EQ(json::parse("12 x").error().text(), "trailing characters at line 1 column 4");
}

TEST(JsonReader, StructFaults) {
    // A missing field is reported at the closing brace, a duplicate at the closing quote of the
    // repeated key, and a wrong type at the last byte of the value. For example, the first case is
    // 12 bytes long and fails at its closing brace in column 12.
    const Case cases[] = {
        {R"({"files":[]})", "missing field `version` at line 1 column 12"},
        {R"({"version":"1"})", "missing field `files` at line 1 column 15"},
        {"{\n  \"version\": \"1\"\n}", "missing field `files` at line 3 column 1"},
        {R"({"version":"1","version":"2","files":[]})", "duplicate field `version` at line 1 column 24"},
        {R"({"version":"1","files":[],"notes":null,"notes":null})",
         "duplicate field `notes` at line 1 column 46"},
        {R"({"version":null,"files":[]})", "invalid type: null, expected a string at line 1 column 15"},
        {R"({"version":1,"files":[]})", "invalid type: integer `1`, expected a string at line 1 column 12"},
        {R"({"version":"1","files":{}})", "invalid type: map, expected a sequence at line 1 column 24"},
        {R"({"version":"1","files":[{"path":"a","size":"12","sha256":"x"}]})",
         "invalid type: string \"12\", expected u64 at line 1 column 47"},
        {R"({"version":"1","files":[{"path":"a","size":-1,"sha256":"x"}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 45"},
        {R"({"version":"1","files":[{"path":"a","size":1024.0,"sha256":"x"}]})",
         "invalid type: floating point `1024.0`, expected u64 at line 1 column 49"},
        {R"({"version":"1","files":[{"path":"a","size":1e3,"sha256":"x"}]})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 46"},
        {R"({"version":"1","files":[{"path":"a","size":-0,"sha256":"x"}]})",
         "invalid type: floating point `-0.0`, expected u64 at line 1 column 45"},
        {R"({"version":"1","files":[{"path":"a","sha256":"x"}]})",
         "missing field `size` at line 1 column 49"},
        {R"({"version":"1","files":[{"size":1,"size":2}]})", "duplicate field `size` at line 1 column 40"},
        {R"({"version":"1","files":[],"notes":true})",
         "invalid type: boolean `true`, expected a string at line 1 column 38"},
        {"[]", "invalid type: sequence, expected struct Doc at line 1 column 1"},
        {R"("x")", "invalid type: string \"x\", expected struct Doc at line 1 column 3"},
        {"null", "invalid type: null, expected struct Doc at line 1 column 4"},
        // The first problem in the text wins over a syntax fault after it, and over trailing text.
        {R"({"version":5,)", "invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({"version":5} x)", "invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({"version":"1","version")", "duplicate field `version` at line 1 column 24"},
        // A cut-short object does not report what it might still have held.
        {R"({"version":"1")", "EOF while parsing an object at line 1 column 14"},
        {R"({"version":"1","files":[{"path":"a")", "EOF while parsing an object at line 1 column 35"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fault(c.text), c.expected) << c.text;
    }
}

// Unknown members are ignored at any depth, including the nested "extra" and "more".
TEST(JsonReader, ReadsWhatItAccepts) {
    auto doc = json::read<Doc>(
        R"( {"extra":{"deep":[1,{"x":null}]},"version":"1.2","files":[{"path":"a/b","size":18446744073709551615,"sha256":"AB","more":0}]} )");
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    EXPECT_EQ(doc->version, "1.2");
    ASSERT_EQ(doc->files.size(), 1U);
    EXPECT_EQ(doc->files[0].path, "a/b");
    // 18446744073709551615 is the largest u64 and reads exactly; one more is read as floating
    // point and refused below.
    EXPECT_EQ(doc->files[0].size, UINT64_MAX);
    EXPECT_EQ(doc->files[0].sha256, "AB");
    EXPECT_FALSE(doc->notes.has_value());

    EXPECT_EQ(fault(R"({"version":"1","files":[{"path":"a","size":18446744073709551616,"sha256":"x"}]})"),
              "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 63");
    EXPECT_EQ(json::read<Doc>(R"({"version":"v","files":[],"notes":"n\u00e9"})")->notes, "n\xC3\xA9");
}

// A map takes the last of the repeated keys, while a struct refuses a duplicate field.
TEST(JsonReader, MapsKeepTheLastOfRepeatedKeys) {
    using Map = std::map<std::string, std::string>;
    auto map = json::read<Map>(R"({"a":"1","b":"2","a":"3"})");
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(*map, (Map{{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(json::read<Map>(R"({"a":1})").error().text(),
              "invalid type: integer `1`, expected a string at line 1 column 6");
}

TEST(JsonReader, Enumerations) {
    using fixture::Renderer;
    EXPECT_EQ(json::read<Renderer>(R"("vulkan")"), Renderer::Vulkan);
    EXPECT_EQ(json::read<Renderer>(R"("DX12")").error().text(),
              "unknown variant `DX12`, expected one of `auto`, `dx12`, `dx11`, `vulkan` at line 1 column 6");
    EXPECT_EQ(json::read<Renderer>("3").error().text(),
              "invalid type: integer `3`, expected enum Renderer at line 1 column 1");
}

TEST(JsonReader, Float32) {
    EXPECT_EQ(json::read<float>("0.35"), 0.35F);
    EXPECT_EQ(json::read<float>("1"), 1.0F);
    EXPECT_EQ(json::read<float>("-7"), -7.0F);
    // A float out of range becomes an infinity rather than a fault, unlike an out-of-range u64.
    EXPECT_EQ(json::read<float>("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(json::read<float>("-1e39"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(json::read<float>("3.4028235e38"), std::numeric_limits<float>::max());
    EXPECT_EQ(json::read<float>("\"1\"").error().text(),
              "invalid type: string \"1\", expected f32 at line 1 column 3");
}

TEST(JsonReader, PositionsCountLinesAndBytes) {
    const std::string text = "{\n  \"version\": \"1\",\n  \"files\": [],\n  \"version\": \"2\"\n}";
    EXPECT_EQ(fault(text), "duplicate field `version` at line 4 column 11");
    EXPECT_EQ(fault("{\r\n\t\"files\": 7}"),
              "invalid type: integer `7`, expected a sequence at line 2 column 11");
}

TEST(JsonReader, ValuesAlreadyParsedHaveNoPosition) {
    using nlohmann::json;
    // The unknown member "x" is ignored here, just as it is in text.
    auto ok = app_lib::json::read_value<Doc>(json{{"version", "1"}, {"files", json::array()}, {"x", 1}});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->version, "1");

    const std::pair<json, std::string> cases[] = {
        {json{{"files", json::array()}}, "missing field `version`"},
        {json{{"version", 5}, {"files", json::array()}}, "invalid type: integer `5`, expected a string"},
        {json{{"version", "1"}, {"files", json{{{"path", "p"}, {"size", -3}, {"sha256", ""}}}}},
         "invalid value: integer `-3`, expected u64"},
        {json{{"version", "1"}, {"files", json{{{"path", "p"}, {"size", 2.5}, {"sha256", ""}}}}},
         "invalid type: floating point `2.5`, expected u64"},
        {json::array({1}), "invalid type: sequence, expected struct Doc"},
    };
    for (const auto& [value, expected] : cases) {
        auto doc = app_lib::json::read_value<Doc>(value);
        ASSERT_FALSE(doc.has_value()) << value.dump();
        EXPECT_EQ(doc.error().text(), expected);
        EXPECT_EQ(doc.error().line, 0U);
    }
}

// A shaped read keeps only what the shape names: the root decoder sees the named members, stubs of
// values whose kind does not fit, and the list without its items; the elements arrive one by one.
TEST(JsonShapedReader, KeepsOnlyWhatTheShapeNames) {
    using json::Shape;
    using json::Value;
    // A leaf that meets a list or object keeps only a stub of it, which is why version appears as
    // a sequence with no items.
    const Shape leaf = Shape::leaf();
    const Shape entry = Shape::object({{"path", &leaf}, {"size", &leaf}});
    std::vector<std::string> taken;
    // Elements are trimmed to the entry shape: the first keeps path and size but not q, [5,6]
    // arrives empty, 7 stays as it is, and the last object keeps no members.
    const Shape files = Shape::list(&entry, [&](const Value& v) {
        taken.push_back(v.kind == Value::Kind::Object
                            ? std::to_string(v.members.size()) + " members"
                            : json::unexpected_text(v) + " with " +
                                  std::to_string(v.items.size() + v.members.size()));
        return json::Status{};
    });
    const Shape root = Shape::object({{"version", &leaf}, {"files", &files}});
    std::vector<std::string> seen;
    // "x" and "tail" are not named by root, so they are skipped.
    auto status = json::read_shaped(
        R"({"x":[0,0,[0,{"a":1}]],"version":[1,[2],{"b":3}],"files":[{"path":"a","q":[1,2],"size":1},[5,6],7,)"
        R"({"y":{"z":[]}}],"tail":{"t":[1]}})",
        root, [&](const Value& v) {
            std::string members;
            for (const auto& m : v.members) {
                members += m.key + "=" + json::unexpected_text(m.value) + "/" +
                           std::to_string(m.value.items.size() + m.value.members.size()) + " ";
            }
            seen.push_back(members);
            return json::Status{};
        });
    ASSERT_TRUE(status.has_value()) << status.error().text();
    EXPECT_EQ(taken,
              (std::vector<std::string>{"2 members", "sequence with 0", "integer `7` with 0", "0 members"}));
    // Decoded after each member of the root, before the first element is handed over, and at the end.
    EXPECT_EQ(seen, (std::vector<std::string>{"version=sequence/0 ", "version=sequence/0 files=value/0 ",
                                              "version=sequence/0 files=sequence/0 ",
                                              "version=sequence/0 files=sequence/0 "}));
}

// Reading stops at the first fault, with the fault the whole tree has: a kept key named again (in the
// root or in an element) ends it there, and so does a member of the root its decoder refuses.
TEST(JsonShapedReader, StopsAtTheFirstFault) {
    using json::Shape;
    using json::Value;
    const Shape leaf = Shape::leaf();
    const Shape entry = Shape::object({{"p", &leaf}});
    // A widest value of 2 shows that a decoder saw the first repeated key and stopped there,
    // rather than collecting all 1001 copies.
    std::size_t widest = 0; // the most members any decoder was handed
    std::size_t elements = 0;
    auto decode = [&](const Value& v) {
        widest = std::max(widest, v.members.size());
        std::string text;
        return json::Struct("struct S").required("p", text).read(v);
    };
    const Shape files = Shape::list(&entry, [&](const Value& v) {
        ++elements;
        return decode(v);
    });
    const Shape root = Shape::object({{"version", &leaf}, {"files", &files}});
    // files is refused only if taken_list refuses the list the shaped reader left behind, so
    // element faults come from the list callback.
    auto root_decoder = [&](const Value& v) {
        widest = std::max(widest, v.members.size());
        std::string version;
        return json::Struct("struct R")
            .optional("version", version)
            .optional("files", version,
                      [](const Value& list, std::string&) { return json::taken_list(list); })
            .read(v);
    };
    std::string repeated_root = R"({"version":"1")";
    std::string repeated_element = R"({"files":[{"p":"a")";
    for (int i = 0; i < 1000; ++i) {
        repeated_root += R"(,"version":"1")";
        repeated_element += R"(,"p":"a")";
    }
    const struct {
        std::string text;
        std::size_t widest;
        std::size_t elements;
    } cases[] = {
        {repeated_root + "}", 2, 0},
        {repeated_element + "}]}", 2, 1},
        {R"({"files":[{"p":"a"}],"version":5,"files":[{"p":"b"}],"x":[0,0]})", 2, 1},
        {R"({"version":5,"x":[0,0],"files":[{"p":"b"}]})", 1, 0},
    };
    for (const auto& c : cases) {
        widest = 0;
        elements = 0;
        auto shaped = json::read_shaped(c.text, root, root_decoder);
        EXPECT_EQ(widest, c.widest) << c.text;
        EXPECT_EQ(elements, c.elements) << c.text;
        // Decodes the full tree with the same checks, in member order, so the shaped fault must
        // match the fault of an unshaped reading.
        auto whole = json::read<int>(c.text, [&](const Value& v, int&) -> json::Status {
            if (auto r = root_decoder(v); !r) {
                return r;
            }
            for (const auto& m : v.members) {
                if (m.key == "files") {
                    for (const auto& e : m.value.items) {
                        if (auto s = decode(e); !s) {
                            return s;
                        }
                    }
                }
            }
            return {};
        });
        ASSERT_FALSE(shaped.has_value()) << c.text;
        ASSERT_FALSE(whole.has_value()) << c.text;
        EXPECT_EQ(shaped.error().text(), whole.error().text()) << c.text;
    }
}

// Faults inside what a shape skips are the syntax faults of the whole reading, in the same place.
TEST(JsonShapedReader, SkippedValuesKeepTheirSyntaxFaults) {
    using json::Shape;
    const Shape leaf = Shape::leaf();
    const Shape root = Shape::object({{"version", &leaf}});
    const auto ok = [](const json::Value&) { return json::Status{}; };
    // 200 brackets go beyond the nesting limit even inside a skipped value.
    const std::string deep = std::string(200, '[');
    const std::string texts[] = {
        R"({"x":[0,0,}]})",     R"({"x":[1,],"version":"1"})",
        R"({"x":{"a" 1}})",     R"({"x":"\q"})",
        "{\"x\":\"\xff\"}",     R"({"x":1e400})",
        R"({"x":[0,0)",         R"({"version":[{"a":tru}]})",
        "{\"x\":" + deep,       "{\"version\":" + deep,
        R"({"version":"1"} x)", R"({"version":{"a":1,}})",
    };
    // Skipping a value must still run the full syntax checks: a broken escape, a trailing comma,
    // trailing text or excess depth in "x" fails just as json::parse fails.
    for (const auto& text : texts) {
        auto shaped = json::read_shaped(text, root, ok);
        auto whole = json::parse(text);
        ASSERT_FALSE(shaped.has_value()) << text;
        ASSERT_FALSE(whole.has_value()) << text;
        EXPECT_EQ(shaped.error().text(), whole.error().text()) << text;
    }
}

TEST(JsonListValue, DecodesElementByElementWithTheFaultsOfTheWholeList) {
    using nlohmann::json;
    // Builds 201 nested lists around 1; the cases mix this nesting with type faults in earlier
    // elements, so both readers must find the same fault first.
    std::string deep = "[1]";
    for (int i = 0; i < 200; ++i) {
        deep = "[" + deep + "]";
    }
    // Valid lists, bad elements, and values that are not lists at all (an object, a string, null)
    // must each succeed or fail the same way through both readers.
    const json cases[] = {
        json::array(),
        json::array({json{{"path", "a"}, {"size", 1}, {"sha256", "x"}},
                     json{{"path", "b"}, {"size", 2}, {"sha256", "y"}}}),
        json::array({json{{"path", "a"}, {"size", 1}, {"sha256", "x"}},
                     json{{"path", "b"}, {"size", -2}, {"sha256", "y"}}}),
        json::array({json{{"path", "a"}, {"size", 1}}}),
        json::array({1, json::array({json::parse(deep)})}),
        json::array({json{{"path", "a"}, {"size", 1}, {"sha256", "x"}}, json::parse(deep)}),
        json{{"path", "a"}},
        json("files"),
        nullptr,
    };
    for (const auto& value : cases) {
        auto whole = app_lib::json::read_value<std::vector<fixture::Entry>>(value);
        auto listed = app_lib::json::read_list_value<fixture::Entry>(
            value, [](const app_lib::json::Value& v, fixture::Entry& e) { return decode(v, e); });
        ASSERT_EQ(whole.has_value(), listed.has_value()) << value.dump();
        if (whole) {
            ASSERT_EQ(whole->size(), listed->size());
            for (std::size_t i = 0; i < whole->size(); ++i) {
                EXPECT_EQ((*whole)[i].path, (*listed)[i].path);
                EXPECT_EQ((*whole)[i].size, (*listed)[i].size);
            }
        } else {
            EXPECT_EQ(whole.error().text(), listed.error().text()) << value.dump();
        }
    }
}

} // namespace
