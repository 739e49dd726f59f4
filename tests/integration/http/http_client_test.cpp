/*
 * Integration tests that run the HTTP client against local test servers, checking how real
 * failures (a refused connection, an unknown host, an untrusted certificate, timeouts, cut bodies,
 * redirect loops, bad gzip) pass through from_client_error to launcher error codes and texts. The
 * stream tests record each status and data handler call in a Streamed value, so ranges, decoding,
 * redirects and handler stops can be compared as plain data. Other tests count trust anchor loads
 * and server connections to show that copies of one client share a single pool and a single parsed
 * trust store, while separately built clients do not. The helpers make_client, stream and
 * get_error build a client with trust settings and reduce each outcome to a value the checks can
 * compare.
 */
#include "config/endpoint.hpp"
#include "errors/client_error.hpp"
#include "platform/http/client.hpp"
#include "platform/http/trust_anchors.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <atomic>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <thread>

using app_lib::ErrorCode;
using app_lib::LauncherError;
using app_lib::errors::from_client_error;
using app_lib::http::Client;
using app_lib::http::ClientError;
using app_lib::http::ClientSettings;
using app_lib::http::RequestOptions;
using app_lib::http::Response;
using app_lib::http::StreamEnd;
using app_lib::http::trust_anchor_loads;
using ql_test::Route;
using ql_test::TestServer;
using namespace std::chrono_literals;
using ::testing::StartsWith;

namespace {

// The seed is fixed, so every run and every call with the same n gives the same bytes, and a
// failure can be reproduced.
std::string random_bytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (auto& c : s) {
        // Keeping the low 8 bits lets every byte value from 0 to 255 occur, zero included.
        c = static_cast<char>(gen() & 0xff);
    }
    return s;
}

Client make_client(ClientSettings settings = ClientSettings::for_requests()) {
    // The settings pass through with_trust before the build. A failed build is recorded as a test
    // failure, and a default Client is still returned so the test goes on and fails on its own
    // checks.
    auto client = Client::build(app_lib::config::with_trust(settings));
    EXPECT_TRUE(client.has_value());
    return client ? std::move(*client) : Client();
}

// What a stream delivered, in the order the handlers were called.
struct Streamed {
    // Each status the status handler saw, in order; after a followed redirect only the final
    // status shows up here.
    std::vector<std::uint16_t> statuses;
    std::string body;
    // Latches to true if any data chunk came in while no status had yet been recorded.
    bool data_before_status = false;
    // Starts as Complete and is replaced by whatever client.stream returns.
    std::expected<StreamEnd, ClientError> end = StreamEnd::Complete;
};

// The handlers capture s by reference, which holds because client.stream has returned before s is
// returned. With no status_answer every status is accepted. With stop_after_bytes = 1 the data
// handler returns false after the first chunk; the default SIZE_MAX never stops.
Streamed stream(const Client& client, const std::string& url, RequestOptions options = {},
                std::function<bool(std::uint16_t)> status_answer = {},
                std::size_t stop_after_bytes = SIZE_MAX) {
    Streamed s;
    s.end = client.stream(
        url, options,
        [&](std::uint16_t status) {
            s.statuses.push_back(status);
            return status_answer ? status_answer(status) : true;
        },
        [&](std::span<const char> bytes) {
            // Once true it stays true, so one early chunk is enough to fail a check.
            s.data_before_status = s.data_before_status || s.statuses.empty();
            s.body.append(bytes.data(), bytes.size());
            // Returning false asks the client to stop, so body can end up larger than
            // stop_after_bytes by at most the last chunk.
            return s.body.size() < stop_after_bytes;
        });
    return s;
}

// Folds a transport error or an error status into a LauncherError. error_for_status gives nothing
// for a success status, so a successful answer falls through to the recorded failure and a
// placeholder that no expected error equals.
LauncherError get_error(const Client& client, const std::string& url, RequestOptions options = {}) {
    auto response = client.get(url, options);
    if (!response) {
        return from_client_error(response.error());
    }
    if (auto status = app_lib::http::error_for_status(*response, url)) {
        return from_client_error(*status);
    }
    ADD_FAILURE() << "request succeeded: " << url;
    return LauncherError::other("succeeded");
}

