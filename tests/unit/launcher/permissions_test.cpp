/*
 * Tests the two permission helpers a launch uses. make_executable gives a file mode 0755 only when
 * nobody may execute it. mark_binaries_trees applies the same rule to files under the game's Linux
 * and Mac binaries folders. It does not follow links and does not stop at unreadable folders.
 */
#include "launcher/permissions.hpp"
#include "platform/log/log.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using app_lib::launcher::make_executable;
using app_lib::launcher::mark_binaries_trees;
using app_lib::runtime::block_on;
using ql_test::TempDir;
using ql_test::write_file;

// lstat, so a symbolic link is inspected itself rather than its target.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

void make_file(const fs::path& p, unsigned mode) {
    write_file(p, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

TEST(MakeExecutable, OnlyFilesNobodyMayExecute) {
    TempDir dir;
    struct Case {
        unsigned before, after;
        bool logged;
    };
    // Any execute bit, for owner, group or others, leaves the mode alone. Otherwise the mode
    // becomes 0755 whatever it was, so 0600 also ends at 0755, and only an actual change is
    // logged.
    const Case cases[] = {{0644, 0755, true},  {0600, 0755, true},  {0744, 0744, false},
                          {0610, 0610, false}, {0601, 0601, false}, {0700, 0700, false}};
    for (const auto& c : cases) {
        const fs::path file = dir / "Quarvelin.sh";
        make_file(file, c.before);
        app_lib::log::Capture capture;
        block_on(make_executable(file));
        EXPECT_EQ(mode_of(file), c.after) << std::oct << c.before;
        const std::vector<std::string> expected =
            c.logged ? std::vector<std::string>{"[app_lib::launcher][INFO] chmod +x " + file.string()}
                     : std::vector<std::string>{};
        EXPECT_EQ(capture.lines(), expected) << std::oct << c.before;
    }
    app_lib::log::Capture capture;
    // A missing file is neither an error nor logged.
    block_on(make_executable(dir / "missing.sh"));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(MarkBinariesTrees, WalksBothTreesWithoutFollowingLinks) {
    TempDir dir;
    const fs::path linux_tree = dir / "Quarvelin/Binaries/Linux";
    const fs::path mac_tree = dir / "Quarvelin/Binaries/Mac";
    fs::create_directories(linux_tree / "deep/deeper");
    fs::create_directories(mac_tree);
    make_file(linux_tree / "deep/deeper/Quarvelin-Linux-Shipping", 0600);
    make_file(linux_tree / "lib.so", 0644);
    make_file(linux_tree / "already", 0744);
    make_file(mac_tree / "Quarvelin-Mac", 0640);
    // Outside the trees: never touched, even through a link inside them.
    make_file(dir / "outside", 0644);
    make_file(dir / "Quarvelin/Binaries/Win64.exe", 0644);
    // Both links point outside the trees. The file and the folder behind them keep 0644, and the
    // link stays a link.
    fs::create_symlink(dir / "outside", linux_tree / "link-to-outside");
    fs::create_directories(dir / "elsewhere");
    make_file(dir / "elsewhere/inner", 0644);
    fs::create_directory_symlink(dir / "elsewhere", linux_tree / "link-to-folder");

    block_on(mark_binaries_trees(dir.path()));

    EXPECT_EQ(mode_of(linux_tree / "deep/deeper/Quarvelin-Linux-Shipping"), 0755U);
    EXPECT_EQ(mode_of(linux_tree / "lib.so"), 0755U);
    EXPECT_EQ(mode_of(linux_tree / "already"), 0744U);
    EXPECT_EQ(mode_of(mac_tree / "Quarvelin-Mac"), 0755U);
    EXPECT_EQ(mode_of(dir / "outside"), 0644U);
    EXPECT_EQ(mode_of(dir / "Quarvelin/Binaries/Win64.exe"), 0644U);
    EXPECT_EQ(mode_of(dir / "elsewhere/inner"), 0644U);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(linux_tree / "link-to-outside")));
}

TEST(MarkBinariesTrees, NoTreesAndUnreadableFoldersAreFine) {
    TempDir dir;
    // With no binaries folders at all, the walk does nothing and reports nothing.
    block_on(mark_binaries_trees(dir.path()));
    const fs::path locked = dir / "Quarvelin/Binaries/Linux/locked";
    fs::create_directories(locked);
    make_file(locked / "inside", 0644);
    make_file(dir / "Quarvelin/Binaries/Linux/open", 0644);
    // Mode 0 makes the folder unreadable, and the walk must still mark its open sibling.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    block_on(mark_binaries_trees(dir.path()));
    EXPECT_EQ(mode_of(dir / "Quarvelin/Binaries/Linux/open"), 0755U);
    // The mode is restored before looking inside, so lstat can reach the file and the temporary
    // folder can be removed.
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
    // Root reads every folder anyway; as an ordinary user the locked file keeps its mode.
    if (::geteuid() != 0) {
        EXPECT_EQ(mode_of(locked / "inside"), 0644U);
    }
}

} // namespace
