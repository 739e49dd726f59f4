/*
 * Tests manifest reading: trimming of the version text, the manifest JSON reader with its error
 * texts and line-and-column positions, the path rules for entries, and the key order when an entry
 * is written back. Much of it compares manifest::parse_manifest, the lean reader, with json::read
 * of the whole tree. Through expect_read_like_the_whole_tree, both must agree on the result or on
 * the exact first fault. The last tests cover checks across entries: path and name lengths,
 * duplicates, file-versus-folder clashes, temporary download names and the total size.
 */
#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

namespace {

using namespace app_lib;

// Only the ends are trimmed, so inner spaces stay, as in "1.4 .2". Invalid UTF-8 is replaced
// rather than refused: a lone lead byte followed by a space becomes a single replacement character
// once the space is trimmed.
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
    // The largest u64 size is accepted, and the extra top-level key is skipped with its nested
    // array and object. The entry's mode key is ignored, since the expected entries carry only
    // path, size and digest.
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
    // An empty files list is valid, and empty strings are accepted for the other fields.
    EXPECT_TRUE(
        manifest::parse_manifest(R"({"version":"1","generated_at":"","hash":"","files":[]})")->files.empty());
}

TEST(ManifestReader, FaultsAreJsonWithThePosition) {
    // This prefix is 45 characters, which fixes the columns below. The missing-files fault at 45
    // is the closing brace right after the "h" value. Trailing characters at 58 is the x after
    // '"files":[]}' and a space. The duplicate hash at 51 is the end of the repeated key.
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
        // Every fault, from a page that is not JSON to a wrongly typed or out-of-range field, is
        // reported under ErrorCode::Json.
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
        // Only rejections are checked for their text; an acceptance that should have failed is
        // already reported by the line above.
        if (!c.accepted && !m) {
            EXPECT_EQ(m.error().code, ErrorCode::Json);
            EXPECT_NE(errors::describe_error(m.error()).find(
                          ", expected a path naming a file inside the game folder at line 1 column "),
                      std::string::npos)
                << errors::describe_error(m.error());
        }
    }
    // The text up to the path's opening quote is 63 characters, so column 64 is its closing quote:
    // a path fault is placed at the end of the path string.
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

// The lean reader against the whole tree read with the same decoders: the same manifest, or the same
// fault text at the same place.
void expect_read_like_the_whole_tree(const std::string& body) {
    const auto lean = manifest::parse_manifest(body);
    const auto whole = json::read<manifest::Manifest>(body);
    // Both readers must agree on whether the text is a manifest before their results or their
    // faults are compared.
    ASSERT_EQ(lean.has_value(), whole.has_value()) << body;
    if (whole) {
        EXPECT_EQ(lean->version, whole->version) << body;
        EXPECT_EQ(lean->generated_at, whole->generated_at) << body;
        EXPECT_EQ(lean->hash, whole->hash) << body;
        EXPECT_EQ(lean->files, whole->files) << body;
    } else {
        EXPECT_EQ(lean.error().code, ErrorCode::Json);
        // The lean reader's text must be the whole-tree error text behind the same prefix, so
        // wording, line and column must all match.
        EXPECT_EQ(errors::describe_error(lean.error()), "JSON parse error: " + whole.error().text()) << body;
    }
}