// ---- error classification against real failures ----

TEST(HttpClientErrors, ConnectionRefusedIsConnectError) {
    // The block destroys the server while keeping its URL, so the port no longer accepts
    // connections.
    std::string url;
    {
        TestServer gone;
        url = gone.url("/version.txt");
    }
    TestServer trusted; // keeps the CA override in place for the client below
    Client client = make_client();
    LauncherError e = get_error(client, url);
    EXPECT_EQ(e.code, ErrorCode::NetworkConnect);
    EXPECT_EQ(e.text, "error sending request for url (" + url + ")");
}

TEST(HttpClientErrors, UnknownHostIsConnectError) {
    Client client = make_client();
    // The .invalid top-level domain is reserved and never resolves.
    LauncherError e = get_error(client, "https://no-such-host.invalid/version.txt");
    EXPECT_EQ(e.code, ErrorCode::NetworkConnect);
    EXPECT_EQ(e.text, "error sending request for url (https://no-such-host.invalid/version.txt)");
}

TEST(HttpClientErrors, UntrustedCertificateIsConnectError) {
    TestServer server(TestServer::Mode::UntrustedHttps);
    server.route("/version.txt", {.body = "1.0.0"});
    Client client = make_client();
    LauncherError e = get_error(client, server.url("/version.txt"));
    EXPECT_EQ(e.code, ErrorCode::NetworkConnect);
    EXPECT_THAT(e.text, StartsWith("error sending request"));
    // An empty request log shows that the connection failed at the handshake, before any HTTP
    // request was read.
    EXPECT_TRUE(server.requests().empty()) << "no request may pass an untrusted handshake";
}

TEST(ClientSettings, ADefaultValueCarriesNoLimitOfAnotherClient) {
    const ClientSettings bare;
    EXPECT_EQ(bare.connect_timeout, 0ms);
    EXPECT_FALSE(bare.total_timeout);
    EXPECT_FALSE(bare.read_timeout);

    const auto requests = ClientSettings::for_requests();
    EXPECT_EQ(requests.connect_timeout, 15s);
    EXPECT_EQ(requests.total_timeout, std::optional<std::chrono::milliseconds>(30s));
    EXPECT_FALSE(requests.read_timeout);

    // A game file may take as long as the line needs: only a stalled transfer ends it.
    const auto downloads = ClientSettings::for_downloads();
    // Downloads get a longer connect limit and no total limit; only 180 s without any transfer
    // ends them.
    EXPECT_EQ(downloads.connect_timeout, 30s);
    EXPECT_FALSE(downloads.total_timeout);
    EXPECT_EQ(downloads.read_timeout, std::optional<std::chrono::milliseconds>(180s));
    // The three settings differ only in their timeouts: all of them keep HTTP/1 only and 16 idle
    // connections.
    for (const auto& s : {bare, requests, downloads}) {
        EXPECT_TRUE(s.http1_only);
        EXPECT_EQ(s.max_idle_connections, 16);
    }
}

TEST(HttpClientErrors, TimeOutBeforeTheResponse) {
    TestServer server;
    // A 10 s delay against a 150 ms limit makes sure the timeout fires first.
    server.route("/slow", {.body = "x", .delay = 10s});
    // Only total_timeout is set, so the other fields keep the bare defaults checked above, not the
    // for_requests values.
    Client client = make_client({.total_timeout = 150ms});
    auto response = client.get(server.url("/slow"));
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().timed_out);
    EXPECT_EQ(from_client_error(response.error()), LauncherError::network_timeout());
}

