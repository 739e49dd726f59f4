#pragma once

// Temporary files named "<prefix><pid>-<number><suffix>" by the process that makes them, so that a later
// process can tell whose a leftover is and whether its maker has ended.

#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace app_lib::sys {

struct PidTag {
    pid_t pid = 0;
    std::uint64_t number = 0;
};

// The pid and number of `entry` when it is such a name, both written as fmt writes them (decimal, no
// sign, no leading zero) and the pid above 0 (kill() would name a process group); nullopt otherwise.
std::optional<PidTag> parse_pid_tagged(std::string_view entry, std::string_view prefix,
                                       std::string_view suffix);

// Whether the process still runs (a zombie counts, and so does one we may not signal).
bool process_runs(pid_t pid);

} // namespace app_lib::sys