TEST(ManifestLeanReader, AnswersLikeTheWholeTree) {
    const std::string head = R"({"version":"1","generated_at":"g","hash":"h",)";
    const std::string entry = R"({"path":"a","size":1,"sha256":"x"})";
    // 130 unclosed arrays, used below where a value is skipped, where the files list is expected
    // and inside an entry, so deep nesting must fail alike in each place.
    const std::string deep = std::string(130, '[');
    const std::string cases[] = {
        head + R"("x":[0,0,[0,{"a":[1]}]],"files":[)" + entry + "," + entry + R"(],"y":{"z":null}})",
        head + R"("files":[{"q":{"r":[1,2]},"path":"a","size":1,"sha256":"x","mode":[0]}]})",
        head + R"("files":[]})",
        // typed wrong where a scalar, an entry, the list or the document is expected
        R"({"version":[1,[2],{"a":3}],"files":[]})",
        R"({"version":{"a":[1]},"files":[]})",
        head + R"("files":{"a":[1,2]}})",
        head + R"("files":"all"})",
        head + R"("files":null})",
        head + R"("files":[)" + entry + R"(,[1,[2]]]})",
        head + R"("files":[)" + entry + R"(,7]})",
        head + R"("files":[{"path":[],"size":1,"sha256":"x"}]})",
        head + R"("files":[{"path":"a","size":{"n":1},"sha256":"x"}]})",
        head + R"("files":[{"path":"a","size":1,"sha256":"x","path":"b"}]})",
        head + R"("files":[{"path":"a","sha256":"x","q":1}]})",
        R"([{"files":[]}])",
        R"("manifest")",
        "null",
        // the first fault in the text wins, whichever part of the reader sees it
        R"({"version":5,"files":[{"size":"x"}]})",
        R"({"files":[{"size":"x"}],"version":5})",
        head + R"("files":[)" + entry + R"(],"version":5})",
        head + R"("files":[],"files":[{"size":"x"}]})",
        head + R"("files":[)" + entry + R"(],"files":[]})",
        head + R"("files":[{"size":"x"}]} trailing)",
        head + R"("files":[)" + entry + R"(]} trailing)",
        R"({"hash":1,"files":[)" + entry + R"(,)",
        // cut short, and broken inside kept and skipped values
        head + R"("files":[{"path":"a","size":"x")",
        head + R"("files":[{"path":"a","size":1,)",
        head + R"("files":[{"path":"a","size":-1 "sha256")",
        head + R"("files":[)" + entry + ",",
        head + R"("files":[)" + entry,
        head + R"("x":[0,0,}],"files":[]})",
        head + R"("files":[{"path":"a","x":[1,],"size":1,"sha256":"x"}]})",
        head + R"("x":)" + deep,
        head + R"("files":[)" + deep,
        head + R"("files":[{"path":"a","size":1,"sha256":"x","x":)" + deep,
        head + R"("files":[{"path":"a\q","size":1,"sha256":"x"}]})",
        head + R"("x":"\q","files":[]})",
        head + R"("x":1e400,"files":[]})",
        head + "\"files\":[{\"path\":\"\xff\"}]}",
        "",
        "\xEF\xBB\xBF{}",
        // sizes whose sum does not fit 64 bits
        head +
            R"("files":[{"path":"a","size":18446744073709551615,"sha256":"x"},{"path":"b","size":1,"sha256":"y"}]})",
        head +
            R"("files":[{"path":"a","size":9223372036854775808,"sha256":"x"},{"path":"b","size":9223372036854775807,"sha256":"y"}]})",
    };
    for (const auto& body : cases) {
        expect_read_like_the_whole_tree(body);
    }
}

