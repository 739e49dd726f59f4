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
#include <unistd.h>

namespace app_lib::files {

namespace {

std::atomic<std::uint64_t> g_threshold{LARGE_FILE_THRESHOLD};

bool takes_gathered_path(const TransferRequest& request) {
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

Result<TransferOutcome> transfer(const http::Client& client, const TransferRequest& request) {
    sys::Sha256 digest;
    if (request.resume_offset != 0) {
        if (auto hashed = feed_file(request.temporary, digest); !hashed) {
            return Unexpected(hashed.error());
        }
    }
    http::RequestOptions options = request.options;
    options.range_from.reset();
    if (request.resume_offset != 0) {
        options.range_from = request.resume_offset;
    }

    sys::UniqueFd out;
    std::unique_ptr<BodySink> sink;
    std::optional<LauncherError> stopped;
    std::uint64_t in_file = request.resume_offset;
    bool overlong = false;
    auto open_temporary = [&]() -> bool {
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (request.resume_offset != 0 ? O_APPEND : O_TRUNC);
        out.reset(::open(request.temporary.c_str(), flags, 0666));
        if (!out.valid()) {
            const std::error_code ec(errno, std::system_category());
            stopped = request.open_error ? request.open_error(ec) : errors::from_io(ec);
            return false;
        }
        sink = takes_gathered_path(request)
                   ? gathered_sink(out.get(), digest, request.on_written, GATHER_BLOCK, GATHER_BLOCKS)
                   : direct_sink(out.get(), digest, request.on_written);
        return true;
    };
    auto on_status = [&](std::uint16_t status) {
        if (status < 200 || status > 299) {
            stopped = LauncherError::network_status(status, request.url);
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
        if (request.size && bytes.size() > *request.size - std::min(*request.size, in_file)) {
            overlong = true;
            return false;
        }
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
        out.reset();
        ::unlink(request.temporary.c_str());
        return TransferOutcome{.matched = false, .overlong = true, .got = digest.hex()};
    }
    if (stopped) {
        return Unexpected(std::move(*stopped));
    }
    if (!streamed) {
        return Unexpected(errors::from_client_error(streamed.error()));
    }
    if (!out.valid() && !open_temporary()) {
        return Unexpected(std::move(*stopped));
    }
    if (request.sync && ::fsync(out.get()) != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    if (int err = out.close(); err != 0) {
        return Unexpected(errors::from_errno(err));
    }
    TransferOutcome outcome;
    outcome.got = digest.hex();
    outcome.matched = outcome.got == request.expected_sha256;
    if (!outcome.matched) {
        ::unlink(request.temporary.c_str());
    }
    return outcome;
}

} // namespace app_lib::files
