/*
 * Tests the game watcher's helpers. It checks how a wait outcome, either a raw wait status or an
 * errno, is rendered and turned into an exit code. It checks that game_watcher still reports a
 * wait that fails. It also checks that poll_for_exit waits without starting a thread of its own.
 */
#include "launcher/game_watcher.hpp"
#include "platform/log/log.hpp"
#include "support/fake_shell.hpp"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace app_lib;

TEST(GameWatcher, DiagnosticFormsAndPayloads) {
    EXPECT_EQ(launcher::describe_outcome(0), "Ok(ExitStatus(unix_wait_status(0)))");
    EXPECT_EQ(launcher::describe_outcome(256), "Ok(ExitStatus(unix_wait_status(256)))");
    EXPECT_EQ(launcher::describe_outcome(std::unexpected(ECHILD)), "Err(No child processes (os error 10))");
    // Statuses use the POSIX wait encoding: 256 is a normal exit with code 1 (256 >> 8), 9 means
    // killed by signal 9 and gives no code, and 0x80 adds the core-dump flag to signal 6.
    EXPECT_EQ(launcher::exit_code(0), 0);
    EXPECT_EQ(launcher::exit_code(256), 1);
    EXPECT_EQ(launcher::exit_code(9), std::nullopt);
    EXPECT_EQ(launcher::exit_code(0x80 | 6), std::nullopt); // core dumped
    EXPECT_EQ(launcher::exit_code(std::unexpected(ECHILD)), std::nullopt);
}

TEST(GameWatcher, FailedWaitClearsTheFlagAndReportsNull) {
    // A child that somebody else already reaped: no pidfd any more, and the wait itself fails.
    pid_t pid = 0;
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    char* envp[] = {nullptr};
    ASSERT_EQ(::posix_spawn(&pid, arg0, nullptr, nullptr, argv, envp), 0);
    int status = 0;
    // Reaping here makes the watcher's own wait fail with ECHILD. It must still clear the running
    // flag and emit game-exited with a null payload.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    ql_test::RecordingEmitter emitter;
    auto running = std::make_shared<std::atomic<bool>>(true);
    log::Capture capture;
    runtime::block_on(launcher::game_watcher(pid, emitter, running));
    EXPECT_FALSE(running->load());
    EXPECT_EQ(emitter.events(), (std::vector<std::pair<std::string, std::string>>{{"game-exited", "null"}}));
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{
                  "[app_lib::launcher][INFO] Jeu termine: Err(No child processes (os error 10))"});
}

std::size_t thread_count() {
    std::size_t n = 0;
    // Each entry of /proc/self/task is one thread of this process.
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

TEST(GameWatcher, WithoutAPidfdNoThreadOfItsOwnWaits) {
    // A child that runs until its standard input closes.
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    // The child must not hold the write end itself, or its read would never see end of file.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    pid_t pid = 0;
    char arg0[] = "/bin/sh";
    char arg1[] = "-c";
    char arg2[] = "read line; exit 3";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    char* envp[] = {nullptr};
    ASSERT_EQ(::posix_spawn(&pid, arg0, &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);

    (void)runtime::workers();
    // workers() was called first so the pool's threads already exist and are not counted as new.
    const std::size_t before = thread_count();
    auto outcome = asio::co_spawn(runtime::workers(), launcher::poll_for_exit(pid), asio::use_future);
    EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(250)), std::future_status::timeout);
    EXPECT_EQ(thread_count(), before) << "a thread was started to wait for the game";
    ::close(input[1]);
    // Closing the write end ends the child's read, so it exits with 3.
    EXPECT_EQ(launcher::exit_code(outcome.get()), 3);
    // The first poll reaped the pid, so a second one fails with ECHILD.
    EXPECT_EQ(launcher::describe_outcome(runtime::block_on(launcher::poll_for_exit(pid))),
              "Err(No child processes (os error 10))");
}

} // namespace