// Every way of cutting a document short, and every single byte replaced by one that breaks it
// differently, reads like the whole tree.
TEST(ManifestLeanReader, AnswersLikeTheWholeTreeAfterAnyCutOrBrokenByte) {
    // Contains a skipped nested value before the fields, an entry that is an array, an unknown key
    // inside an entry and a trailing key after files, so cuts and broken bytes land in every kind
    // of part.
    const std::string body =
        R"({"x":[0,{"y":[1,"z"]}],"version":"1","generated_at":"g","hash":"h","files":[)"
        R"({"path":"a/b","size":12,"sha256":"ab","m":{"n":[1]}},[3],{"path":"c","size":0,"sha256":"cd"}],"w":[]})";
    // Every prefix, from the empty text to the whole body: body.size() + 1 cuts.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        expect_read_like_the_whole_tree(body.substr(0, cut));
    }
    for (std::size_t at = 0; at < body.size(); ++at) {
        // Eleven replacements, at every position: each structural character, a quote, a digit, a
        // space, a letter and a minus.
        for (char replacement : std::string(",:]}[{\"1 x-")) {
            std::string broken = body;
            broken[at] = replacement;
            expect_read_like_the_whole_tree(broken);
        }
    }
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Entries that can never be placed, or never all be placed together, are refused at the path of the
// entry where reading in order meets the problem; the same file listed twice alike is kept.
TEST(ManifestLeanReader, RefusesPathsThatCannotBePlaced) {
    // Defaults give each entry size 1 and digest "ab", so a row names only what differs.
    struct Entry {
        std::string path;
        std::uint64_t size = 1;
        std::string sha256 = "ab";
    };
    // Worked lengths: 2047 "a/" plus "a" is 4095 bytes and passes, while "ab" in its place makes
    // 4096. The temporary name swaps a last extension for .dl.tmp, so 247 n + ".abcdefg" (255
    // bytes) becomes 254 and passes, and 251 n + ".pak" becomes 258. A name with no extension, or
    // only a leading dot, gains 7 bytes, so 255 bytes becomes 262.
    const struct {
        std::vector<Entry> entries;
        std::string fault;  // empty: accepted
        std::size_t at = 0; // the entry whose path the fault is placed at
    } cases[] = {
        {{{repeated("a/", 50000)}}, "invalid length 100000, expected a path of at most 4095 bytes", 0},
        {{{repeated("a/", 2047) + "a"}}, ""},
        {{{"x"}, {repeated("a/", 2047) + "ab"}},
         "invalid length 4096, expected a path of at most 4095 bytes",
         1},
        {{{"Maps/" + std::string(247, 'n') + ".abcdefg"}}, ""},
        // every accepted name leaves room for its temporary name
        {{{"Maps/" + std::string(255, 'n')}},
         "invalid length 262, expected the temporary name of path `Maps/" + std::string(255, 'n') +
             "` to have at most 255 bytes",
         0},
        {{{"x"}, {"Maps/" + std::string(251, 'n') + ".pak"}},
         "invalid length 258, expected the temporary name of path `Maps/" + std::string(251, 'n') +
             ".pak` to have at most 255 bytes",
         1},
        {{{"." + std::string(254, 'n')}},
         "invalid length 262, expected the temporary name of path `." + std::string(254, 'n') +
             "` to have at most 255 bytes",
         0},
        {{{std::string(249, 'n') + "/"}},
         "invalid length 256, expected the temporary name of path `" + std::string(249, 'n') +
             "/` to have at most 255 bytes",
         0},
        {{{std::string(248, 'n')}, {"Maps/" + std::string(248, 'n') + ".pak"}}, ""},
        {{{"Maps/" + std::string(256, 'n') + "/x"}},
         "invalid length 256, expected path segments of at most 255 bytes",
         0},
        {{{"Maps/Town.pak"}, {"Maps/Town.pak", 1, "cd"}},
         "duplicate path `Maps/Town.pak` with a different size or digest",
         1},
        {{{"Maps/Town.pak"}, {"x"}, {"Maps/Town.pak", 2}},
         "duplicate path `Maps/Town.pak` with a different size or digest",
         2},
        {{{"Maps/Town.pak", 1, "ab"}, {"Maps/Town.pak", 1, "AB"}}, ""},
        {{{"a/b"}, {"./a//b/", 1, "AB"}, {"../a/b", 1, "cd"}},
         "duplicate path `../a/b` with a different size or digest",
         2},
        {{{"Quarvelin.sh"}, {"Quarvelin.sh/inner"}}, "path `Quarvelin.sh` is both a file and a folder", 1},
        {{{"Quarvelin.sh/inner"}, {"x"}, {"Quarvelin.sh"}},
         "path `Quarvelin.sh` is both a file and a folder",
         2},
        {{{"a"}, {"a.txt"}, {"a-b/c"}, {"a/x/y"}}, "path `a` is both a file and a folder", 3},
        {{{"a.txt"}, {"a-b/c"}, {"a/x"}, {"ab"}}, ""},
        // the first met in order, whichever kind
        {{{"p/q"}, {"z"}, {"z", 2}, {"p"}}, "duplicate path `z` with a different size or digest", 2},
        {{{"z"}, {"p/q/r"}, {"p"}, {"z", 2}}, "path `p` is both a file and a folder", 2},
        {{{"p/q/r"}, {"p/q"}, {"p"}}, "path `p/q` is both a file and a folder", 1},
        // one entry's download would land on another entry's file
        {{{"Maps/a.dl.tmp"}, {"x"}, {"Maps/a.pak"}},
         "path `Maps/a.dl.tmp` is the temporary name of `Maps/a.pak`",
         2},
        {{{"README"}, {"README.dl.tmp"}}, "path `README.dl.tmp` is the temporary name of `README`", 1},
        {{{"a.pak"}, {"a.zip"}, {"a.dl.dl.tmp"}, {"b/a.dl.tmp"}}, ""},
        // or would have to be a folder that another entry lies in
        {{{"Maps/town.pak"}, {"Maps/town.dl.tmp/inner.bin"}},
         "path `Maps/town.dl.tmp/inner.bin` needs the temporary name of `Maps/town.pak` as a folder",
         1},
        {{{"m/t.dl.tmp/z/deep"}, {"m/t.dl.tmp/a"}, {"x"}, {"m/t.pak"}},
         "path `m/t.dl.tmp/z/deep` needs the temporary name of `m/t.pak` as a folder",
         3},
        {{{"a//b.zip"}, {"./a/b.dl.tmp/c"}},
         "path `./a/b.dl.tmp/c` needs the temporary name of `a//b.zip` as a folder",
         1},
        {{{"t.pak"}, {"t.dl.tmpx/a"}, {"t.dl/a"}, {"t.dl.tmp.d/a"}, {"u/t.dl.tmp/a"}}, ""},
    };
    // Builds the text entry by entry and records body.size() right after each path's closing
    // quote. That size equals the 1-based column of the quote, where a fault for that entry is
    // placed.
    for (const auto& c : cases) {
        std::string body = R"({"version":"1","generated_at":"g","hash":"h","files":[)";
        std::vector<std::size_t> path_ends;
        for (const auto& e : c.entries) {
            body += (path_ends.empty() ? "" : ",") + std::string(R"({"path":")") + e.path + "\"";
            path_ends.push_back(body.size());
            body += R"(,"size":)" + std::to_string(e.size) + R"(,"sha256":")" + e.sha256 + "\"}";
        }
        body += "]}";
        // Paths are joined as in the path rules, so "a/b", "./a//b/" and "../a/b" are one file. A
        // repeat is kept when its size and digest match, with digest letters compared without case
        // (the ab and AB rows). Otherwise the fault goes to the first later entry that disagrees.
        const auto m = manifest::parse_manifest(body);
        if (c.fault.empty()) {
            ASSERT_TRUE(m.has_value()) << errors::describe_error(m.error());
            EXPECT_EQ(m->files.size(), c.entries.size());
        } else {
            // A clash is placed at whichever entry completes it, whether the file or the folder
            // came first: after "a", the fault lands at "a/x/y", index 3.
            ASSERT_FALSE(m.has_value()) << c.fault;
            EXPECT_EQ(errors::describe_error(m.error()), "JSON parse error: " + c.fault +
                                                             " at line 1 column " +
                                                             std::to_string(path_ends[c.at]));
        }
        // Every row, accepted or refused, must also read the same as the whole tree.
        expect_read_like_the_whole_tree(body);
    }
}

TEST(ManifestLeanReader, RefusesSizesThatOverflowTheTotal) {
    const std::string head = R"({"version":"1","generated_at":"g","hash":"h","files":[)";
    // 18446744073709551614 + 1 is exactly the u64 maximum and fits. With + 2 the total would wrap,
    // so the second entry's size is refused at its own position.
    const auto fits = manifest::parse_manifest(
        head +
        R"({"path":"a","size":18446744073709551614,"sha256":"x"},{"path":"b","size":1,"sha256":"y"}]})");
    ASSERT_TRUE(fits.has_value());
    const auto m = manifest::parse_manifest(
        head +
        R"({"path":"a","size":18446744073709551614,"sha256":"x"},{"path":"b","size":2,"sha256":"y"}]})");
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().code, ErrorCode::Json);
    EXPECT_EQ(
        errors::describe_error(m.error()),
        "JSON parse error: invalid value: integer `2`, expected a size that keeps the total of all files "
        "within u64 at line 1 column 128");
}

} // namespace
