/*
 * Streams an HTTP body into a temporary file while hashing it, and can resume after a prefix an
 * earlier attempt left. On a resume, that prefix is hashed from the one descriptor before the
 * request goes out. The status callback then opens or truncates the file and picks a direct or
 * gathered sink by comparing the size with the threshold. The data callback checks cancellation
 * and the size cap before handing bytes to the sink. After the stream ends, the sink is drained
 * and the result is decided in order: write error, overlong body, stop reason, network error,
 * fsync, a check that the path still names the written file, then the digest comparison.
 */
#include "files/transfer.hpp"

#include "errors/client_error.hpp"
#include "files/body_sink.hpp"
#include "files/digest.hpp"
#include "platform/sys/sha256.hpp"
#include "platform/sys/unique_fd.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::files {

namespace {

// Atomic, so a tool or test can override the threshold while transfers read it from other threads.
std::atomic<std::uint64_t> g_threshold{LARGE_FILE_THRESHOLD};

bool takes_gathered_path(const TransferRequest& request) {
    // The request's own threshold wins. With the default 16 MiB, a 20 MiB file goes gathered and a
    // 1 MiB file goes direct; an unknown size never goes gathered.
    const std::uint64_t threshold = request.large_threshold.value_or(large_file_threshold());
    return request.size.has_value() && *request.size >= threshold;
}

} // namespace

std::uint64_t large_file_threshold() {
    return g_threshold.load();
}

void override_large_file_threshold(std::uint64_t bytes) {
    g_threshold.store(bytes);
}

Result<TransferOutcome> transfer(const http::Client& client, const TransferRequest& request,
                                 sys::UniqueFd resumed) {
    sys::Sha256 digest;
    sys::UniqueFd out;
    if (request.resume_offset != 0) {
        if (!resumed.valid()) {
            auto opened = open_regular(request.temporary,
                                       {.folder = request.folder, .follow_links = false, .writable = true});
            if (!opened) {
                return Unexpected(opened.error());
            }
            resumed = std::move(*opened);
        }
        // The digest must start with the bytes already in the file, so that the final hash covers
        // the whole file.
        if (auto hashed = feed_prefix(resumed.get(), request.resume_offset, digest); !hashed) {
            return Unexpected(hashed.error());
        }
        // From here `out` holds the resumed descriptor, so `open_temporary` truncates it instead
        // of opening the path again.
        out = std::move(resumed);
    }
    http::RequestOptions options = request.options;
    // A Range in the caller's options is discarded; only a resume sets one.
    options.range_from.reset();
    if (request.resume_offset != 0) {
        options.range_from = request.resume_offset;
    }
    // No byte beyond this reaches the file.
    std::optional<std::uint64_t> most = request.size;
    if (request.limit) {
        // The tighter bound wins: size 100 with limit 80 gives 80, and an unknown size with limit
        // 80 also gives 80.
        most = std::min(most.value_or(*request.limit), *request.limit);
    }

    std::unique_ptr<BodySink> sink;
    std::optional<LauncherError> stopped;
    std::uint64_t in_file = request.resume_offset;
    bool overlong = false;
    auto open_temporary = [&]() -> bool {
        if (out.valid()) {
            // The body goes right after the hashed prefix, whatever else the file has come to hold.
            if (::ftruncate(out.get(), static_cast<off_t>(request.resume_offset)) != 0 ||
                ::lseek(out.get(), static_cast<off_t>(request.resume_offset), SEEK_SET) < 0) {
                stopped = errors::from_errno(errno);
                return false;
            }
        } else {
            // With `exclusive`, an existing name makes the open fail instead of being emptied.
            const int fresh = request.exclusive ? O_EXCL : O_TRUNC;
            out.reset(::openat(request.folder, request.temporary.c_str(),
                               O_WRONLY | O_CREAT | fresh | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!out.valid()) {
                const std::error_code ec(errno, std::system_category());
                // The caller may map the open failure to its own error; otherwise it becomes an IO
                // error.
                stopped = request.open_error ? request.open_error(ec) : errors::from_io(ec);
                return false;
            }
        }
        sink = takes_gathered_path(request)
                   ? gathered_sink(out.get(), digest, request.on_written, GATHER_BLOCK, GATHER_BLOCKS)
                   : direct_sink(out.get(), digest, request.on_written);
        return true;
    };
    auto on_status = [&](std::uint16_t status) {
        // A status outside the accepted range sets `stopped` and returns false, which ends the
        // stream before the file is opened or touched.
        if (auto refused = http::error_for_status(http::Response{status, {}}, request.url)) {
            stopped = errors::from_client_error(std::move(*refused));
            return false;
        }
        return open_temporary();
    };
    auto on_data = [&](std::span<const char> bytes) {
        if (runtime::cancel_requested(request.cancel) || runtime::cancel_requested(request.halt)) {
            stopped = LauncherError::cancelled();
            return false;
        }
        // A body longer than the listed size is not this file: stop before a byte beyond it is written.
        if (most && bytes.size() > *most - std::min(*most, in_file)) {
            overlong = true;
            return false;
        }
        // `in_file` counts the piece before the sink takes it; a sink that fails reports its errno
        // at the drain.
        in_file += bytes.size();
        // A failed write shows at the drain below, with its error.
        return sink->accept(bytes);
    };
    auto streamed = client.stream(request.url, options, on_status, on_data);
    // Whatever ended the body, what was accepted goes to the file: a later attempt resumes from it.
    const int write_error = sink ? sink->drain() : 0;
    if (write_error != 0) {
        return Unexpected(errors::from_errno(write_error));
    }
    if (overlong) {
        // The descriptor is closed before the name is unlinked. The outcome still reports the
        // digest and count of the bytes that were accepted.
        out.reset();
        ::unlinkat(request.folder, request.temporary.c_str(), 0);
        return TransferOutcome{.matched = false, .overlong = true, .bytes = in_file, .got = digest.hex()};
    }
    if (stopped) {
        return Unexpected(std::move(*stopped));
    }
    if (!streamed) {
        return Unexpected(errors::from_client_error(streamed.error()));
    }
    // A success that never reached `on_status` still gets the file opened here, so an empty body
    // yields an empty temporary file. When that open fails, `open_temporary` has set `stopped`.
    if (!sink && !open_temporary()) {
        return Unexpected(std::move(*stopped));
    }
    if (request.sync && ::fsync(out.get()) != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    // Whoever removed or replaced the temporary file meanwhile, the file written is not at its path:
    // neither installing nor removing that path would concern the bytes just verified.
    struct stat written {};
    struct stat named {};
    if (::fstat(out.get(), &written) != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    if (::fstatat(request.folder, request.temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    // Matching device and inode prove that the path still names the file descriptor `out` wrote
    // to. Anything else fails with ESTALE.
    if (named.st_dev != written.st_dev || named.st_ino != written.st_ino) {
        return Unexpected(errors::from_errno(ESTALE));
    }
    if (int err = out.close(); err != 0) {
        return Unexpected(errors::from_errno(err));
    }
    TransferOutcome outcome;
    outcome.got = digest.hex();
    outcome.bytes = in_file;
    // A known size that was not reached makes the body short, and a short body is never matched
    // even if the digest agrees.
    outcome.short_body = request.size && in_file != *request.size;
    outcome.matched = !outcome.short_body && outcome.got == request.expected_sha256;
    // Only a mismatch removes the file; every earlier failure returned before this point and kept
    // the bytes for a resume.
    if (!outcome.matched) {
        ::unlinkat(request.folder, request.temporary.c_str(), 0);
    }
    return outcome;
}

} // namespace app_lib::files
