// The guard's promise: however a test run ends, nothing the test started is left running.

#include "support/temp_dir.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set-up on a busy machine, and the guard's own give-up time (20 s) with room to spare: a wait that
// reaches this failed, it did not just run slowly.
constexpr auto PATIENCE = 60s;

// A process is known by its pid and start time, so a reused pid never passes for it.
struct ProcessId {
    pid_t pid = 0;
    unsigned long long start = 0;
};

// Start time and state from /proc/<pid>/stat; nothing if the pid is not there.
bool read_stat(pid_t pid, unsigned long long& start, char& state) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) {
        return false;
    }
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    rest >> state;
    std::string field;
    for (int index = 4; index < 22 && rest >> field; ++index) {
    }
    return static_cast<bool>(rest >> start);
}

// A zombie has ended; only its parent has not looked yet.
bool running(const ProcessId& process) {
    unsigned long long start = 0;
    char state = 0;
    return read_stat(process.pid, start, state) && start == process.start && state != 'Z';
}

void reap_what_ended() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// With the test as child subreaper, every orphan of the run is re-parented to it: once it has no
// child left, nothing of the run is left anywhere.
bool every_child_gone() {
    reap_what_ended();
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

enum class Ending {
    CommandEnds,     // the command exits and leaves a background process behind
    GuardKilled,     // ctest's time limit: SIGKILL to the one process it started
    GroupKilled,     // a job runner or `kill -9 -PGID`: SIGKILL to ctest's whole process group
    GroupInterrupted // Ctrl+C in the terminal: SIGINT to the foreground process group
};

struct Case {
    const char* name;
    Ending ending;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class TestGuardEnding : public ::testing::TestWithParam<Case> {};

TEST_P(TestGuardEnding, LeavesNothingTheCommandStartedRunning) {
    const Ending ending = GetParam().ending;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ql_test::TempDir dir;
    const auto pid_file = dir / "server.pid";
    // A long-running background process, as a server a test starts would be.
    std::string script = "sleep 3600 & echo $! >\"$0.new\" && mv \"$0.new\" \"$0\"";
    if (ending != Ending::CommandEnds) {
        script += " && wait";
    }

    // The guard runs in a process group of its own, as under ctest, so the group can be signalled.
    const pid_t guard = fork();
    ASSERT_GE(guard, 0);
    if (guard == 0) {
        setpgid(0, 0);
        execl(QL_TEST_GUARD_PATH, QL_TEST_GUARD_PATH, "sh", "-c", script.c_str(), pid_file.c_str(), nullptr);
        _exit(127);
    }
    setpgid(guard, guard);

    ProcessId server;
    struct EndAnyway {
        pid_t guard;
        ProcessId& server;
        ~EndAnyway() {
            if (running(server)) {
                kill(server.pid, SIGKILL);
            }
            kill(guard, SIGKILL);
            const auto deadline = Clock::now() + PATIENCE;
            while (!every_child_gone() && Clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
        }
    } end_anyway{guard, server};

    for (const auto deadline = Clock::now() + PATIENCE; !std::filesystem::exists(pid_file);) {
        ASSERT_LT(Clock::now(), deadline) << "the command did not start its background process";
        std::this_thread::sleep_for(10ms);
    }
    server.pid = std::stoi(ql_test::read_file(pid_file));
    char state = 0;
    ASSERT_TRUE(read_stat(server.pid, server.start, state)) << "the background process ended by itself";

    switch (ending) {
    case Ending::CommandEnds:
        break;
    case Ending::GuardKilled:
        kill(guard, SIGKILL);
        break;
    case Ending::GroupKilled:
        kill(-guard, SIGKILL);
        break;
    case Ending::GroupInterrupted:
        kill(-guard, SIGINT);
        break;
    }
    int status = 0;
    ASSERT_EQ(waitpid(guard, &status, 0), guard);
    switch (ending) {
    case Ending::CommandEnds:
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        break;
    case Ending::GuardKilled:
    case Ending::GroupKilled:
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        break;
    case Ending::GroupInterrupted:
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << "status " << status;
        break;
    }

    const auto deadline = Clock::now() + PATIENCE;
    while (!every_child_gone() && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(running(server)) << "the command's background process outlived the guard";
    EXPECT_TRUE(every_child_gone()) << "a process of the run (the guard's keeper?) is still there";
}

INSTANTIATE_TEST_SUITE_P(Endings, TestGuardEnding,
                         ::testing::Values(Case{"CommandEnds", Ending::CommandEnds},
                                           Case{"GuardKilled", Ending::GuardKilled},
                                           Case{"GroupKilled", Ending::GroupKilled},
                                           Case{"GroupInterrupted", Ending::GroupInterrupted}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
