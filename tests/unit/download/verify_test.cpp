/*
 * Tests for checking an installed game against its manifest. verify_files takes an emitter, a
 * descriptor for the game root and the entries, and returns the entries that still need
 * downloading. It emits one verify-progress event per entry. file_matches and sizes_match judge
 * entries relative to the same root, and both accept only regular files, reached through links if
 * need be.
 */
#include "download/verify.hpp"
#include "platform/sys/unique_fd.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace app_lib;
namespace fs = std::filesystem;

// Verification resolves every entry relative to this descriptor, so the tests open the game folder
// once and pass its number.
sys::UniqueFd open_folder(const fs::path& folder) {
    return sys::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The digest listed for the files written with "abc"; half the entries list it in upper case, and
// those must match too.
constexpr const char* ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Of 40 files, 5.pak keeps the right size with other bytes and can only be caught by hashing.
// 7.pak has the wrong size, and 11.pak is missing. Each must come back exactly once. The result is
// sorted before comparing, so no order is assumed.
TEST(VerifyFiles, ListsMissingWrongSizeAndWrongContentOnceEach) {
    ql_test::TempDir dir;
    const fs::path game = dir / "Game/data";
    std::vector<manifest::FileEntry> entries;
    for (int i = 0; i < 40; ++i) {
        const std::string path = "Maps/" + std::to_string(i) + ".pak";
        ql_test::write_file(game / path, "abc");
        entries.push_back(
            {path, 3, i % 2 == 0 ? ABC : "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"});
    }
    ql_test::write_file(game / "Maps/5.pak", "abd");  // same size, other content
    ql_test::write_file(game / "Maps/7.pak", "abcd"); // other size
    fs::remove(game / "Maps/11.pak");                 // missing
    ql_test::RecordingEmitter emitter;
    const auto root = open_folder(game);

    auto needed = runtime::block_on(download::verify_files(emitter, root.get(), entries));

    std::vector<std::string> paths;
    for (const auto& e : needed) {
        paths.push_back(e.path);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"Maps/11.pak", "Maps/5.pak", "Maps/7.pak"}));
    const auto events = emitter.payloads("verify-progress");
    // One event per entry, counting 1 to 40 in emission order and including the three bad files.
    ASSERT_EQ(events.size(), entries.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i], fmt::format(R"({{"done":{},"total":40}})", i + 1));
    }
}

// A FIFO, a link to a device and a folder in place of listed empty files are wrong files, found without
// reading them; a link to the right regular file is fine, and so is a folder on the way that the player
// linked elsewhere (a part of the game moved to another disk).
TEST(VerifyFiles, OnlyRegularFilesMatch) {
    // Every entry is listed as empty, so size alone would accept the FIFO and the link to
    // /dev/null. They must fail by type, as must the folder and the link to /dev/zero. A link to
    // an empty regular file outside the root matches, and so does a file reached through a linked
    // folder.
    ql_test::TempDir dir;
    const fs::path game = dir / "Game/data";
    fs::create_directories(game / "folder.bin");
    ASSERT_EQ(::mkfifo((game / "fifo.bin").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", game / "zero.bin");
    fs::create_symlink("/dev/null", game / "null.bin");
    ql_test::write_file(dir / "elsewhere", "");
    fs::create_symlink(dir / "elsewhere", game / "linked.bin");
    ql_test::write_file(dir / "outside/inner.bin", "");
    fs::create_directory_symlink(dir / "outside", game / "linked-folder");
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const struct {
        const char* path;
        bool matches;
    } cases[] = {{"fifo.bin", false},   {"zero.bin", false},  {"null.bin", false},
                 {"folder.bin", false}, {"linked.bin", true}, {"linked-folder/inner.bin", true}};
    const auto root = open_folder(game);
    for (const auto& c : cases) {
        const manifest::FileEntry entry{c.path, 0, empty};
        EXPECT_EQ(download::file_matches(root.get(), entry), c.matches) << c.path;
        EXPECT_EQ(download::sizes_match(root.get(), {entry}), c.matches) << c.path;
    }
}

TEST(VerifyFiles, EmptyListEmitsNothing) {
    ql_test::RecordingEmitter emitter;
    // The root passed is -1; with no entries nothing is opened under it and no progress event is
    // sent.
    EXPECT_TRUE(runtime::block_on(download::verify_files(emitter, -1, {})).empty());
    EXPECT_TRUE(emitter.events().empty());
}

} // namespace
