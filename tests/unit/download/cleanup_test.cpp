/*
 * Exercises cleanup_orphans and lock_installation in a temporary install folder named by
 * QUARVELIN_INSTALL_DIR. The fixture writes files under Game/data, takes the installation lock
 * with MissingFolder::Leave and runs the cleanup coroutine to completion with block_on, returning
 * the removed count or the error. The tests cover a missing folder, exact matches, removed
 * leftovers with one log line each, the safety rule that aborts a clean-up, links that are neither
 * followed nor removed, hard links, work on the locked folder after it was renamed, an unreadable
 * subfolder, and the lock's exclusivity.
 */
#include "download/cleanup.hpp"
#include "files/install_error.hpp"
#include "files/install_lock.hpp"
#include "platform/log/log.hpp"
#include "platform/sys/unique_fd.hpp"
#include "support/as_nobody.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>

namespace {

using namespace app_lib;
namespace fs = std::filesystem;

class CleanupOrphans : public ::testing::Test {
  protected:
    fs::path game() const { return m_dir.path() / "Game" / "data"; }
    void put(const std::string& rel) { ql_test::write_file(game() / rel, "x"); }
    std::vector<std::string> put_many(const std::string& prefix, int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(fmt::format("{}/{}.pak", prefix, i));
            put(paths.back());
        }
        return paths;
    }
    std::size_t files_left() const {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(game())) {
            n += e.is_regular_file() ? 1 : 0;
        }
        return n;
    }
    // The lock comes first; if it is refused, its error is returned and no clean-up runs.
    Result<std::uint64_t> run(std::vector<std::string> paths, const download::PlacedFiles& placed = {}) {
        auto lock = files::lock_installation(game(), files::MissingFolder::Leave);
        if (!lock) {
            return Unexpected(lock.error());
        }
        return runtime::block_on(download::cleanup_orphans(*lock, std::move(paths), placed));
    }

    ql_test::TempDir m_dir;
    // Declared after m_dir, so the directory exists when its path is read; the guard restores the
    // variable when the test ends.
    ql_test::EnvGuard m_env{"QUARVELIN_INSTALL_DIR", m_dir.path().string()};
};

TEST_F(CleanupOrphans, MissingGameFolderRemovesNothing) {
    log::Capture capture;
    // With no game folder the lock is not held, and the clean-up removes nothing and logs nothing.
    EXPECT_EQ(run({"a.pak"}), 0U);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(CleanupOrphans, ExactMatchRemovesNothing) {
    put("Maps/Town.pak");
    put("Quarvelin.sh");
    log::Capture capture;
    EXPECT_EQ(run({"Maps/Town.pak", "Quarvelin.sh"}), 0U);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(files_left(), 2U);
}

TEST_F(CleanupOrphans, RemovesLeftoversAndLogsEachOne) {
    put("Maps/Town.pak");
    put("Maps/Town.dl.tmp");
    put("Game.1718000000500000000.old");
    log::Capture capture;
    // "Maps//Town.pak" still names Town.pak despite the doubled slash; the .dl.tmp and .old files
    // are unlisted, so the count is 2.
    EXPECT_EQ(run({"Maps//Town.pak"}), 2U);
    EXPECT_TRUE(fs::exists(game() / "Maps/Town.pak"));
    EXPECT_FALSE(fs::exists(game() / "Maps/Town.dl.tmp"));
    EXPECT_FALSE(fs::exists(game() / "Game.1718000000500000000.old"));
    EXPECT_TRUE(capture.contains("[app_lib::download][INFO] cleaning orphan: " +
                                 (game() / "Maps/Town.dl.tmp").string()));
    EXPECT_TRUE(capture.contains("[app_lib::download][INFO] cleaning orphan: " +
                                 (game() / "Game.1718000000500000000.old").string()));
    // One log line per removed file and nothing else.
    EXPECT_EQ(capture.lines().size(), 2U);
    // Folders stay, even emptied ones.
    put("Old/x.pak");
    // Old/x.pak is the only unlisted file, so the count is 1; its emptied folder is left in place.
    EXPECT_EQ(run({"Maps/Town.pak"}), 1U);
    EXPECT_TRUE(fs::is_directory(game() / "Old"));
}

TEST_F(CleanupOrphans, SafetyRuleStopsALongListThatLeavesMoreUnlisted) {
    const auto listed = put_many("Maps", 60);
    put_many("Junk", 61);
    {
        log::Capture capture;
        // 61 unlisted files against 60 listed ones: the clean-up aborts, logs one warning and
        // removes nothing, so all 121 files remain.
        EXPECT_EQ(run(listed), 0U);
        ASSERT_EQ(capture.lines().size(), 1U);
        EXPECT_EQ(capture.lines()[0],
                  "[app_lib::download][WARN] Orphan cleanup aborted (safety): 61 orphans vs 60 "
                  "manifest entries \u2014 manifest may be corrupt");
        EXPECT_EQ(files_left(), 121U);
    }
    fs::remove(game() / "Junk/60.pak");
    // At 60 against 60 the rule no longer triggers, and the 60 Junk files go.
    EXPECT_EQ(run(listed), 60U);
    EXPECT_EQ(files_left(), 60U);
}

TEST_F(CleanupOrphans, ShortListsAreTrusted) {
    const auto listed = put_many("Maps", 50);
    put_many("Junk", 200);
    // With 50 listed, the rule does not apply even though 200 unlisted files outnumber them; all
    // 200 are removed.
    EXPECT_EQ(run(listed), 200U);
    EXPECT_EQ(files_left(), 50U);
}

TEST_F(CleanupOrphans, AnEmptyListRemovesNothing) {
    put_many("Maps", 50);
    log::Capture capture;
    // An empty list is refused by the same rule, 50 against 0, although it is the shortest list
    // possible.
    EXPECT_EQ(run({}), 0U);
    EXPECT_EQ(files_left(), 50U);
    ASSERT_EQ(capture.lines().size(), 1U);
    EXPECT_EQ(capture.lines()[0],
              "[app_lib::download][WARN] Orphan cleanup aborted (safety): 50 orphans vs 0 "
              "manifest entries \u2014 manifest may be corrupt");
}

TEST_F(CleanupOrphans, SymbolicLinksStayAndAreNotFollowed) {
    put("Maps/Town.pak");
    ql_test::TempDir outside;
    ql_test::write_file(outside / "keep.txt", "x");
    fs::create_directory_symlink(outside.path(), game() / "linked");
    fs::create_symlink(outside / "keep.txt", game() / "file-link");
    fs::create_symlink(game() / "nowhere", game() / "dangling");
    // A folder link, a file link and a dangling link are all unlisted, yet none is counted or
    // removed, and the folder behind the first link is not entered.
    EXPECT_EQ(run({"Maps/Town.pak"}), 0U);
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::is_symlink(game() / "file-link"));
    EXPECT_TRUE(fs::is_symlink(game() / "dangling"));
}

