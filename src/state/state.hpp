#pragma once

// The installation record (state.json): which release the game installation holds.

#include "errors/launcher_error.hpp"
#include "platform/runtime/runtime.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::state {

struct LocalState {
    std::optional<std::string> version;
    std::optional<std::string> installed_at;  // written by us as RFC 3339 UTC; any text is accepted
    std::map<std::string, std::string> files; // carried through unchanged

    bool operator==(const LocalState&) const = default;
};

// data_dir/state.json, or install_dir/state.json without a home folder (worked out at each call).
std::filesystem::path state_file_path();

// The record's file text: pretty JSON, keys in declaration order, no final line break.
std::string to_file_text(const LocalState& record);
// The record read from a file's bytes; any problem gives the default record.
LocalState from_file_bytes(std::string_view bytes);

// Never fails: a missing, unreadable or damaged file reads as the default record.
runtime::Task<LocalState> load();
// Creates the folder, then replaces the file atomically; IO with the system error's text on failure.
runtime::Task<Result<void>> save(LocalState record);
// Removes the file; the outcome is ignored.
runtime::Task<void> remove();

// "2025-03-01T08:15:02.123456789+00:00": fraction left out when zero, else 3, 6 or 9 digits.
std::string rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> when);
std::string now_rfc3339();

} // namespace app_lib::state
