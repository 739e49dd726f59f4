#pragma once

// File-mode tests must not run with root's powers: a forked child drops to "nobody" first.

#include <grp.h>
#include <unistd.h>

namespace ql_test {

// In a child process only. Without root this changes nothing: the modes already apply.
inline void drop_root() {
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(3);
        }
    }
}

} // namespace ql_test