// A file is kept for what a listed path opens, not for what it holds: another name of a listed file (a
// hard link) goes like any unlisted name, and two names are no one file for the download that placed one.
TEST_F(CleanupOrphans, AHardLinkToAListedFileIsAnotherNameAndGoes) {
    ql_test::write_file(game() / "Maps/Town.pak", "town");
    fs::create_hard_link(game() / "Maps/Town.pak", game() / "Maps/town.pak");
    // The placed entry covers Maps/Town.pak only; the hard link under another name is removed,
    // while the listed name keeps its content.
    EXPECT_EQ(run({"Maps/Town.pak"}, {{"Maps/Town.pak", "00"}}), 1U);
    EXPECT_EQ(ql_test::read_file(game() / "Maps/Town.pak"), "town");
    EXPECT_FALSE(fs::exists(game() / "Maps/town.pak"));
}

// The clean-up works in the folder that was locked whatever its path names later (here a link to the
// player's own folder), and lists it again whenever it is asked on the same lock.
TEST_F(CleanupOrphans, WorksInTheLockedFolderWhateverItsPathNamesLater) {
    put("Maps/Town.pak");
    put("Maps/old.pak");
    auto lock = files::lock_installation(game(), files::MissingFolder::Leave);
    ASSERT_TRUE(lock && lock->held());
    ql_test::TempDir outside;
    ql_test::write_file(outside / "Maps/mine.pak", "the player's");
    ql_test::write_file(outside / "mine.txt", "the player's");
    // The locked folder is renamed away, and a link to another folder takes its path.
    const fs::path moved = game().string() + ".old";
    fs::rename(game(), moved);
    fs::create_directory_symlink(outside.path(), game());

    // The removal happens in the renamed folder the lock holds: old.pak goes, while the files
    // reached through the new link stay.
    EXPECT_EQ(runtime::block_on(download::cleanup_orphans(*lock, {"Maps/Town.pak"})), 1U);
    EXPECT_FALSE(fs::exists(moved / "Maps/old.pak"));
    EXPECT_TRUE(fs::exists(moved / "Maps/Town.pak"));
    EXPECT_TRUE(fs::exists(outside / "Maps/mine.pak"));
    EXPECT_TRUE(fs::exists(outside / "mine.txt"));
    ql_test::write_file(moved / "Maps/later.pak", "x");
    // A second call lists the locked folder again and finds the file written since.
    EXPECT_EQ(runtime::block_on(download::cleanup_orphans(*lock, {"Maps/Town.pak"})), 1U);
    EXPECT_FALSE(fs::exists(moved / "Maps/later.pak"));
    // The lock notices that its path no longer names the folder it holds.
    EXPECT_FALSE(lock->check_in_place());
}

