#pragma once

// A stand-in launch script that writes down what the game would have received.

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace ql_test {

// Records its working folder, arguments, environment and open descriptors beside itself,
// then waits for a line on the "go" pipe when one exists; the test appends how the game ends.
inline const char* const RECORDER = R"(#!/bin/sh
here=${0%/*}
pwd > "$here/cwd"
for arg in "$@"; do printf '%s\0' "$arg"; done > "$here/args"
cat /proc/$$/environ > "$here/env"
for fd in /proc/$$/fd/*; do readlink "$fd"; done > "$here/fds"
if [ -p "$here/go" ]; then read line < "$here/go"; fi
)";

// Started directly as the game, the interpreter itself reads its own signal state (a shell would
// block signals around its own forks) and writes it to "signals" in its working folder.
inline const char* const SIGNAL_RECORDER = R"(#!/usr/bin/awk -f
BEGIN {
    while ((getline line < "/proc/self/status") > 0) if (line ~ /^Sig(Blk|Ign):/) print line > "signals"
    close("signals")
    exit 0
}
)";

inline std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

// Lets a game still waiting on `pipe` end (a failed test must not leave it behind); no-op otherwise.
inline void release_waiting_game(const std::filesystem::path& pipe) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // NOLINT
    if (fd >= 0) {
        (void)::write(fd, "go\n", 3);
        ::close(fd);
    }
}

} // namespace ql_test