TEST(HttpClientErrors, TimeOutWhileTheBodyStalls) {
    TestServer server;
    // The stall begins once the response headers are out: connecting, the handshake and the headers
    // are set-up, however long a busy machine takes for them; the stall alone is the timed phase.
    server.route("/stall.pak", {.body = random_bytes(200'000), .stall_at = 0, .stall = 30s});
    // As downloads are set up, the limit that applies during a body is the one on a transfer that moves
    // nothing (the shortest curl measures); no whole-request limit that the set-up could use up.
    // Bytes before the stall would keep curl's speed average up for seconds, so none are sent.
    Client client = make_client({.total_timeout = std::nullopt, .read_timeout = 1s});
    // With stall_at = 0 not one body byte comes before the stall, so the status is the only thing
    // the handlers can record.
    Streamed s = stream(client, server.url("/stall.pak"));
    ASSERT_FALSE(s.end);
    EXPECT_EQ(s.statuses, std::vector<std::uint16_t>{200}) << "the headers were read before the stall";
    EXPECT_EQ(s.end.error().kind, ClientError::Kind::Body);
    EXPECT_TRUE(s.end.error().timed_out);
    // connecting being false tells a timeout during the body apart from one during the connect.
    EXPECT_FALSE(s.end.error().connecting);
    EXPECT_EQ(from_client_error(s.end.error()), LauncherError::network_timeout());
    EXPECT_TRUE(s.body.empty());
}

TEST(HttpClientErrors, RequestTimeOutReplacesTheClientLimit) {
    TestServer server;
    server.route("/installer", {.body = "new build", .delay = 300ms});
    Client client = make_client({.total_timeout = 50ms});
    // The client's 50 ms limit is shorter than the 300 ms delay, so this request times out.
    EXPECT_EQ(get_error(client, server.url("/installer")).code, ErrorCode::NetworkTimeout);
    // The per-request 10 s limit takes the place of the client's 50 ms limit, so the same client
    // now gets the body.
    auto response = client.get(server.url("/installer"), {.total_timeout = 10s});
    ASSERT_TRUE(response) << response.error().description();
    EXPECT_EQ(response->body, "new build");
}

TEST(HttpClientErrors, StatusErrorCarriesTheRequestedUrl) {
    TestServer server;
    server.route("/linux/manifest.json", {.statuses = {503}});
    Client client = make_client();
    const std::string url = server.url("/linux/manifest.json");
    auto response = client.get(url);
    ASSERT_TRUE(response) << "a status is an answer, not a client error";
    EXPECT_EQ(response->status, 503);
    // network_status carries both the 503 and the URL exactly as it was requested.
    EXPECT_EQ(get_error(client, url), LauncherError::network_status(503, url));
    // 206 counts as success, so an answer to a range request is not turned into an error.
    EXPECT_FALSE(app_lib::http::error_for_status({.status = 206, .body = {}}, url));
}

TEST(HttpClientErrors, BodyAndProtocolFailures) {
    TestServer server;
    const std::string body = random_bytes(300'000);
    // The connection is closed at 150,000 bytes, halfway through the 300,000 byte body, which
    // gives a body error rather than a connect error.
    server.route("/cut.pak", {.body = body, .cut_at = 150'000});
    server.route("/tls/cut.pak", {.body = body, .cut_at = 150'000});
    // A route that redirects to itself loops until the client gives up and reports a redirect
    // error.
    server.route("/loop", {.redirect_to = "/loop"});
    // The header claims gzip but the body is plain text, so decoding fails.
    server.route("/bad-gzip", {.body = "this is not gzip", .headers = {{"Content-Encoding", "gzip"}}});
    Client client = make_client();
    struct Case {
        std::string url;
        LauncherError expected;
    };
    // An unparsable URL yields a bare "builder error" with no address, while a parsed ftp URL with
    // its refused scheme carries the address.
    const Case cases[] = {
        {server.url("/cut.pak"), LauncherError::network_other("request or response body error for url (" +
                                                              server.url("/cut.pak") + ")")},
        // The TLS words are looked for in the whole text, the address included.
        {server.url("/tls/cut.pak"), LauncherError::network_tls("request or response body error for url (" +
                                                                server.url("/tls/cut.pak") + ")")},
        {server.url("/loop"),
         LauncherError::network_other("error following redirect for url (" + server.url("/loop") + ")")},
        {server.url("/bad-gzip"), LauncherError::network_other("error decoding response body for url (" +
                                                               server.url("/bad-gzip") + ")")},
        {"not a url", LauncherError::network_other("builder error")},
        {"ftp://127.0.0.1/x", LauncherError::network_other("builder error for url (ftp://127.0.0.1/x)")},
    };
    for (const auto& c : cases) {
        // Tags any failure with the case's URL, so it is clear which of the six entries broke.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(get_error(client, c.url), c.expected);
    }
}

TEST(HttpClientErrors, RedirectsLeadOnlyToHttps) {
    TestServer secure;
    TestServer plain(TestServer::Mode::Http);
    plain.route("/linux/manifest.json", {.body = "{}"});
    plain.route("/to-https", {.redirect_to = secure.url("/linux/manifest.json")});
    secure.route("/linux/manifest.json", {.body = "{}"});
    secure.route("/to-http", {.redirect_to = plain.url("/linux/manifest.json")});
    Client client = make_client();

    const std::string downgraded = secure.url("/to-http");
    // An https page that redirects to http is refused as a redirect error.
    EXPECT_EQ(get_error(client, downgraded),
              LauncherError::network_other("error following redirect for url (" + downgraded + ")"));
    // The plain server's log shows that the downgraded target was never requested.
    EXPECT_TRUE(plain.requests_for("/linux/manifest.json").empty()) << "nothing is asked in clear text";

    // The opposite direction, from http up to https, is followed.
    auto upgraded = client.get(plain.url("/to-https"));
    ASSERT_TRUE(upgraded) << upgraded.error().description();
    EXPECT_EQ(upgraded->status, 200);
    EXPECT_EQ(upgraded->body, "{}");
}

TEST(HttpClientErrors, BodyLimitCountsDecodedBytes) {
    TestServer server;
    constexpr std::uint64_t LIMIT = 1'000'000;
    // The server repeats this 64 KiB body without end, so only the client's limit can stop the
    // transfer.
    server.route("/endless", {.body = std::string(64 * 1024, 'v'), .endless = true});
    // About 1 KiB on the wire, 4 MB once decoded.
    server.route("/inflating",
                 {.body = ql_test::gzip_repeated(std::string(4096, '\0'), 1000), .precompressed = true});
    // A gzipped body of exactly LIMIT decoded bytes: reaching the limit is allowed, only going
    // past it fails.
    server.route("/at-limit", {.body = std::string(LIMIT, 'a'), .gzip = true});
    Client client = make_client();
    const RequestOptions options{.max_body_bytes = LIMIT};

    // Both paths are checked, the buffered get and the streaming call, against the same limit.
    for (const char* path : {"/endless", "/inflating"}) {
        SCOPED_TRACE(path);
        const std::string url = server.url(path);
        auto response = client.get(url, options);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, ClientError::Kind::TooLarge);
        EXPECT_EQ(
            from_client_error(response.error()),
            LauncherError::network_other("response body larger than 1000000 bytes for url (" + url + ")"));
        Streamed s = stream(client, url, options);
        ASSERT_FALSE(s.end);
        EXPECT_EQ(s.end.error().kind, ClientError::Kind::TooLarge);
        // The data handler is never given more than LIMIT decoded bytes before the transfer stops.
        EXPECT_LE(s.body.size(), LIMIT);
    }
    // Fewer than 100,000 bytes went over the wire for the 4 MB decoded body, so the TooLarge error
    // above came from counting decoded bytes.
    EXPECT_LT(server.requests_for("/inflating")[0].bytes_served, 100'000U);

    auto whole = client.get(server.url("/at-limit"), options);
    ASSERT_TRUE(whole) << whole.error().description();
    EXPECT_EQ(whole->body.size(), LIMIT);
}

// ---- transfers ----

TEST(HttpClientStream, RangeResumesAndTheServerSeesIt) {
    TestServer server;
    const std::string body = random_bytes(3'000'000);
    server.route("/game/a.pak", {.body = body});
    Client client = make_client();
    // range_from = 1000 sends "bytes=1000-", so the server answers 206 and serves 3,000,000 - 1000
    // = 2,999,000 bytes.
    Streamed s = stream(client, server.url("/game/a.pak"), {.range_from = 1000});
    ASSERT_TRUE(s.end) << s.end.error().description();
    EXPECT_EQ(*s.end, StreamEnd::Complete);
    EXPECT_EQ(s.statuses, std::vector<std::uint16_t>{206});
    EXPECT_FALSE(s.data_before_status);
    // EXPECT_TRUE with == keeps a mismatch from printing both multi-megabyte strings.
    EXPECT_TRUE(s.body == body.substr(1000));
    auto log = server.requests_for("/game/a.pak");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].range, "bytes=1000-");
    EXPECT_EQ(log[0].bytes_served, body.size() - 1000);

    Streamed whole = stream(client, server.url("/game/a.pak"));
    EXPECT_TRUE(whole.body == body);
    // back() is the whole-body request just made; it must carry no Range header.
    EXPECT_EQ(server.requests().back().range, std::nullopt) << "no Range header without range_from";
}

TEST(HttpClientStream, ServerIgnoringRangeAnswersWholeBody) {
    TestServer server;
    // The server ignores Range and answers 200 with the whole body, which the client passes on
    // unchanged; only the status shows the caller that the offset was not applied.
    server.route("/a.pak", {.body = "0123456789", .ignore_range = true});
    Client client = make_client();
    Streamed s = stream(client, server.url("/a.pak"), {.range_from = 4});
    EXPECT_EQ(s.statuses, std::vector<std::uint16_t>{200});
    EXPECT_EQ(s.body, "0123456789");
}

TEST(HttpClientStream, GzipBodiesArriveDecoded) {
    TestServer server;
    const std::string text(200'000, 'q');
    server.route("/linux/manifest.json", {.body = text, .content_type = "application/json", .gzip = true});
    Client client = make_client();
    auto response = client.get(server.url("/linux/manifest.json"));
    ASSERT_TRUE(response) << response.error().description();
    EXPECT_TRUE(response->body == text);
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    // The client advertises gzip, and under 20,000 bytes served for 200,000 repeated characters
    // shows the body was compressed in transit while arriving decoded.
    EXPECT_THAT(log[0].accept_encoding, ::testing::HasSubstr("gzip"));
    EXPECT_LT(log[0].bytes_served, text.size() / 10);
}

TEST(HttpClientStream, RedirectsAreFollowedAndOnlyTheFinalStatusIsReported) {
    TestServer server;
    server.route("/old/a.pak", {.redirect_to = "/new/a.pak"});
    server.route("/new/a.pak", {.body = "moved content"});
    Client client = make_client();
    Streamed s = stream(client, server.url("/old/a.pak"));
    ASSERT_TRUE(s.end) << s.end.error().description();
    // The 302 shows up only in the server log; the status handler sees just the final 200.
    EXPECT_EQ(s.statuses, std::vector<std::uint16_t>{200});
    EXPECT_EQ(s.body, "moved content");
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, 302);
    EXPECT_EQ(log[1].path, "/new/a.pak");
}

TEST(HttpClientStream, StatusSequenceAndHandlerStops) {
    TestServer server;
    const std::string body = random_bytes(4'000'000);
    // The server answers the first two requests with 503 and the third with 200.
    server.route("/a.pak", {.body = body, .statuses = {503, 503, 200}});
    Client client = make_client();
    // Accepts only 2xx statuses; returning false for a 503 stops the stream before any body byte
    // is delivered.
    auto refuse_errors = [](std::uint16_t status) { return status >= 200 && status <= 299; };
    for (int i = 0; i < 2; ++i) {
        Streamed s = stream(client, server.url("/a.pak"), {}, refuse_errors);
        ASSERT_TRUE(s.end) << "a handler's stop is no error";
        EXPECT_EQ(*s.end, StreamEnd::StoppedByHandler);
        EXPECT_EQ(s.statuses, std::vector<std::uint16_t>{503});
        EXPECT_TRUE(s.body.empty()) << "no byte of a refused response reaches the data handler";
    }
    // stop_after_bytes = 1 makes the data handler stop after the first chunk of the 4 MB body,
    // which counts as a handler stop and not an error.
    Streamed cancelled = stream(client, server.url("/a.pak"), {}, refuse_errors, 1);
    ASSERT_TRUE(cancelled.end);
    EXPECT_EQ(*cancelled.end, StreamEnd::StoppedByHandler);
    EXPECT_EQ(cancelled.statuses, std::vector<std::uint16_t>{200});
    EXPECT_LT(cancelled.body.size(), body.size());
    // One request per stream call: three in all, with no retries by the client.
    EXPECT_EQ(server.requests_for("/a.pak").size(), 3u);
}

TEST(HttpClientStream, EmptyBodyStillReportsItsStatus) {
    TestServer server;
    server.route("/empty.pak", {.body = ""});
    Client client = make_client();
    Streamed s = stream(client, server.url("/empty.pak"));
    ASSERT_TRUE(s.end);
    EXPECT_EQ(*s.end, StreamEnd::Complete);
    EXPECT_EQ(s.statuses, std::vector<std::uint16_t>{200});
    EXPECT_TRUE(s.body.empty());
}

TEST(HttpClientStream, PlainHttpWorks) {
    TestServer server(TestServer::Mode::Http);
    server.route("/version.txt", {.body = "1.3.4\n", .content_type = "text/plain"});
    Client client = make_client();
    auto response = client.get(server.url("/version.txt"));
    ASSERT_TRUE(response) << response.error().description();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "1.3.4\n");

    // Spaces are encoded, in the query too: sent raw they would make the request line invalid.
    server.route("/dir/a b.txt", {.body = "spaced"});
    // A space in both the path and the query; the server must still match the route "/dir/a
    // b.txt".
    auto spaced = client.get(server.url("/dir/a b.txt?v=1 2"));
    ASSERT_TRUE(spaced) << spaced.error().description();
    EXPECT_EQ(spaced->status, 200);
    EXPECT_EQ(spaced->body, "spaced");
}

// ---- trust anchors ----

TEST(HttpClientTrust, EveryConnectionOfAClientUsesTheAnchorsItsFirstConnectionParsed) {
    TestServer server;
    constexpr int CONNECTIONS = 12;
    // Each request waits until all are in, so each transfer needs a connection of its own.
    std::mutex mutex;
    std::condition_variable all_in;
    int arrived = 0;
    // Each request raises arrived and blocks until all 12 have arrived, so no connection is freed
    // for reuse and 12 separate connections are needed.
    server.route("/a.pak", {.body = "data", .on_request = [&] {
                                std::unique_lock lock(mutex);
                                ++arrived;
                                all_in.notify_all();
                                // The predicate form copes with spurious wakeups, and the 60 s
                                // bound keeps the test from hanging if fewer requests arrive.
                                all_in.wait_for(lock, 60s, [&] { return arrived >= CONNECTIONS; });
                            }});
    const std::uint64_t loads_before = trust_anchor_loads();
    Client client = make_client();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < CONNECTIONS; ++i) {
        // Each thread captures its own copy of the client; the copies share the client's pool and
        // its trust store.
        threads.emplace_back([&, copy = client] {
            auto r = copy.get(server.url("/a.pak"));
            good += r && r->status == 200 && r->body == "data" ? 1 : 0;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(good.load(), CONNECTIONS);
    // Exactly 12 connections, yet the difference below shows the anchors were parsed only once.
    EXPECT_EQ(server.connection_count(), static_cast<std::size_t>(CONNECTIONS));
    EXPECT_EQ(trust_anchor_loads() - loads_before, 1u);
}

TEST(HttpClientTrust, AStoreChangedOnDiskIsReadAgainByTheNextClient) {
    TestServer server;
    server.route("/version.txt", {.body = "1.0.0"});
    ql_test::TempDir dir;
    const auto ca_file = dir / "extra.pem";
    ClientSettings settings = ClientSettings::for_requests();
    settings.extra_ca_file = ca_file.string();
    // The server's CA is trusted through this file alone; an empty file leaves the system store, and a
    // malformed one makes the whole store unusable, as it did when libcurl read it.
    const std::string& ca = ql_test::test_certificates().ca_pem;
    const std::string malformed = "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n";
    const struct {
        const char* what;
        std::string content;
        bool trusted;
    } runs[] = {{"the CA", ca, true},
                {"emptied", "", false},
                {"malformed", malformed, false},
                {"the CA again", ca, true}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        ql_test::write_file(ca_file, run.content);
        const std::uint64_t loads_before = trust_anchor_loads();
        // Built from settings directly, without make_client, so the file written above is what
        // decides whether the test CA is trusted.
        auto client = Client::build(settings);
        ASSERT_TRUE(client) << client.error().description();
        auto response = client->get(server.url("/version.txt"));
        EXPECT_EQ(response.has_value(), run.trusted);
        if (!response) {
            // An empty or malformed file makes the request fail as a connect error, not as some
            // other kind.
            EXPECT_EQ(from_client_error(response.error()).code, ErrorCode::NetworkConnect);
        }
        // A new client loads the anchors once, whether the file holds the CA, nothing or something
        // malformed.
        EXPECT_EQ(trust_anchor_loads() - loads_before, 1u);
    }
}

// ---- the shared pool ----

TEST(HttpClientPool, CopiesShareConnectionsSeparateClientsDoNot) {
    TestServer server;
    server.route("/version.txt", {.body = "1.0.0"});
    Client first = make_client();
    // The copy shares the pool of first, so all six sequential requests below go over one
    // connection.
    Client copy = first; // NOLINT(performance-unnecessary-copy-initialization)
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(first.get(server.url("/version.txt")));
        ASSERT_TRUE(copy.get(server.url("/version.txt")));
    }
    EXPECT_EQ(server.connection_count(), 1u);

    Client other = make_client();
    ASSERT_TRUE(other.get(server.url("/version.txt")));
    // A client built separately has its own pool and opens a second connection.
    EXPECT_EQ(server.connection_count(), 2u);
}

TEST(HttpClientPool, ParallelTransfersReuseAtMostTheirOwnConnections) {
    TestServer server;
    const std::string body = random_bytes(100'000);
    server.route("/a.pak", {.body = body});
    Client client = make_client();
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 10;
    std::atomic<int> good{0};
    std::mutex failure_mutex;
    std::string failure;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // Eight threads, each making ten requests with its own copy of the same client, for 80
        // requests in all.
        threads.emplace_back([&, copy = client] {
            for (int i = 0; i < PER_THREAD; ++i) {
                auto r = copy.get(server.url("/a.pak"));
                if (r && r->status == 200 && r->body == body) {
                    ++good;
                } else {
                    std::lock_guard lock(failure_mutex);
                    // Only the last failure is kept, and it is printed with the count check below.
                    failure = r ? "status " + std::to_string(r->status) : r.error().detail;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(good.load(), THREADS * PER_THREAD) << failure;
    // Without a shared cache of at least THREADS connections this is close to one per request.
    EXPECT_LE(server.connection_count(), static_cast<std::size_t>(THREADS) + 2);
}

} // namespace
