/*
 * Tests the launcher update check against a local HTTPS test server. The fixture points the
 * configured base URL at that server for the test's lifetime, and `check()` runs the command to
 * completion, giving either the answer text the page receives or the error. Each test routes
 * `DOCUMENT_PATH` with a body, a list of statuses or a redirect, then checks several things. It
 * checks whether the answer is the document or "null", the exact error codes and messages, how
 * many requests reached the server, and which log lines were written.
 */
#include "commands/update_commands.hpp"
#include "config/endpoint.hpp"
#include "lib/command_registry.hpp"
#include "platform/log/log.hpp"
#include "support/test_server.hpp"

#include <array>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace app_lib;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The check requests this path under the overridden base URL, so tests route it and count requests
// made for it.
constexpr const char* DOCUMENT_PATH = "/launcher-updates/linux/latest.json";
// The launcher's own version as the build sets it: major, minor, patch.
constexpr std::array<int, 3> OWN_VERSION{QL_TEST_APP_VERSION_PARTS};

std::string document(const std::string& version) {
    return fmt::format(R"({{"version":"{}","installer_url":"https://dl.example/L-{}.AppImage",)"
                       R"("installer_sha256":"ABC","released_at":"2026-12-01T10:00:00Z","notes":"Faster"}})",
                       version, version);
}

class UpdateCheck : public ::testing::Test {
  protected:
    // Members are built before this body runs, so the server already has its address. The
    // destructor puts back `config::BASE_URL` so that later tests do not reach a stopped server.
    UpdateCheck() { config::override_base_url(server.base_url()); }
    ~UpdateCheck() override { config::override_base_url(std::string(config::BASE_URL)); }

    // The answer as the page receives it.
    Result<std::string> check() {
        // `block_on` waits for the asynchronous command. An error passes through unchanged, and a
        // value becomes the text the page would get, which is "null" when there is no update.
        auto answer = runtime::block_on(commands::check_launcher_update(state));
        if (!answer) {
            return Unexpected(answer.error());
        }
        return lib::registry::answer_text(*answer);
    }

    ql_test::TestServer server; // before the client: the client trusts the server's CA when built
    commands::AppState state = commands::make_app_state();
};

TEST_F(UpdateCheck, AnswersTheDocumentOnlyForANewerVersion) {
    // Around the launcher's own version M.m.p (for 1.3.4: 1.3.5, v1.4, 2, … and 1.3.4, 1.3, …).
    const auto [M, m, p] = OWN_VERSION;
    const std::string newer[] = {fmt::format("{}.{}.{}", M, m, p + 1),
                                 fmt::format("v{}.{}", M, m + 1),
                                 fmt::format("{}", M + 1),
                                 fmt::format("{}.{}.{}.1", M, m, p),
                                 fmt::format("{}.{}.0-rc1", M, m + 1),
                                 fmt::format("v{}.{}.{}", M, m, p + 1)};
    const std::string not_newer[] = {fmt::format("{}.{}.{}", M, m, p),
                                     fmt::format("v{}.{}.{}", M, m, p),
                                     fmt::format("{}.{}.{}.0", M, m, p),
                                     fmt::format("{}.{}", M, m),
                                     fmt::format("{}.{}.{}-beta", M, m, p),
                                     fmt::format("{}.{}.{}-rc1", M, m, p + 1),
                                     "",
                                     "beta"};
    for (const auto& version : newer) {
        // Each loop pass replaces the route, and the same fixture state serves every version in
        // turn.
        server.route(DOCUMENT_PATH, {.body = document(version)});
        auto answer = check();
        ASSERT_TRUE(answer.has_value()) << version;
        EXPECT_EQ(*answer, document(version)) << version;
    }
    for (const auto& version : not_newer) {
        server.route(DOCUMENT_PATH, {.body = document(version)});
        auto answer = check();
        ASSERT_TRUE(answer.has_value()) << version;
        EXPECT_EQ(*answer, "null") << version;
    }
}

TEST_F(UpdateCheck, AnswerCarriesExactlyTheFiveFields) {
    const int newer = OWN_VERSION[0] + 1;
    // Fields arrive out of order, with an unknown nested "extra" object and no "notes".
    server.route(DOCUMENT_PATH, {.body = fmt::format(
                                     R"({{"released_at":"r","extra":{{"x":[1,2]}},"installer_sha256":" Ab ",)"
                                     R"("version":"{}","installer_url":"u"}})",
                                     newer)});
    auto answer = check();
    ASSERT_TRUE(answer.has_value());
    // The answer keeps only the five fields in a fixed order and drops "extra". A missing "notes"
    // becomes null, and the digest " Ab " is passed on exactly, spaces and case included.
    EXPECT_EQ(*answer, fmt::format(R"({{"version":"{}","installer_url":"u","installer_sha256":" Ab ",)"
                                   R"("released_at":"r","notes":null}})",
                                   newer));
}

