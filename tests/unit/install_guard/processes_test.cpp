/*
 * Tests the scan that reports running programs whose executable lies inside a given folder.
 * find_processes_using_in reads a proc-like root of numbered folders with "exe" links, and
 * FakeProc builds such a root. The expectations show names sorted, repeats dropped, and only whole
 * folder prefixes matching. find_processes_using is then checked against real spawned processes,
 * and normalised_path_text is checked on its own.
 */
#include "install_guard/install_guard.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace app_lib;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A /proc stand-in: numbered folders whose "exe" links name the given executables.
class FakeProc {
  public:
    // The link target need not exist, since a symlink is made without checking it.
    void process(const std::string& pid, const fs::path& exe) {
        fs::create_directories(m_root / pid);
        fs::create_symlink(exe, m_root / pid / "exe");
    }
    const fs::path& root() const { return m_root.path(); }

  private:
    ql_test::TempDir m_root;
};

TEST(FindProcessesUsing, MatchesWholeFolderPrefixesOnly) {
    FakeProc proc;
    proc.process("101", "/games/q/Quarvelin/Binaries/Linux/Game");
    proc.process("102", "/games/q/Quarvelin/Binaries/Linux/Game"); // a second copy, reported once
    proc.process("103", "/games/q2/bin/Other");
    proc.process("104", "/games/q/tools/Crash (deleted)");
    proc.process("105", "/usr/bin/bash");
    // Not a number, so not a process: NotAProcess is absent from every expectation.
    proc.process("self", "/games/q/bin/NotAProcess");
    fs::create_directories(proc.root() / "106"); // no exe link: passed over

    const struct {
        const char* folder;
        Names expected;
    } cases[] = {
        {"/games/q", {"Crash (deleted)", "Game"}},
        {"/games/q/", {"Crash (deleted)", "Game"}},
        {"/games/q//", {"Crash (deleted)", "Game"}},
        {"\\\\?\\/games/q", {"Crash (deleted)", "Game"}},
        {"/games/q2", {"Other"}},
        {"/games/q/Quarvelin/Binaries/Linux/Game", {}},
        {"games/q", {}}, // relative folders never match the absolute links
        {"/games/none", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(install_guard::find_processes_using_in(proc.root(), c.folder), c.expected) << c.folder;
    }
    // A missing root gives an empty list, not an error.
    EXPECT_EQ(install_guard::find_processes_using_in(proc.root() / "missing", "/games/q"), Names{});
}

TEST(FindProcessesUsing, FindsARealProgramRunningFromTheGameFolder) {
    ql_test::TempDir dir;
    const fs::path game = dir / "Game/data";
    const fs::path exe = game / "Quarvelin/Binaries/Linux/Game";
    fs::create_directories(exe.parent_path());
    // A copy of sleep run from inside the game folder makes the real exe links point there.
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms(0755));
    EXPECT_EQ(install_guard::find_processes_using(game), Names{});

    std::vector<pid_t> children;
    // Two copies, to check that their name comes back once.
    for (int i = 0; i < 2; ++i) {
        std::string arg0 = exe.string();
        std::string arg1 = "30";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        children.push_back(pid);
    }
    // Every scan runs while both children are alive; they are killed and reaped before the checks.
    const Names found = install_guard::find_processes_using(game);
    const Names found_slash = install_guard::find_processes_using(game.string() + "/");
    // "Game/dat" is a text prefix of "Game/data" but not a folder around it.
    const Names found_beside = install_guard::find_processes_using(dir / "Game/dat");
    for (pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(found, Names{"Game"});
    EXPECT_EQ(found_slash, Names{"Game"});
    EXPECT_EQ(found_beside, Names{});
}

TEST(NormalisedPathText, StripsTheVerbatimPrefixAndTrailingSeparators) {
    // Both separator kinds are trimmed from the end.
    EXPECT_EQ(install_guard::normalised_path_text("/games/q/\\/"), "/games/q");
    EXPECT_EQ(install_guard::normalised_path_text("\\\\?\\C:\\games"), "C:\\games");
    // A path made only of separators trims to empty.
    EXPECT_EQ(install_guard::normalised_path_text("/"), "");
    // A byte that is not valid UTF-8 becomes the three bytes of the Unicode replacement character.
    EXPECT_EQ(install_guard::normalised_path_text("/g\xFF"), "/g\xEF\xBF\xBD");
}

} // namespace
