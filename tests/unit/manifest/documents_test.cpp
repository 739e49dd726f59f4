#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

namespace {

using namespace app_lib;

TEST(VersionText, TrimsUnicodeWhiteSpaceOnly) {
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        {"1.4.2", "1.4.2"},
        {"  1.4.2\r\n", "1.4.2"},
        {"\t\v\f1.4.2 \x0B", "1.4.2"},
        {"", ""},
        {" \r\n\t ", ""},
        {"\xC2\x85\xC2\xA0"
         "1.4.2\xE2\x80\xA8\xE3\x80\x80",
         "1.4.2"}, // U+0085, U+00A0, U+2028, U+3000
        {"\xE1\x9A\x80\xE2\x80\x8A"
         "1.4.2\xE2\x80\xAF\xE2\x81\x9F",
         "1.4.2"}, // U+1680, U+200A, U+202F, U+205F
        {"\xEF\xBB\xBF"
         "1.4.2",
         "\xEF\xBB\xBF"
         "1.4.2"}, // a byte-order mark is not white space
        {"\xE2\x80\x8B"
         "1.4.2",
         "\xE2\x80\x8B"
         "1.4.2"}, // nor is U+200B
        {"1.4 .2", "1.4 .2"},
        {"1.4.\xFF"
         "2 ",
         "1.4.\xEF\xBF\xBD"
         "2"}, // invalid UTF-8 becomes U+FFFD
        {"\xC3 ", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manifest::version_from_body(c.body), c.expected) << c.body;
    }
}

TEST(ManifestReader, ReadsEntriesInOrderAndSkipsUnknownKeys) {
    const auto m = manifest::parse_manifest(R"({
  "version": "1.4.2", "generated_at": "2025-03-01T08:15:02+00:00", "hash": "abc", "extra": [1, {"x": null}],
  "files": [
    {"path": "Maps/Town.pak", "size": 18446744073709551615, "sha256": "AB", "mode": 420},
    {"path": "Quarvelin.sh", "size": 0, "sha256": "cd"}
  ]
})");
    ASSERT_TRUE(m.has_value()) << m.error().text;
    EXPECT_EQ(m->version, "1.4.2");
    EXPECT_EQ(m->files, (std::vector<manifest::FileEntry>{{"Maps/Town.pak", 18446744073709551615ULL, "AB"},
                                                          {"Quarvelin.sh", 0, "cd"}}));
    EXPECT_TRUE(
        manifest::parse_manifest(R"({"version":"1","generated_at":"","hash":"","files":[]})")->files.empty());
}

TEST(ManifestReader, FaultsAreJsonWithThePosition) {
    const std::string head = R"({"version":"1","generated_at":"g","hash":"h",)";
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {"<!DOCTYPE html>\n<html><body>502 Bad Gateway</body></html>",
         "JSON parse error: expected value at line 1 column 1"},
        {"", "JSON parse error: EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "JSON parse error: expected value at line 1 column 1"},
        {R"({"version":"1","generated_at":"g","hash":"h"})",
         "JSON parse error: missing field `files` at line 1 column 45"},
        {R"({"files":[]})", "JSON parse error: missing field `version` at line 1 column 12"},
        {head + R"("files":[]} x)", "JSON parse error: trailing characters at line 1 column 58"},
        {head + R"("hash":"again","files":[]})",
         "JSON parse error: duplicate field `hash` at line 1 column 51"},
        {R"({"version":null,"generated_at":"g","hash":"h","files":[]})",
         "JSON parse error: invalid type: null, expected a string at line 1 column 15"},
        {head + R"("files":[{"path":"a","size":1024.0,"sha256":"x"}]})",
         "JSON parse error: invalid type: floating point `1024.0`, expected u64 at line 1 column 79"},
        {head + R"("files":[{"path":"a","size":-1,"sha256":"x"}]})",
         "JSON parse error: invalid value: integer `-1`, expected u64 at line 1 column 75"},
        {head + R"("files":[{"path":"a","size":"1","sha256":"x"}]})",
         "JSON parse error: invalid type: string \"1\", expected u64 at line 1 column 76"},
        {head + R"("files":[{"size":1}]})", "JSON parse error: missing field `path` at line 1 column 64"},
    };
    for (const auto& c : cases) {
        const auto m = manifest::parse_manifest(c.body);
        ASSERT_FALSE(m.has_value()) << c.body;
        EXPECT_EQ(m.error().code, ErrorCode::Json);
        EXPECT_EQ(errors::describe_error(m.error()), c.message) << c.body;
    }
}

TEST(ManifestPaths, OnlyPathsNamingAFileInsideTheGameFolderAreRead) {
    const struct {
        std::string path; // as it stands in the JSON text
        bool accepted;
    } cases[] = {
        {"Maps/Town.pak", true},
        {"../../x", true},   // the safe join drops "..": game_dir/x
        {"a/../b", true},    // game_dir/a/b
        {"a/./b//c/", true}, // game_dir/a/b/c
        {R"(x\\y/z)", true}, // game_dir/z
        {"/etc/passwd", true},
        {"...", true},
        {"", false}, // the game folder itself
        {".", false},
        {"/", false},
        {"..", false},
        {R"(a\\..\\b)", false},
        {R"(C:\\x)", false},
        {"a/..", false},                   // would name game_dir/a, one of its own folders
        {"dir/a:b", false},                // game_dir/dir
        {R"(Quarvelin.sh\u0000x)", false}, // every system call would stop at the NUL
        {R"(\u0000)", false},
    };
    const std::string head = R"({"version":"1","generated_at":"g","hash":"h","files":[{"path":")";
    for (const auto& c : cases) {
        const std::string body = head + c.path + R"(","size":1,"sha256":"x"}]})";
        const auto m = manifest::parse_manifest(body);
        EXPECT_EQ(m.has_value(), c.accepted) << c.path;
        if (!c.accepted && !m) {
            EXPECT_EQ(m.error().code, ErrorCode::Json);
            EXPECT_NE(errors::describe_error(m.error()).find(
                          ", expected a path naming a file inside the game folder at line 1 column "),
                      std::string::npos)
                << errors::describe_error(m.error());
        }
    }
    const auto empty = manifest::parse_manifest(head + R"(","size":1,"sha256":"x"}]})");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(
        errors::describe_error(empty.error()),
        "JSON parse error: invalid value: string \"\", expected a path naming a file inside the game folder "
        "at line 1 column 64");
}

TEST(FileEntryJson, KeysInDeclarationOrder) {
    EXPECT_EQ(manifest::to_json({"Maps/Town.pak", 5, "AB"}).dump(),
              R"({"path":"Maps/Town.pak","size":5,"sha256":"AB"})");
}

} // namespace
