#pragma once

#include "platform/runtime/runtime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace app_lib::files {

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
// The calls on the file names of the paths they are given, inside the open `folder`: the paths' folders
// are for the log only, so a folder renamed or swapped meanwhile changes nothing.
FileOps folder_file_ops(int folder);

// Renames `temporary` over `target`; when the system refuses, moves the target aside first.
// Answers the raw system error of the failing step (empty on success).
std::error_code replace_file_with(const FileOps& ops, const std::filesystem::path& temporary,
                                  const std::filesystem::path& target);
// The same with folder_file_ops: both files lie in the open `folder`.
runtime::Task<std::error_code> replace_file(int folder, std::filesystem::path temporary,
                                            std::filesystem::path target);

} // namespace app_lib::files
