/*
 * Checks how manifest::fetch_remote_version and manifest::fetch_manifest behave against a local
 * test server: retries with growing pauses, errors that stop at once, redirects, parse failures
 * and body size limits. The fixture points the configured base URL at the server for each test and
 * puts the default back afterwards. Sleeping is replaced by a hook that records each requested
 * pause, so retries run without waiting. A log::Capture collects the retry log lines. Each test
 * also counts the requests the server received for a path.
 */
#include "config/endpoint.hpp"
#include "manifest/manifest.hpp"
#include "platform/log/log.hpp"
#include "support/test_server.hpp"

#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using namespace app_lib;
using std::chrono::milliseconds;

class FetchDocuments : public ::testing::Test {
  protected:
    // The constructor body runs after every member is built, so m_server already has its base URL
    // here; from then on every fetch in the test goes to the local server.
    FetchDocuments() { config::override_base_url(m_server.base_url()); }
    // Puts the default base URL back so later tests do not reach a server that no longer exists.
    ~FetchDocuments() override { config::override_base_url(std::string(config::BASE_URL)); }

    // Returns a copy taken under m_mutex, the same lock the sleep hook takes when it records a
    // pause.
    std::vector<milliseconds> pauses() {
        std::lock_guard lock(m_mutex);
        return m_pauses;
    }

    ql_test::TestServer m_server;
    // Built once per test from the request settings with config::with_trust applied, and shared by
    // every fetch in that test.
    http::Client m_client = *http::Client::build(config::with_trust(http::ClientSettings::for_requests()));
    std::mutex m_mutex;
    std::vector<milliseconds> m_pauses;
    // Declared after m_mutex and m_pauses, so both exist before the hook can run. Members are
    // destroyed in reverse order, so the hook is removed before the vector and mutex it uses go
    // away. Each retry pause is recorded here instead of being slept.
    runtime::SleepOverride m_sleep{[this](milliseconds d) {
        std::lock_guard lock(m_mutex);
        m_pauses.push_back(d);
    }};
};

TEST_F(FetchDocuments, ServerErrorsAreRetriedWithTheirLines) {
    // Two 503 answers, then 200. The spaces and CRLF around the version are trimmed, and the
    // pauses grow from 1000 ms to 2000 ms.
    m_server.route("/linux/version.txt", {.body = "  1.4.2\r\n", .statuses = {503, 503, 200}});
    log::Capture capture;
    auto version = runtime::block_on(manifest::fetch_remote_version(m_client));
    ASSERT_TRUE(version.has_value()) << errors::describe_error(version.error());
    EXPECT_EQ(*version, "1.4.2");
    EXPECT_EQ(pauses(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000)}));
    const std::string url = m_server.url("/linux/version.txt");
    EXPECT_EQ(
        capture.lines(),
        (std::vector<std::string>{
            fmt::format("[app_lib::retry][WARN] fetch version.txt: attempt 1/3 failed (HTTP 503 for {}), "
                        "retrying in 1000ms",
                        url),
            fmt::format("[app_lib::retry][WARN] fetch version.txt: attempt 2/3 failed (HTTP 503 for {}), "
                        "retrying in 2000ms",
                        url),
            "[app_lib::retry][INFO] fetch version.txt: succeeded on attempt 3",
        }));
    EXPECT_EQ(m_server.requests_for("/linux/version.txt").size(), 3U);
}

// No route is set, so the server answers 404. That status is not retried: there are no pauses and
// no log lines, and the error names the address that was requested.
TEST_F(FetchDocuments, NotFoundIsAnsweredAtOnceWithTheRequestedAddress) {
    log::Capture capture;
    auto version = runtime::block_on(manifest::fetch_remote_version(m_client));
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error(), LauncherError::network_status(404, m_server.url("/linux/version.txt")));
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(pauses().empty());
    EXPECT_EQ(m_server.requests_for("/linux/version.txt").size(), 1U);
}

