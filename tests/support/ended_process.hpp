#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ql_test {

// The pid of a process that has ended and been reaped here, so that it names no live process (until the
// system hands the number out again, which a test's few moments make unlikely).
inline pid_t ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace ql_test
