#include "launcher/game_watcher.hpp"
#include "platform/log/log.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

using namespace app_lib;

TEST(GameWatcher, DiagnosticFormsAndPayloads) {
    EXPECT_EQ(launcher::describe_outcome(0), "Ok(ExitStatus(unix_wait_status(0)))");
    EXPECT_EQ(launcher::describe_outcome(256), "Ok(ExitStatus(unix_wait_status(256)))");
    EXPECT_EQ(launcher::describe_outcome(std::unexpected(ECHILD)), "Err(No child processes (os error 10))");
    EXPECT_EQ(launcher::exit_payload(0), "0");
    EXPECT_EQ(launcher::exit_payload(256), "1");
    EXPECT_EQ(launcher::exit_payload(9), "null");
    EXPECT_EQ(launcher::exit_payload(0x80 | 6), "null"); // core dumped
    EXPECT_EQ(launcher::exit_payload(std::unexpected(ECHILD)), "null");
}

TEST(GameWatcher, FailedWaitClearsTheFlagAndReportsNull) {
    // A child that somebody else already reaped: no pidfd any more, and the wait itself fails.
    pid_t pid = 0;
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    char* envp[] = {nullptr};
    ASSERT_EQ(::posix_spawn(&pid, arg0, nullptr, nullptr, argv, envp), 0);
    int status = 0;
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

} // namespace
