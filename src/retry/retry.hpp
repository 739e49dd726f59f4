#pragma once

// One retry loop for every operation that talks to the download server. What differs between
// operations is a policy (how many attempts, the first pause, its growth, which errors are worth
// another attempt) and the words the loop writes; the loop itself is written once. Whether an error is
// worth retrying is the error's business, never the call site's.

#include "errors/launcher_error.hpp"
#include "platform/runtime/runtime.hpp"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace app_lib::retry {

struct Policy {
    std::uint32_t attempts = 3;
    std::chrono::milliseconds first_pause{1000};
    // Each pause is this many times the one before (saturating).
    std::uint32_t growth = 2;
    bool (*retryable)(const LauncherError&) = nullptr;
};

// What the loop says while it works; either may be empty.
struct Narrator {
    // A retryable failure of `attempt` (not the last): the loop pauses `pause` next.
    std::function<void(std::uint32_t attempt, std::uint32_t attempts, const LauncherError& error,
                       std::chrono::milliseconds pause)>
        retrying;
    // Success on `attempt` >= 2.
    std::function<void(std::uint32_t attempt)> succeeded;
};

inline constexpr int MAX_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds FIRST_PAUSE{1000};
inline constexpr std::string_view LOG_TARGET = "app_lib::retry";

// Time-outs, refused connections, other network failures, server errors (5xx), and IO errors that name a
// permission problem or a file held by another process.
bool is_retryable(const LauncherError& error);

// Requests to the download server (release documents, the launcher update and its download).
inline constexpr Policy REQUEST_POLICY{MAX_ATTEMPTS, FIRST_PAUSE, 2, &is_retryable};

// The request loop's lines under `label`, target app_lib::retry.
Narrator labelled(std::string label);

namespace detail {
std::chrono::milliseconds grown(std::chrono::milliseconds pause, std::uint32_t growth);
} // namespace detail

// Runs `operation` (a callable answering runtime::Task<Result<T>>, one complete attempt per call) until
// it succeeds, fails with an error the policy does not retry, or has failed `policy.attempts` times;
// answers the first value or the last error. Pauses suspend the task, not a thread.
template <class Operation>
requires std::invocable<Operation&>
auto run(Policy policy, Narrator narrator, Operation operation)
    -> runtime::Task<typename std::invoke_result_t<Operation&>::value_type> {
    using R = typename std::invoke_result_t<Operation&>::value_type;
    static_assert(std::is_same_v<typename R::error_type, LauncherError>,
                  "the operation must answer Result<T>");

    auto pause = policy.first_pause;
    std::optional<LauncherError> last_error;
    for (std::uint32_t attempt = 1; attempt <= policy.attempts; ++attempt) {
        R result = co_await operation();
        if (result.has_value()) {
            if (attempt >= 2 && narrator.succeeded) {
                narrator.succeeded(attempt);
            }
            co_return result;
        }
        if (policy.retryable == nullptr || !policy.retryable(result.error())) {
            co_return result;
        }
        last_error = std::move(result.error());
        if (attempt < policy.attempts) {
            if (narrator.retrying) {
                narrator.retrying(attempt, policy.attempts, *last_error, pause);
            }
            co_await runtime::sleep_for(pause);
            pause = detail::grown(pause, policy.growth);
        }
    }
    // Reached only with no attempt at all: every other way out without a value keeps an error.
    co_return Unexpected(last_error ? std::move(*last_error)
                                    : LauncherError::network_other("retry exhausted"));
}

// The request policy with its lines under `label`.
template <class Operation>
requires std::invocable<Operation&>
auto with_retry(std::string label, Operation operation)
    -> runtime::Task<typename std::invoke_result_t<Operation&>::value_type> {
    auto narrator = labelled(std::move(label));
    // A named task, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
    auto task = run(REQUEST_POLICY, std::move(narrator), std::move(operation));
    co_return co_await std::move(task);
}

} // namespace app_lib::retry

namespace app_lib {
using retry::with_retry;
} // namespace app_lib
