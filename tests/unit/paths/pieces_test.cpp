#include "paths/pieces.hpp"
#include "paths/temporary_name.hpp"

#include <gtest/gtest.h>

namespace {

using namespace app_lib;

// Every reading of one path agrees: the kept pieces, the file name alone, the plain form, and whether
// the path already is that form (keys are compared as they stand when it says so).
TEST(Pieces, EveryReadingOfAPathAgrees) {
    const struct {
        const char* path;
        std::vector<std::string_view> all;
        std::vector<std::string_view> folders;
        const char* name;
        const char* plain;
    } cases[] = {
        {"Maps/Town.pak", {"Maps", "Town.pak"}, {"Maps"}, "Town.pak", "Maps/Town.pak"},
        {"", {""}, {}, "", ""},
        {"a//b/", {"a", "", "b", ""}, {"a"}, "b", "a/b"},
        {"/etc/passwd", {"", "etc", "passwd"}, {"etc"}, "passwd", "etc/passwd"},
        {"a/./b/../c", {"a", ".", "b", "..", "c"}, {"a", "b"}, "c", "a/b/c"},
        {"dir/a:b", {"dir", "a:b"}, {}, "dir", "dir"},
        {"x\\y/z", {"x\\y", "z"}, {}, "z", "z"},
        {".../ /.x", {"...", " ", ".x"}, {"...", " "}, ".x", ".../ /.x"},
        {"..", {".."}, {}, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::split(c.path), c.all) << c.path;
        const paths::Pieces pieces = paths::split_pieces(c.path);
        EXPECT_EQ(pieces.folders, c.folders) << c.path;
        EXPECT_EQ(pieces.name, c.name) << c.path;
        EXPECT_EQ(paths::file_name(c.path), c.name) << c.path;
        EXPECT_EQ(paths::plain_form(c.path), c.plain) << c.path;
        // A key is taken as it stands only when it is its own plain form.
        EXPECT_EQ(paths::is_plain(c.path), std::string_view(c.path) == c.plain && *c.plain != 0) << c.path;
    }
}

TEST(TemporaryName, ReplacesTheLastExtensionAndKnowsItsLength) {
    const std::pair<std::string, std::string> cases[] = {
        {"Town.pak", "Town.dl.tmp"},
        {"run", "run.dl.tmp"},
        {".config", ".config.dl.tmp"},
        {"a.tar.gz", "a.tar.dl.tmp"},
        {"trailing.", "trailing.dl.tmp"},
        {"x.abcdefghij", "x.dl.tmp"},
        {std::string(255, 'n'), std::string(255, 'n') + ".dl.tmp"},
    };
    for (const auto& [name, temporary] : cases) {
        EXPECT_EQ(paths::temporary_name(name), temporary) << name;
        EXPECT_EQ(paths::temporary_name_size(name), temporary.size()) << name;
    }
}

} // namespace
