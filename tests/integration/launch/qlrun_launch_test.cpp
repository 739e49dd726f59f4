/*
 * Runs the headless qlrun binary with a play script of calls and waits against a fake game in a
 * temporary install directory, then checks its answers, its exit status and the launcher's log
 * lines. The fake game blocks reading a FIFO until the test writes to it after the runner reports
 * the game as running, so the running state is always seen before the game exits with code 5.
 */
#include "support/temp_dir.hpp"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ql_test::EnvGuard;
using ql_test::TempDir;
using ql_test::write_file;

// The headless runner plays the page's road: ask, launch, see the game start and run, see it end.
TEST(QlrunLaunch, StartsTheGameAndReportsItsEnd) {
    TempDir dir;
    // HOME, the install directory and an unset XDG_DATA_HOME are pointed into the temporary
    // directory for the runner started below.
    EnvGuard home("HOME", (dir / "home").string());
    EnvGuard data_home("XDG_DATA_HOME", std::nullopt);
    EnvGuard install("QUARVELIN_INSTALL_DIR", (dir / "install").string());
    const fs::path game_dir = dir / "install/Game/data";
    write_file(game_dir / "Quarvelin.sh", "#!/bin/sh\nread line < \"${0%/*}/go\"\nexit 5\n");
    // Mode 0644 leaves the script not executable, so the launcher has to chmod it, which the first
    // log check expects.
    ASSERT_EQ(::chmod((game_dir / "Quarvelin.sh").c_str(), 0644), 0);
    // Opening the FIFO to read blocks until a writer opens it, which holds the game until the test
    // writes.
    ASSERT_EQ(::mkfifo((game_dir / "go").c_str(), 0600), 0);
    write_file(dir / "play.txt",
               "call game_is_running\ncall launch_game\nwait game-started\ncall game_is_running\n"
               "wait game-exited\ncall game_is_running\n");

    FILE* pipe = ::popen(
        (std::string(QLRUN_PATH) + " --timeout 60 --script " + (dir / "play.txt").string()).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> answers;
    std::vector<std::string> log_lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        // Drops the newline that fgets keeps.
        line.pop_back();
        // Lines starting with "[" are launcher log output; every other line is an answer to the
        // play script.
        if (line.starts_with("[")) {
            log_lines.push_back(line);
            continue;
        }
        answers.push_back(line);
        if (line == "ok true") {
            // The game waits for this line; it ends only once the runner saw it running.
            const int fd = ::open((game_dir / "go").c_str(), O_WRONLY | O_CLOEXEC); // NOLINT
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "go\n", 3), 3);
            ::close(fd);
        }
    }
    const int status = ::pclose(pipe);
    // The runner must exit normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(answers, (std::vector<std::string>{"ok false", "event game-started null", "ok null", "ok true",
                                                 "event game-exited 5", "ok false"}));
    const std::string script = (game_dir / "Quarvelin.sh").string();
    auto logged = [&](const std::string& tail) {
        for (const auto& l : log_lines) {
            if (l.ends_with(tail)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(logged("[app_lib::launcher][INFO] chmod +x " + script));
    EXPECT_TRUE(logged("[app_lib::launcher][INFO] Jeu lance: " + script));
    // 1280 is the raw wait status for exit code 5, which is 5 shifted left by 8 bits.
    EXPECT_TRUE(logged("[app_lib::launcher][INFO] Jeu termine: Ok(ExitStatus(unix_wait_status(1280)))"));
}

} // namespace
