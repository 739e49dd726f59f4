/*
 * Checks app_lib::retry's error classification and its attempt loop. is_retryable is fed a table
 * of errors and decides each from the error alone. with_retry is driven by scripted operations
 * that answer from a list, with sleeping replaced by a hook that records pauses and a log capture
 * that collects lines. The cases pin down at most three attempts, pauses of 1000 ms and then 2000
 * ms, a warning for each failure that is retried, and an info line only when a retry later
 * succeeds. A final test checks that every attempt calls the operation anew.
 */
#include "errors/launcher_error.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "retry/retry.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace qlog = app_lib::log;
namespace runtime = app_lib::runtime;
using app_lib::LauncherError;
using app_lib::Result;
using app_lib::Unexpected;

namespace {

// Wraps an error as a failed Result<int>, so scripted attempts can mix failures with plain values.
Result<int> fail(LauncherError e) {
    return Unexpected(std::move(e));
}

// ---------------------------------------------------------------------------------------------------------
// is_retryable

struct RetryableCase {
    LauncherError error;
    bool retryable;
};

// Timeouts, connect errors, other network errors and statuses from 500 to 599 are retried. TLS
// errors, 4xx and 600 are not. An IO error is retried when its text mentions "permission denied",
// "os error 13", "os error 32" or a file "being used by another process", in any letter case.
// Other IO texts and every other kind of error are not.
const RetryableCase RETRYABLE_CASES[] = {
    {LauncherError::network_timeout(), true},
    {LauncherError::network_connect("connection refused"), true},
    {LauncherError::network_other("connection reset"), true},
    {LauncherError::network_tls("certificate verify failed"), false},
    {LauncherError::network_status(500, "u"), true},
    {LauncherError::network_status(503, "u"), true},
    {LauncherError::network_status(599, "u"), true},
    {LauncherError::network_status(499, "u"), false},
    {LauncherError::network_status(404, "u"), false},
    {LauncherError::network_status(403, "u"), false},
    {LauncherError::network_status(600, "u"), false},
    {LauncherError::io("Permission denied (os error 13)"), true},
    {LauncherError::io("PERMISSION DENIED"), true},
    {LauncherError::io("access refused (OS Error 13)"), true},
    {LauncherError::io("sharing violation (Os ErRoR 32)"), true},
    {LauncherError::io("The file is Being Used By Another Process"), true},
    {LauncherError::io("No such file or directory (os error 2)"), false},
    {LauncherError::io("No space left on device (os error 28)"), false},
    {LauncherError::json("expected value at line 1 column 1"), false},
    {LauncherError::hash_mismatch("a", "b", "c"), false},
    {LauncherError::cancelled(), false},
    {LauncherError::access_denied("/g"), false},
    {LauncherError::other("permission denied"), false}, // only IO texts are read
};

// Each case prints the described error when it fails, so the table row is easy to find.
TEST(IsRetryableTest, DecidesFromTheErrorAlone) {
    for (const auto& c : RETRYABLE_CASES) {
        EXPECT_EQ(app_lib::retry::is_retryable(c.error), c.retryable)
            << app_lib::errors::describe_error(c.error);
    }
}

// ---------------------------------------------------------------------------------------------------------
// with_retry

struct SequenceCase {
    const char* name;
    std::vector<Result<int>> attempts; // what each call of the operation answers, in order
    // The Result with_retry must return after the attempts run.
    Result<int> answer;
    // The number of times the operation must be called. Entries in attempts past this count must
    // stay unused.
    int calls;
    std::vector<long> pauses_ms;
    // The exact log lines expected, in order.
    std::vector<std::string> lines;
};

// The label passed to with_retry appears right after the logger tag in every line.
const std::string WARN = "[app_lib::retry][WARN] fetch version.txt: ";
const std::string INFO = "[app_lib::retry][INFO] fetch version.txt: ";

std::vector<SequenceCase> sequence_cases() {
    // Gives each 503 its own URL, so the tests can show which attempt's error is reported.
    const auto s503 = [](const char* url) { return LauncherError::network_status(503, url); };
    return {
        {"success at once", {7}, 7, 1, {}, {}},
        {"timeout then success",
         {fail(LauncherError::network_timeout()), 7},
         7,
         2,
         {1000},
         {WARN + "attempt 1/3 failed (Network timeout), retrying in 1000ms",
          INFO + "succeeded on attempt 2"}},
        {"three server errors",
         {fail(s503("u1")), fail(s503("u2")), fail(s503("u3")), 7},
         fail(s503("u3")),
         3,
         {1000, 2000},
         {WARN + "attempt 1/3 failed (HTTP 503 for u1), retrying in 1000ms",
          WARN + "attempt 2/3 failed (HTTP 503 for u2), retrying in 2000ms"}},
        {"success on the last attempt",
         {fail(LauncherError::network_connect("refused")), fail(LauncherError::network_other("reset")), 9},
         9,
         3,
         {1000, 2000},
         {WARN + "attempt 1/3 failed (DNS/connection error: refused), retrying in 1000ms",
          WARN + "attempt 2/3 failed (Network error: reset), retrying in 2000ms",
          INFO + "succeeded on attempt 3"}},
        {"404",
         {fail(LauncherError::network_status(404, "u")), 7},
         fail(LauncherError::network_status(404, "u")),
         1,
         {},
         {}},
        {"403",
         {fail(LauncherError::network_status(403, "u")), 7},
         fail(LauncherError::network_status(403, "u")),
         1,
         {},
         {}},
        {"TLS",
         {fail(LauncherError::network_tls("bad")), 7},
         fail(LauncherError::network_tls("bad")),
         1,
         {},
         {}},
        {"JSON", {fail(LauncherError::json("x")), 7}, fail(LauncherError::json("x")), 1, {}, {}},
        {"retried IO",
         {fail(LauncherError::io("Permission denied (os error 13)")), 7},
         7,
         2,
         {1000},
         {WARN + "attempt 1/3 failed (IO error: Permission denied (os error 13)), retrying in 1000ms",
          INFO + "succeeded on attempt 2"}},
        {"missing file",
         {fail(LauncherError::io("No such file or directory (os error 2)")), 7},
         fail(LauncherError::io("No such file or directory (os error 2)")),
         1,
         {},
         {}},
        {"a final error after a retry wins",
         {fail(s503("u1")), fail(LauncherError::network_status(404, "u2")), 7},
         fail(LauncherError::network_status(404, "u2")),
         2,
         {1000},
         {WARN + "attempt 1/3 failed (HTTP 503 for u1), retrying in 1000ms"}},
    };
}

TEST(WithRetryTest, AttemptsPausesLinesAndAnswerFollowTheErrors) {
    // Each case gets its own sleep hook and log capture, so no pause or line carries over from one
    // case to the next.
    for (const auto& c : sequence_cases()) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::vector<long> pauses;
        runtime::SleepOverride sleep([&](std::chrono::milliseconds d) {
            std::lock_guard lock(mutex);
            pauses.push_back(static_cast<long>(d.count()));
        });
        qlog::Capture capture;
        int calls = 0;
        // c.attempts.at(calls++) answers with the next scripted result, and at() throws if the
        // operation is called more often than the list allows.
        const Result<int> answer = runtime::block_on(app_lib::with_retry(
            "fetch version.txt", [&]() -> runtime::Task<Result<int>> { co_return c.attempts.at(calls++); }));
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(pauses, c.pauses_ms);
        EXPECT_EQ(capture.lines(), c.lines);
    }
}

// A request cannot be sent twice: each attempt must build a fresh one.
TEST(WithRetryTest, EachAttemptIsANewCallOfTheOperation) {
    // Pauses are swallowed, so the two retries cost no time.
    runtime::SleepOverride sleep([](std::chrono::milliseconds) {});
    std::vector<int> started;
    const auto answer = runtime::block_on(app_lib::retry::with_retry(
        "download launcher update", [&, n = 0]() mutable -> runtime::Task<Result<std::string>> {
            const int attempt = ++n;
            started.push_back(attempt);
            if (attempt < 3) {
                co_return Unexpected(LauncherError::network_timeout());
            }
            co_return "body " + std::to_string(attempt);
        }));
    EXPECT_EQ(answer, Result<std::string>("body 3"));
    EXPECT_EQ(started, (std::vector<int>{1, 2, 3}));
}

} // namespace
