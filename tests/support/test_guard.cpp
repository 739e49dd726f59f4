// Runs one test command so that nothing it starts outlives it, however the test ends.
//
//   ql-test-guard COMMAND [ARGS...]      exits with the command's status (128 + signal if signalled)
//
// ctest ends a test that runs too long by killing the one process it started, and Ctrl+C signals the
// terminal's process group: neither reaches a server a test put in the background, a process that
// left its group, or anything a killed process leaves orphaned. So the guard is two processes:
// - this one, which ctest may kill at any moment; it only forwards stop signals and passes on the
//   keeper's status;
// - a keeper child that the kernel signals when this one dies (parent-death signal). The keeper is a
//   child subreaper, so every orphan below it is re-parented to it instead of to init. When the
//   command ends, or a stop arrives, it ends every descendant it finds in /proc: SIGTERM, a short
//   grace period, then SIGKILL until none is left. It has a process group of its own, so that a
//   SIGKILL to ctest's whole group (`kill -9 -PGID`, a job runner stopping the job) ends this one
//   and leaves the keeper to clean up.
// The command runs in a process group of its own with a parent-death SIGKILL of its own, in case the
// keeper itself is killed.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for Xvfb, nginx or a window to end cleanly; a stop should not take longer.
constexpr auto GRACE = 3s;
// Past this, something cannot be killed (uninterruptible sleep): report it and give up.
constexpr auto GIVE_UP = 20s;

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (int s : STOP_SIGNALS) {
        sigaddset(&set, s);
    }
    return set;
}

void say(const std::string& text) {
    std::fprintf(stderr, "ql-test-guard: %s\n", text.c_str());
}

// A shell's view of how a process ended.
int exit_code(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    return 128 + (WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0);
}

struct ProcessInfo {
    pid_t parent = 0;
    std::string name;
};

// Every process's parent and name, from /proc/<pid>/stat ("pid (name) state ppid ...").
std::map<pid_t, ProcessInfo> process_table() {
    std::map<pid_t, ProcessInfo> table;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return table;
    }
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(file, stat);
        // The name may hold spaces and parentheses: the fields go on after the last ')'.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        if (rest >> state >> parent) {
            table[static_cast<pid_t>(pid)] = {static_cast<pid_t>(parent),
                                              stat.substr(open + 1, close - open - 1)};
        }
    }
    closedir(proc);
    return table;
}

std::vector<std::pair<pid_t, std::string>> descendants_of(pid_t root) {
    const auto table = process_table();
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, info] : table) {
        children.emplace(info.parent, pid);
    }
    std::vector<std::pair<pid_t, std::string>> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            found.emplace_back(it->second, table.at(it->second).name);
            todo.push_back(it->second);
        }
    }
    return found;
}

void reap_orphans() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Processes that are already on their way out (Xvfb after xvfb-run, a browser's helpers after the
// browser) get this long to go by themselves before they count as left behind.
constexpr auto SETTLE = 1s;

// Ends every process below this one. `announce` says why, when leftovers are worth a line.
void end_descendants(const char* announce) {
    auto left = descendants_of(getpid());
    for (const auto settle_end = Clock::now() + SETTLE; announce != nullptr && !left.empty();) {
        if (Clock::now() > settle_end) {
            break;
        }
        std::this_thread::sleep_for(20ms);
        reap_orphans();
        left = descendants_of(getpid());
    }
    if (left.empty()) {
        return;
    }
    if (announce != nullptr) {
        std::string names;
        for (const auto& [pid, name] : left) {
            names += " " + name + "[" + std::to_string(pid) + "]";
        }
        say(std::string(announce) + ", ending:" + names);
    }
    for (const auto& [pid, name] : left) {
        kill(pid, SIGTERM);
        kill(pid, SIGCONT); // a stopped process acts on SIGTERM only once it runs again
    }
    const auto start = Clock::now();
    for (;;) {
        reap_orphans();
        left = descendants_of(getpid());
        if (left.empty()) {
            return;
        }
        const auto waited = Clock::now() - start;
        if (waited > GIVE_UP) {
            say("processes that would not end: " + std::to_string(left.size()));
            return;
        }
        if (waited > GRACE) {
            for (const auto& [pid, name] : left) {
                kill(pid, SIGKILL);
            }
        }
        std::this_thread::sleep_for(20ms);
    }
}

[[noreturn]] void run_command(char** argv) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int s : STOP_SIGNALS) {
        signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv);
    std::fprintf(stderr, "ql-test-guard: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

[[noreturn]] void keep(pid_t guard, char** argv) {
    setpgid(0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const sigset_t signals = watched_signals();
    int stop = getppid() != guard ? SIGTERM : 0; // the guard died before the line above
    int status = 0;
    pid_t command = -1;
    if (stop == 0) {
        command = fork();
        if (command == 0) {
            run_command(argv);
        }
        if (command < 0) {
            say(std::string("fork: ") + std::strerror(errno));
            _exit(127);
        }
        setpgid(command, command);
    }
    while (stop == 0) {
        siginfo_t info{};
        const int received = sigwaitinfo(&signals, &info);
        if (received == SIGCHLD) {
            int wait_status = 0;
            pid_t pid = 0;
            bool command_ended = false;
            while ((pid = waitpid(-1, &wait_status, WNOHANG)) > 0) {
                if (pid == command) {
                    status = exit_code(wait_status);
                    command_ended = true;
                }
            }
            if (command_ended) {
                break;
            }
        } else if (received > 0) {
            stop = received;
        }
    }
    if (stop != 0) {
        end_descendants(nullptr);
        _exit(128 + stop);
    }
    end_descendants("the test left processes running");
    _exit(status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ql-test-guard COMMAND [ARGS...]\n");
        return 2;
    }
    // Without this, a ctest that is itself killed would leave the test running.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const sigset_t signals = watched_signals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const pid_t guard = getpid();
    const pid_t keeper = fork();
    if (keeper < 0) {
        say(std::string("fork: ") + std::strerror(errno));
        return 127;
    }
    if (keeper == 0) {
        keep(guard, argv + 1);
    }
    setpgid(keeper, keeper); // both sides, so no group signal sent after fork() reaches the keeper
    for (;;) {
        siginfo_t info{};
        const int received = sigwaitinfo(&signals, &info);
        if (received == SIGCHLD) {
            int wait_status = 0;
            if (waitpid(keeper, &wait_status, WNOHANG) == keeper) {
                return exit_code(wait_status);
            }
        } else if (received > 0) {
            kill(keeper, received);
        }
    }
}