TEST_F(CleanupOrphans, UnreadableFolderFailsWithoutRemovingAnything) {
    ql_test::AsNobody nobody;
    // Skips when the unprivileged user can still read a folder without permissions, since then the
    // failure cannot happen.
    if (!ql_test::AsNobody::permissions_apply()) {
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    ql_test::TempDir dir; // owned by the unprivileged user
    ql_test::EnvGuard env("QUARVELIN_INSTALL_DIR", dir.path().string());
    const fs::path game = dir / "Game/data";
    ql_test::write_file(game / "orphan.pak", "x");
    ql_test::write_file(game / "Locked/inner.pak", "x");
    // With no permissions on Locked, listing fails with EACCES (os error 13). orphan.pak surviving
    // shows that the whole tree is listed before anything is removed.
    fs::permissions(game / "Locked", fs::perms::none);
    auto result = run({});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::Io);
    EXPECT_NE(result.error().text.find("os error 13"), std::string::npos) << result.error().text;
    EXPECT_TRUE(fs::exists(game / "orphan.pak"));
    // Restores access so the temporary folder can be deleted.
    fs::permissions(game / "Locked", fs::perms::owner_all);
}

// One holder at a time, the same process included; a second one is refused at once as a download in
// progress. A missing folder is made only when asked; without it nothing is held and nothing cleaned.
TEST(InstallLock, OneHolderAtATimeAndNoWait) {
    ql_test::TempDir dir;
    const fs::path game = dir / "Game" / "data";

    auto absent = files::lock_installation(game, files::MissingFolder::Leave);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->held());
    EXPECT_FALSE(fs::exists(game));
    ql_test::write_file(dir / "stray", "x");
    // An unheld lock cleans nothing, and the stray file beside the missing folder is untouched.
    EXPECT_EQ(runtime::block_on(download::cleanup_orphans(*absent, {})), 0U);

    auto first = files::lock_installation(game, files::MissingFolder::Create);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->held());
    EXPECT_EQ(first->game_dir(), game);
    EXPECT_TRUE(fs::is_directory(game));
    // The lock leaves no file inside the folder; the flock taken further down on the folder's own
    // descriptor counts as holding it.
    EXPECT_TRUE(fs::is_empty(game)) << "the lock needs no file inside the folder";

    // This launcher's own run holding the folder (its download, while a page loaded again checks) is
    // never called another launcher; a lock taken elsewhere is.
    for (const auto missing : {files::MissingFolder::Create, files::MissingFolder::Leave}) {
        log::Capture capture;
        auto second = files::lock_installation(game, missing);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), LauncherError::download_in_progress());
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{"[app_lib::download][INFO] " + game.string() +
                                           ": this launcher is already working on this installation"});
    }
    files::InstallLock moved = std::move(*first);
    first->release();
    // release on the moved-from lock does nothing: the folder is still held through moved.
    EXPECT_FALSE(files::lock_installation(game, files::MissingFolder::Leave).has_value()) << "the lock moved";
    moved.release();
    // A separate open of the folder gets its own open file description, so its flock conflicts
    // with the launcher's lock as if it came from another process.
    const sys::UniqueFd elsewhere(::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(elsewhere.get(), LOCK_EX | LOCK_NB), 0);
    {
        log::Capture capture;
        EXPECT_FALSE(files::lock_installation(game, files::MissingFolder::Leave).has_value());
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{"[app_lib::download][WARN] " + game.string() +
                                           ": another launcher is changing this installation"});
    }
    ::flock(elsewhere.get(), LOCK_UN);
    // Once that lock is dropped, the folder can be locked again.
    EXPECT_TRUE(files::lock_installation(game, files::MissingFolder::Leave).has_value());

    // The player's link to a missing folder where the game folder must be: named, never replaced.
    const fs::path dangling = dir / "other" / "data";
    fs::create_directories(dangling.parent_path());
    fs::create_symlink("../gone", dangling);
    // Even with Create, the dangling link is not replaced by a new folder: the lock fails with
    // EEXIST, and the message names the link's target joined to the link's parent folder.
    auto refused = files::lock_installation(dangling, files::MissingFolder::Create);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ErrorCode::Io);
    EXPECT_EQ(refused.error().text, dangling.string() + ": the folder this link points to, " +
                                        (dir / "other" / "../gone").string() + ", is missing");
    EXPECT_EQ(refused.error().os_error, EEXIST);
    EXPECT_TRUE(fs::is_symlink(dangling));
}

} // namespace