TEST_F(UpdateCheck, NotFoundAfterAServerErrorIsNoUpdate) {
    // The first request is answered with 503 and the second with 404.
    server.route(DOCUMENT_PATH, {.body = document("2.0"), .statuses = {503, 404}});
    log::Capture capture;
    std::vector<std::chrono::milliseconds> pauses;
    // Pauses are recorded instead of slept, so the 1000ms retry wait costs no real time.
    runtime::SleepOverride sleeps([&](std::chrono::milliseconds d) { pauses.push_back(d); });
    auto answer = check();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "null");
    // Only the 503 attempt writes a warning. The 404 that follows ends the check as "no update"
    // with no line and no further retry, which is why exactly two requests are made.
    EXPECT_THAT(
        capture.lines(),
        ElementsAre(fmt::format("[app_lib::retry][WARN] fetch launcher update: attempt 1/3 failed (HTTP 503 "
                                "for {}), retrying in 1000ms",
                                server.url(DOCUMENT_PATH))));
    EXPECT_EQ(server.requests_for(DOCUMENT_PATH).size(), 2U);
}

TEST_F(UpdateCheck, PlainNotFoundIsNoUpdateWithoutALine) {
    log::Capture capture;
    // No route is set for the document here, and the resulting not-found answer is "null" with
    // nothing logged.
    auto answer = check();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "null");
    EXPECT_TRUE(capture.lines().empty());
}

// Unlike 404 and 503, 403 is an error that is not retried, so only one request is made. The
// serialized error carries the status and the document URL.
TEST_F(UpdateCheck, ForbiddenIsAStatusErrorForTheDocumentAddress) {
    server.route(DOCUMENT_PATH, {.body = document("2.0"), .statuses = {403}});
    auto answer = check();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(
        errors::serialize_error(answer.error()).dump(),
        fmt::format(
            R"({{"code":"NETWORK_STATUS","data":{{"status":403,"url":"{0}"}},"message":"HTTP 403 for {0}"}})",
            server.url(DOCUMENT_PATH)));
    EXPECT_EQ(server.requests_for(DOCUMENT_PATH).size(), 1U);
}

TEST_F(UpdateCheck, DocumentFaultsAreJsonErrorsWithoutRetry) {
    struct Case {
        std::string body;
        std::string message;
    };
    // Each body is either missing a required field, repeats a field, gives a field the wrong type,
    // is not an object, is empty, or has text after the object.
    const Case cases[] = {
        {R"({"version":"2","installer_url":"u","released_at":"r"})",
         "JSON parse error: missing field `installer_sha256` at line 1 column 53"},
        {R"({"version":"2","installer_url":"u","installer_sha256":"s","released_at":"r","notes":null,"notes":null})",
         "JSON parse error: duplicate field `notes`"},
        {R"({"version":null,"installer_url":"u","installer_sha256":"s","released_at":"r"})",
         "JSON parse error: invalid type: null, expected a string"},
        {"\"2.0\"", "JSON parse error: invalid type: string \"2.0\", expected struct LauncherUpdate"},
        {"", "JSON parse error: EOF while parsing a value"},
        {document("2") + " x", "JSON parse error: trailing characters"},
    };
    for (const auto& c : cases) {
        // Clearing the request log makes the count of one request apply to each case on its own,
        // which shows that JSON faults are never retried.
        server.clear_log();
        server.route(DOCUMENT_PATH, {.body = c.body});
        auto answer = check();
        ASSERT_FALSE(answer.has_value()) << c.body;
        EXPECT_EQ(answer.error().code, ErrorCode::Json);
        EXPECT_THAT(errors::describe_error(answer.error()), HasSubstr(c.message)) << c.body;
        // Every JSON error description includes the position where parsing stopped.
        EXPECT_THAT(errors::describe_error(answer.error()), HasSubstr(" at line ")) << c.body;
        EXPECT_EQ(server.requests_for(DOCUMENT_PATH).size(), 1U);
    }
}

// An endless document, or one that inflates past the limit, fails each attempt without filling memory;
// a redirect to plain http is never followed, so the installer's digest never travels in clear text.
TEST_F(UpdateCheck, OversizedOrDowngradedDocumentsFailClearly) {
    // A plain-http server that serves only as the redirect target; it must never receive a
    // request.
    ql_test::TestServer plain(ql_test::TestServer::Mode::Http);
    plain.route("/latest.json", {.body = document("9.0")});
    const std::string url = server.url(DOCUMENT_PATH);
    struct Case {
        ql_test::Route route;
        std::string message;
    };
    // The three cases are an endless stream of 64 KiB blocks, a gzip body that inflates to 4096 ×
    // 1024 = 4194304 bytes (four times the 1048576-byte limit), and a redirect to plain http.
    const Case cases[] = {
        {{.body = std::string(64 * 1024, ' '), .endless = true},
         fmt::format("Network error: response body larger than 1048576 bytes for url ({})", url)},
        {{.body = ql_test::gzip_repeated(std::string(4096, ' '), 1024), .precompressed = true},
         fmt::format("Network error: response body larger than 1048576 bytes for url ({})", url)},
        {{.redirect_to = plain.url("/latest.json")},
         fmt::format("Network error: error following redirect for url ({})", url)},
    };
    // The oversize cases fail on every attempt, so retry waits are skipped to keep the test fast.
    runtime::SleepOverride sleeps([](std::chrono::milliseconds) {});
    for (const auto& c : cases) {
        server.route(DOCUMENT_PATH, c.route);
        auto answer = check();
        ASSERT_FALSE(answer.has_value()) << c.message;
        // Every message names the document URL that was asked for, never the redirect target.
        EXPECT_EQ(errors::describe_error(answer.error()), c.message);
    }
    EXPECT_TRUE(plain.requests().empty());
}

} // namespace
