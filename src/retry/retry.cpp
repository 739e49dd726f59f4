/*
 * Decides which launcher errors the shared retry loop may retry, and builds the log lines that
 * loop writes. Network failures are always retried, server statuses only in the 5xx range, and IO
 * errors only when their text names a transient cause. detail::grown computes each next pause
 * without overflowing.
 */
#include "retry/retry.hpp"

#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace app_lib::retry {

namespace {

// IO failures that a moment's wait may cure: a file briefly held by another process, or refused while
// another program has it open.
constexpr std::array<std::string_view, 4> TRANSIENT_IO_TEXTS = {
    "permission denied",
    "os error 13",
    "os error 32",
    "being used by another process",
};

bool transient_io(const std::string& text) {
    // Lower-cased first, so a text with "Permission Denied" still matches.
    const std::string lower = text::lower_ascii(text);
    return std::any_of(TRANSIENT_IO_TEXTS.begin(), TRANSIENT_IO_TEXTS.end(),
                       [&](std::string_view needle) { return lower.find(needle) != std::string::npos; });
}

} // namespace

bool is_retryable(const LauncherError& error) {
    switch (error.code) {
    case ErrorCode::NetworkTimeout:
    case ErrorCode::NetworkConnect:
    case ErrorCode::NetworkOther:
        return true;
    case ErrorCode::NetworkStatus:
        // 503 is retried, 404 is not.
        return error.status >= 500 && error.status <= 599;
    case ErrorCode::Io:
        return transient_io(error.text);
    default:
        return false;
    }
}

Narrator labelled(std::string label) {
    Narrator narrator;
    // The label is copied into each lambda, so the Narrator outlives the string passed in.
    narrator.retrying = [label](std::uint32_t attempt, std::uint32_t attempts, const LauncherError& error,
                                std::chrono::milliseconds pause) {
        log::warn(LOG_TARGET, "{}: attempt {}/{} failed ({}), retrying in {}ms", label, attempt, attempts,
                  errors::describe_error(error), pause.count());
    };
    narrator.succeeded = [label](std::uint32_t attempt) {
        log::info(LOG_TARGET, "{}: succeeded on attempt {}", label, attempt);
    };
    return narrator;
}

namespace detail {

std::chrono::milliseconds grown(std::chrono::milliseconds pause, std::uint32_t growth) {
    using Rep = std::chrono::milliseconds::rep;
    constexpr Rep LONGEST = std::numeric_limits<Rep>::max();
    // Saturates instead of overflowing: 1000ms with growth 2 gives 2000ms, any pause above
    // max/growth gives the largest value, and growth 0 gives zero.
    if (growth != 0 && pause.count() > LONGEST / static_cast<Rep>(growth)) {
        return std::chrono::milliseconds(LONGEST);
    }
    return pause * static_cast<Rep>(growth);
}

} // namespace detail
} // namespace app_lib::retry
