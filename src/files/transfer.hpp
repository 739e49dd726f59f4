#pragma once

// The one verified transfer below the game-file download and the launcher update: stream a body into a
// temporary file while hashing it, and answer whether the digest matched. Retrying, texts and what to
// do with a verified file stay with the callers.

#include "errors/launcher_error.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/cancel_token.hpp"
#include "platform/sys/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace app_lib::files {

// Files of at least this size take the gathered path (hashing and writing on a second thread, 256 KiB
// writes). Measured on 1 GiB and on 1,000 files of ~1 MiB (bench/README.md): below it a second thread
// and larger blocks cost memory and time for nothing.
inline constexpr std::uint64_t LARGE_FILE_THRESHOLD = 16ull << 20;
inline constexpr std::size_t GATHER_BLOCK = 256u << 10;
inline constexpr std::size_t GATHER_BLOCKS = 4;

// The threshold transfers use unless a request says otherwise; tools and tests lower it so that small
// files take the gathered path.
std::uint64_t large_file_threshold();
void override_large_file_threshold(std::uint64_t bytes);

struct TransferRequest {
    // Requested as given; a status outside 200-299 fails with NETWORK_STATUS naming this text.
    std::string url;
    // `temporary` is opened, checked and removed relative to this folder (a run's locked folder), never
    // through a link; AT_FDCWD for a path of its own.
    int folder = AT_FDCWD;
    std::filesystem::path temporary;
    // Lower-case hexadecimal SHA-256 of the whole file.
    std::string expected_sha256;
    // The file's size when known: decides the path, a body that would make the file longer stops the
    // transfer before a byte beyond it is written, and one that ends short of it never matches.
    std::optional<std::uint64_t> size{};
    // The most bytes the file may reach when its size is not known: a longer body stops the transfer
    // as one longer than `size` does.
    std::optional<std::uint64_t> limit{};
    // Bytes of `temporary` an earlier attempt left: hashed from one descriptor (the one handed to
    // transfer, else `temporary` opened once, never through a link), asked for with a Range header, and
    // the body written after them through the same descriptor. 0 starts afresh (the file is created, or
    // emptied, when the answer arrives).
    std::uint64_t resume_offset = 0;
    // Either set stops the transfer with CANCELLED before the next piece of the body (the user's request,
    // and a failure elsewhere that ends the whole download).
    runtime::CancelToken cancel{};
    runtime::CancelToken halt{};
    // Per-request settings of the client (a longer time limit); the transfer adds the Range itself.
    http::RequestOptions options{};
    // Have the system write the file to disk before answering.
    bool sync = false;
    // A fresh start creates `temporary` new (O_EXCL) instead of emptying what is at its name: for a
    // caller that has just removed that name in a folder others may add to.
    bool exclusive = false;
    std::optional<std::uint64_t> large_threshold{};
    // Told about every body byte once it reached the file (called from another thread on the gathered
    // path).
    std::function<void(std::uint64_t bytes)> on_written{};
    // How a temporary file that cannot be opened for writing is reported; IO by default.
    std::function<LauncherError(std::error_code)> open_error{};
};

struct TransferOutcome {
    // The digest of the temporary file's bytes (earlier ones included) equals the expected one, and the
    // file has its listed size.
    bool matched = false;
    // The body ran past `size` or `limit`; the transfer stopped there (never matched).
    bool overlong = false;
    // The body ended before the file reached `size` (never matched, whatever the digest says).
    bool short_body = false;
    std::uint64_t bytes = 0; // in the file at the end, earlier ones included
    std::string got;
};

// Blocking: run it on the blocking pool. The temporary file is opened once: `resumed` (read-write, a
// regular file) or the path when `resume_offset` is not 0, else when the answer arrives; its prefix is
// hashed and
// the body written through that one descriptor, so a file replaced underneath can never mix with it. A
// temporary path that no longer names the written file at the end fails with IO. On a mismatch (an
// overlong or short body included) the temporary file is removed; on every failure (cancel, network,
// status, write) it keeps the bytes that arrived, so a later attempt resumes from it.
Result<TransferOutcome> transfer(const http::Client& client, const TransferRequest& request,
                                 sys::UniqueFd resumed = sys::UniqueFd());

} // namespace app_lib::files
