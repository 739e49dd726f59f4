/*
 * Tests the install guard's checks before files are written. target_directories maps each manifest
 * path to the nearest existing folder at or above its parent. check_writable creates a probe named
 * by write_probe_name in each folder, removes it, and returns the first folder that refuses it,
 * logging one warning. Folders are built in a TempDir and the asynchronous check runs through
 * runtime::block_on. A lock from files::lock_installation can be passed in, in which case the
 * locked folder is tested even after the path has been moved.
 */
#include "files/install_lock.hpp"
#include "install_guard/install_guard.hpp"
#include "platform/log/log.hpp"
#include "support/as_nobody.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace app_lib;
namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// target_directories reads only the path of an entry, so the size and hash are fixed.
manifest::FileEntry entry(std::string path) {
    return {std::move(path), 1, "00"};
}

TEST(TargetDirectories, MissingFoldersBecomeTheirNearestExistingParent) {
    ql_test::TempDir dir;
    const fs::path game = dir / "Game/data";
    fs::create_directories(game / "Present");

    // "Maps" does not exist, so both pak files climb to game, and so does the top-level script;
    // the three results collapse into one entry.
    EXPECT_EQ(install_guard::target_directories(
                  game, {entry("Maps/a.pak"), entry("Maps/b.pak"), entry("Quarvelin.sh")}),
              Paths{game});
    // "Present/x" stops at the existing Present folder, "Maps/Deep/y" climbs to game, and "../z"
    // adds nothing outside game to the result.
    EXPECT_EQ(
        install_guard::target_directories(game, {entry("Present/x"), entry("Maps/Deep/y"), entry("../z")}),
        (Paths{game, game / "Present"}));
    // An empty manifest gives an empty list, not the game folder itself.
    EXPECT_EQ(install_guard::target_directories(game, {}), Paths{});
    // 2000 levels of missing folders (a 4000-byte prefix) must still climb back to an existing
    // parent.
    std::string deep;
    for (int i = 0; i < 2000; ++i) {
        deep += "d/";
    }
    EXPECT_EQ(install_guard::target_directories(game, {entry("Present/" + deep + "x"), entry(deep + "y")}),
              (Paths{game, game / "Present"}));
    // Before a first installation the test runs where the game folder will be created.
    fs::remove_all(dir / "Game");
    // With Game removed, neither data nor Game exists, so the climb ends at the temporary folder.
    EXPECT_EQ(install_guard::target_directories(game, {entry("Maps/a.pak")}), Paths{dir.path()});
}

TEST(CheckWritable, WritableFoldersKeepNoTestFile) {
    ql_test::TempDir dir;
    fs::create_directories(dir / "a");
    log::Capture capture;
    auto failed = runtime::block_on(install_guard::check_writable({dir.path(), dir / "a"}));
    EXPECT_FALSE(failed.has_value());
    // The probe is removed again: "a" stays empty and the top folder holds only "a".
    EXPECT_TRUE(fs::is_empty(dir / "a"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // A passing check logs nothing.
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_FALSE(runtime::block_on(install_guard::check_writable({})).has_value());
    // The probe name is a fixed prefix followed by this process's id.
    EXPECT_EQ(install_guard::write_probe_name(), ".qvln-write-test-" + std::to_string(::getpid()));
}

TEST(CheckWritable, ALinkAtTheTestNameIsRemovedAsANameAndNeverWrittenThrough) {
    ql_test::TempDir dir;
    fs::create_directories(dir / "game");
    const fs::path outside = dir / "outside";
    const fs::path probe = dir / "game" / install_guard::write_probe_name();
    // A hard link shares outside's content, so writing through either kind of link would change
    // "kept".
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        ql_test::write_file(outside, "kept");
        symbolic ? fs::create_symlink(outside, probe) : fs::create_hard_link(outside, probe);
        // The check passes, outside keeps its text, and the link is gone, so the name was removed
        // rather than written through.
        EXPECT_FALSE(runtime::block_on(install_guard::check_writable({dir / "game"})).has_value());
        EXPECT_EQ(ql_test::read_file(outside), "kept");
        EXPECT_TRUE(fs::is_empty(dir / "game"));
    }
}

// The folder that the path names after the run's last look is not the one tested: the locked one is.
TEST(CheckWritable, InsideTheLockedFolderTheTestGoesThroughItsDescriptor) {
    ql_test::TempDir dir;
    const fs::path game = dir / "Game/data";
    fs::create_directories(game / "Maps");
    // The lock is taken before the swap, so it holds the original data folder.
    auto lock = files::lock_installation(game, files::MissingFolder::Leave);
    ASSERT_TRUE(lock.has_value());
    // The locked folder refuses a test file (a folder at its name); the one swapped in at the path holds a
    // link there that must stay as it is.
    fs::create_directory(game / "Maps" / install_guard::write_probe_name());
    // The locked folder moves to Moved/data, and a fresh Maps is created at the old path.
    fs::rename(dir / "Game", dir / "Moved");
    fs::create_directories(game / "Maps");
    const fs::path outside = dir / "outside";
    ql_test::write_file(outside, "kept");
    fs::create_symlink(outside, game / "Maps" / install_guard::write_probe_name());

    log::Capture capture;
    // With the lock given, Maps is tested inside the moved folder, where the directory at the
    // probe name makes creation fail with error 17.
    auto failed = runtime::block_on(install_guard::check_writable({game, game / "Maps"}, *lock));
    ASSERT_TRUE(failed.has_value());
    // The failure is still reported by the path that was passed in.
    EXPECT_EQ(*failed, game / "Maps");
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"[app_lib::install_guard][WARN] folder not writable: " +
                                       (game / "Maps").string() + " (File exists (os error 17))"});
    EXPECT_TRUE(fs::is_symlink(game / "Maps" / install_guard::write_probe_name()));
    EXPECT_EQ(ql_test::read_file(outside), "kept");
    // The locked folder was tested and kept nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Moved/data"), fs::directory_iterator()), 1);
}

TEST(CheckWritable, AnswersTheFirstReadOnlyFolderWithOneWarning) {
    ql_test::AsNobody nobody;
    // The test is skipped when the current user is not held to folder permissions.
    if (!ql_test::AsNobody::permissions_apply()) {
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    ql_test::TempDir dir;
    for (const char* name : {"ok", "ro1", "ro2"}) {
        fs::create_directories(dir / name);
    }
    // 0555 leaves the folder readable but not writable.
    fs::permissions(dir / "ro1", fs::perms(0555));
    fs::permissions(dir / "ro2", fs::perms(0555));
    log::Capture capture;
    // The check stops at ro1, so ro2 adds no second warning.
    auto failed = runtime::block_on(install_guard::check_writable({dir / "ok", dir / "ro1", dir / "ro2"}));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, dir / "ro1");
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"[app_lib::install_guard][WARN] folder not writable: " +
                                       (dir / "ro1").string() + " (Permission denied (os error 13))"});
    // The writable folder, tested first, is left without its probe.
    EXPECT_TRUE(fs::is_empty(dir / "ok"));
}

} // namespace