// The 403 comes from the redirect target, yet the error still carries /linux/manifest.json, the
// address first asked for.
TEST_F(FetchDocuments, RedirectedDocumentKeepsTheRequestedAddressInErrors) {
    m_server.route("/linux/manifest.json", {.redirect_to = "/moved/manifest.json"});
    m_server.route("/moved/manifest.json", {.statuses = {403}});
    auto m = runtime::block_on(manifest::fetch_manifest(m_client));
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), LauncherError::network_status(403, m_server.url("/linux/manifest.json")));
}

// An HTML body with a 200 status reaches the JSON parser and fails at its first character. A parse
// error is not retried, so the server sees one request.
TEST_F(FetchDocuments, AManifestThatDoesNotParseIsNotFetchedAgain) {
    m_server.route("/linux/manifest.json",
                   {.body = "<html><body>Maintenance</body></html>", .content_type = "text/html"});
    auto m = runtime::block_on(manifest::fetch_manifest(m_client));
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(errors::describe_error(m.error()), "JSON parse error: expected value at line 1 column 1");
    EXPECT_EQ(m_server.requests_for("/linux/manifest.json").size(), 1U);
}

// One 500 and then a valid manifest: a single pause of 1000 ms, and the entry decodes in the order
// path, size, sha256.
TEST_F(FetchDocuments, ManifestArrivesWithItsEntries) {
    m_server.route(
        "/linux/manifest.json",
        {.body =
             R"({"version":"9","generated_at":"g","hash":"h","files":[{"path":"a","size":1,"sha256":"x"}]})",
         .statuses = {500, 200}});
    auto m = runtime::block_on(manifest::fetch_manifest(m_client));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->files, (std::vector<manifest::FileEntry>{{"a", 1, "x"}}));
    EXPECT_EQ(pauses(), std::vector<milliseconds>{milliseconds(1000)});
}

TEST_F(FetchDocuments, DocumentsPastTheirLimitFailEachAttempt) {
    // Endless: each read stops at the limit, and the attempt fails like any other broken body.
    m_server.route("/linux/version.txt", {.body = std::string(16 * 1024, '1'), .endless = true});
    // The cap for version.txt is 65536 bytes. All three attempts fail on it, and only the first
    // two log a warning because no retry follows the last one.
    log::Capture capture;
    auto version = runtime::block_on(manifest::fetch_remote_version(m_client));
    ASSERT_FALSE(version.has_value());
    const std::string version_url = m_server.url("/linux/version.txt");
    EXPECT_EQ(version.error(), LauncherError::network_other(fmt::format(
                                   "response body larger than 65536 bytes for url ({})", version_url)));
    EXPECT_EQ(m_server.requests_for("/linux/version.txt").size(), 3U);
    EXPECT_EQ(capture.lines().size(), 2U);
}

TEST_F(FetchDocuments, ACompressedManifestIsCountedAsItInflates) {
    // About 70 KB on the wire, 65 MiB once decoded; the second answer, a 404, ends the loop early.
    m_server.route("/linux/manifest.json", {.body = ql_test::gzip_repeated(std::string(1024 * 1024, '['), 65),
                                            .statuses = {200, 404},
                                            .precompressed = true});
    // The cap for the manifest is 67108864 bytes and applies to the decoded bytes, not the roughly
    // 70 KB sent. The first attempt hits the cap, which is retried after 1000 ms. The 404 on the
    // second attempt ends the loop without another log line.
    log::Capture capture;
    auto m = runtime::block_on(manifest::fetch_manifest(m_client));
    ASSERT_FALSE(m.has_value());
    const std::string url = m_server.url("/linux/manifest.json");
    EXPECT_EQ(m.error(), LauncherError::network_status(404, url));
    EXPECT_EQ(
        capture.lines(),
        std::vector<std::string>{fmt::format(
            "[app_lib::retry][WARN] fetch manifest.json: attempt 1/3 failed (Network error: response body "
            "larger than 67108864 bytes for url ({})), retrying in 1000ms",
            url)});
}

} // namespace
