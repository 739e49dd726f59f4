#pragma once

// A program (qlrun) started with its standard output in a file; killed at the end of the test unless it
// ended before.

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace ql_test {

class ChildRunner {
  public:
    ChildRunner(const std::vector<std::string>& args, const std::filesystem::path& output) {
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildRunner() {
        if (m_pid > 0) {
            kill_now();
        }
    }
    ChildRunner(const ChildRunner&) = delete;
    ChildRunner& operator=(const ChildRunner&) = delete;

    void kill_now() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // The exit status, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Whether it ended, without waiting; `status` as wait() answers it.
    bool ended(int& status) {
        if (m_pid <= 0) {
            return true;
        }
        int raw = 0;
        if (::waitpid(m_pid, &raw, WNOHANG) != m_pid) {
            return false;
        }
        m_pid = -1;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return true;
    }

  private:
    pid_t m_pid = -1;
};

} // namespace ql_test
