#pragma once

// Checks that keep the launcher from starting an update it cannot finish, and the file replacement
// that moves a refused target aside.

#include "manifest/manifest.hpp"
#include "platform/runtime/runtime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace app_lib::install_guard {

// File names of the running executables that lie inside `folder`, sorted, without duplicates.
// Blocks on /proc; never fails.
std::vector<std::string> find_processes_using(const std::filesystem::path& folder);
// The same over another /proc-like root (tests).
std::vector<std::string> find_processes_using_in(const std::filesystem::path& proc_root,
                                                 const std::filesystem::path& folder);
// The text a path is compared by: lossy UTF-8, a leading "\\?\" removed, trailing separators removed.
std::string normalised_path_text(const std::filesystem::path& path);

// The folders downloads of `entries` would write into, each replaced by its nearest existing folder.
std::vector<std::filesystem::path> target_directories(const std::vector<manifest::FileEntry>& entries);

// ".qvln-write-test-{pid}".
std::string write_test_name();
// The first folder that does not accept a new file, or none.
runtime::Task<std::optional<std::filesystem::path>>
check_writable(std::vector<std::filesystem::path> folders);

// "{name}.{nanoseconds}.old".
std::string moved_aside_name(const std::filesystem::path& target, std::uint64_t nanos_since_epoch);
// Nanoseconds since 1970-01-01T00:00:00 UTC; 0 before that instant.
std::uint64_t now_nanos();

// The file-system calls replace_file makes; tests substitute failures the system rarely gives.
struct FileOps {
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<bool(const std::filesystem::path&)> exists; // metadata readable, links followed
    std::function<void(const std::filesystem::path&)> remove;
};
FileOps system_file_ops();

// Renames `temporary` over `target`; when the system refuses, moves the target aside first.
// Answers the raw system error of the failing step (empty on success).
std::error_code replace_file_with(const FileOps& ops, const std::filesystem::path& temporary,
                                  const std::filesystem::path& target);
runtime::Task<std::error_code> replace_file(std::filesystem::path temporary, std::filesystem::path target);

} // namespace app_lib::install_guard
