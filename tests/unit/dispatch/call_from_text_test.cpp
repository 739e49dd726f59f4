// Arguments that arrive as text: the list of records start_download reads is left in the text and read
// one element at a time; what the command decodes, or the refusal, is what the whole tree gives.

#include "lib/command_registry.hpp"
#include "lib/invoke_handler.hpp"
#include "manifest/manifest.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using app_lib::lib::Call;
using Args = std::tuple<std::vector<app_lib::manifest::FileEntry>, std::vector<std::string>, std::string>;

// Decodes the three start_download keys through the registry's own decoder and flattens the result
// into one string: "refused: " plus the error text, or each file entry as path|size|sha256, then
// each manifest path, each followed by a space, then the version. Two calls with equal strings
// decoded equal values or were refused with the same text.
std::string outcome(const Call& call) {
    // Keys are paired with the tuple's types by position, so their order must match the three
    // template arguments; index_sequence_for over three ints just yields the indices 0, 1, 2.
    const app_lib::lib::registry::Keys<3> keys{"files", "manifestPaths", "version"};
    auto args = app_lib::lib::registry::decode_args<std::vector<app_lib::manifest::FileEntry>,
                                                    std::vector<std::string>, std::string>(
        call, keys, std::index_sequence_for<int, int, int>{});
    if (!args) {
        return "refused: " + args.error();
    }
    std::string out;
    for (const auto& entry : std::get<0>(*args)) {
        out += entry.path + "|" + std::to_string(entry.size) + "|" + entry.sha256 + " ";
    }
    for (const auto& path : std::get<1>(*args)) {
        out += path + " ";
    }
    return out + std::get<2>(*args);
}

// Each text is decoded twice: once as a fully parsed tree, once through call_from_text, which
// keeps the files list as text. The two outcomes must match exactly, valid or refused.
TEST(CallFromText, DecodesWhatTheWholeTreeDecodes) {
    const std::string entry = R"({"path":"a","size":1,"sha256":"x"})";
    const std::string tail = R"(,"manifestPaths":["a"],"version":"2.0.0"})";
    // Builds "1" wrapped in 200 arrays, "[[...[1]...]]". It is used once as an element of files
    // and once as an unrelated member.
    std::string deep = "1";
    for (int i = 0; i < 200; ++i) {
        deep = "[" + deep + "]";
    }
    const std::string cases[] = {
        R"({"files":[)" + entry +
            R"(,{"sha256":"y","extra":[1,{"z":null}],"size":18446744073709551614,"path":"b/c"}])" + tail,
        R"({"files":[])" + tail,
        R"({"version":"1","files":[)" + entry + R"(],"manifestPaths":[]})",
        // entries typed wrong, in the order of the tree's keys, with repeated keys and a bare -0
        R"({"files":[{"size":"x","path":5,"sha256":"s"}])" + tail,
        R"({"files":[{"path":"a","size":1,"sha256":"x","path":"b"}])" + tail,
        R"({"files":[{"path":"a","size":-0,"sha256":"x"}])" + tail,
        R"({"files":[{"path":"a","size":-0.0,"sha256":"x"}])" + tail,
        R"({"files":[{"path":"a","size":18446744073709551616,"sha256":"x"}])" + tail,
        R"({"files":[{"path":"a","size":-1,"sha256":"x"}])" + tail,
        R"({"files":[{"path":"","size":1,"sha256":"x"}])" + tail,
        R"({"files":[{"path":"a"}])" + tail,
        R"({"files":[)" + entry + R"(,-0])" + tail,
        R"({"files":[-0.0])" + tail,
        R"({"files":[1e-0])" + tail,
        R"({"files":["a",null,true,[1,2]])" + tail,
        R"({"files":[[)" + entry + R"(]])" + tail,
        R"({"files":[{"path":"a","size":18446744073709551615,"sha256":"x"},{"path":"b","size":1,"sha256":"y"}])" +
            tail,
        // what the text cannot carry lean goes the plain way
        R"({"files":[],"files":[)" + entry + "]" + tail,
        R"({"files":{"a":1})" + tail,
        R"({"files":null)" + tail,
        R"({"files":"a.pak")" + tail,
        R"({"manifestPaths":["a"],"version":"2.0.0"})",
        R"({"files":[)" + deep + "]" + tail,
        R"({"files":[)" + entry + R"(],"extra":)" + deep + tail,
        "\xEF\xBB\xBF"
        R"({"files":[)" +
            entry + "]" + tail,
        R"([{"files":[]}])",
        R"({"files":[)" + entry + R"(],"manifestPaths":[1],"version":"2.0.0"})",
    };
    for (const auto& text : cases) {
        // parse throws on malformed text, so every case above must be well-formed for the tree
        // reader; only the decoding is meant to differ.
        const nlohmann::json tree = nlohmann::json::parse(text);
        const std::string expected = outcome(Call{"start_download", tree, nullptr});
        // call_from_text consumes its string, so it gets a copy and the original stays available
        // for the failure message.
        std::string moved = text;
        auto call = app_lib::lib::call_from_text("start_download", std::move(moved), nullptr);
        // Bad shapes are not refused here; a refusal must come back from decoding, just as it does
        // for the tree.
        ASSERT_TRUE(call.has_value()) << text;
        EXPECT_EQ(outcome(*call), expected) << text;
    }
}

TEST(CallFromText, LeavesOnlyTheListOfRecordsInTheText) {
    const std::string text =
        R"({"files":[{"path":"a","size":1,"sha256":"x"}],"manifestPaths":["a"],"version":"2"})";
    auto call = app_lib::lib::call_from_text("start_download", std::string(text), nullptr);
    ASSERT_TRUE(call.has_value());
    // The files member is cut out of the parsed tree; only the other members remain as values.
    EXPECT_EQ(call->args->dump(), R"({"manifestPaths":["a"],"version":"2"})");
    // text_members names each member that is left to be read from args_text.
    EXPECT_EQ(call->text_members, std::vector<std::string>{"files"});
    ASSERT_NE(call->args_text, nullptr);
    // args_text keeps the whole original text unchanged, including the files list removed from
    // args.
    EXPECT_EQ(*call->args_text, text);

    // A command with no list read from text keeps its whole tree in args, and args_text stays
    // null.
    auto other = app_lib::lib::call_from_text("set_theme", std::string(R"({"theme":"dark"})"), nullptr);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->args->dump(), R"({"theme":"dark"})");
    EXPECT_EQ(other->args_text, nullptr);

    std::string broken = R"({"files":[)";
    EXPECT_FALSE(app_lib::lib::call_from_text("start_download", std::move(broken), nullptr).has_value());
    // A failed parse leaves the moved-from string intact, so the caller still holds its text.
    EXPECT_EQ(broken, R"({"files":[)");
}

} // namespace
