#pragma once

// The retry loop for requests to the download server: up to three attempts with pauses of 1 s and 2 s,
// only for failures that another attempt may cure. Whether an error is worth retrying is the error's
// business (`is_retryable`), never the caller's.

#include "errors/launcher_error.hpp"
#include "platform/runtime/runtime.hpp"

#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace app_lib::retry {

inline constexpr int MAX_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds FIRST_PAUSE{1000};
inline constexpr std::string_view LOG_TARGET = "app_lib::retry";

// Time-outs, refused connections, other network failures, server errors (5xx), and IO errors that name a
// permission problem or a file held by another process.
bool is_retryable(const LauncherError& error);

namespace detail {
void log_failed_attempt(const std::string& label, int attempt, const LauncherError& error,
                        std::chrono::milliseconds pause);
void log_success(const std::string& label, int attempt);
} // namespace detail

// Runs `operation` (a callable answering runtime::Task<Result<T>>, one complete attempt per call) until
// it succeeds, fails with an error that is not retryable, or has failed MAX_ATTEMPTS times; answers the
// first value or the last error. Pauses suspend the task, not a thread.
template <class Operation>
requires std::invocable<Operation&>
auto with_retry(std::string label, Operation operation)
    -> runtime::Task<typename std::invoke_result_t<Operation&>::value_type> {
    using R = typename std::invoke_result_t<Operation&>::value_type;
    static_assert(std::is_same_v<typename R::error_type, LauncherError>,
                  "the operation must answer Result<T>");

    auto pause = FIRST_PAUSE;
    std::optional<LauncherError> last_error;
    for (int attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
        R result = co_await operation();
        if (result.has_value()) {
            if (attempt >= 2) {
                detail::log_success(label, attempt);
            }
            co_return result;
        }
        if (!is_retryable(result.error())) {
            co_return result;
        }
        last_error = std::move(result.error());
        if (attempt < MAX_ATTEMPTS) {
            detail::log_failed_attempt(label, attempt, *last_error, pause);
            co_await runtime::sleep_for(pause);
            pause *= 2;
        }
    }
    // Unreachable while MAX_ATTEMPTS > 0: every way out of the loop without a value keeps an error.
    co_return Unexpected(last_error ? std::move(*last_error)
                                    : LauncherError::network_other("retry exhausted"));
}

} // namespace app_lib::retry

namespace app_lib {
using retry::with_retry;
} // namespace app_lib
