#pragma once

// A loopback HTTP(S) server for integration tests, built on cpp-httplib, with fault injection and a
// log of what was asked. Link `ql_test_server`.
//
//     ql_test::TestServer server;                      // HTTPS on 127.0.0.1, a free port
//     server.route("/linux/version.txt", {.body = "1.2.3"});
//     server.route("/a.pak", {.body = data, .statuses = {503, 503, 200}});
//     auto client = app_lib::http::Client::build(settings);  // build AFTER the server: it trusts the test CA
//     client->get(server.url("/linux/version.txt"));
//     EXPECT_EQ(server.requests_for("/a.pak").size(), 3u);
//
// - The constructor points config::override_ca_file at a CA made for this process and restores the
//   previous value at destruction; clients built while the server lives trust it (plus the system store).
// - Declare the server before the clients that talk to it: a client that still holds idle connections
//   when the server stops keeps a server thread waiting up to a second for them.
// - Delays wait on the server's own clock and end at once when the server stops, so a test that times
//   out on the client side never waits for the rest of the delay. Use short client time-outs, not long
//   delays, to test time-outs.
// - Ranges: a route honours "Range: bytes=N-" (206 with Content-Range) unless `ignore_range` is set
//   (200 with the whole body). A start at or past the end answers 416.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql_test {

struct Route {
    std::string body{};
    // One status per request, in order; the last one repeats. Empty means 200. A status other than 2xx
    // answers a short text body ("status 503"), never `body`.
    std::vector<int> statuses{};
    std::string content_type = "application/octet-stream";
    // Answer 200 with the whole body even when the request carries a Range header.
    bool ignore_range = false;
    // Close the connection once the body has been sent up to this offset of `body` (a truncated body;
    // the announced length stays the full one).
    std::optional<std::size_t> cut_at{};
    // Wait this long before answering (each request).
    std::chrono::milliseconds delay{0};
    // Pause this long once the body has been sent up to `stall_at` (an offset of `body`).
    std::optional<std::size_t> stall_at{};
    std::chrono::milliseconds stall{0};
    // Send `body` gzip-compressed with "Content-Encoding: gzip" (ranges are then ignored).
    bool gzip = false;
    // `body` is gzip data already: send it as it is with "Content-Encoding: gzip" (see gzip_repeated).
    bool precompressed = false;
    // Send `body` over and over without end (chunked) until the client goes away.
    bool endless = false;
    // Answer 302 with this Location (a path on this server or a whole URL) instead of a body.
    std::optional<std::string> redirect_to{};
    std::vector<std::pair<std::string, std::string>> headers{};
    // Called on the server's thread when a request with a Range header arrives, before it is answered
    // (a test removes the client's temporary file there, as another process might).
    std::function<void()> on_ranged_request{};
    // Called on the server's thread when any request for this path arrives, before it is answered (a
    // test moves or swaps the game folder there, at a chosen moment of a download).
    std::function<void()> on_request{};
};

struct RequestRecord {
    std::string method;
    std::string path;
    std::optional<std::string> range; // the Range header, as sent
    std::string accept_encoding;      // the Accept-Encoding header, as sent
    int status = 0;                   // the status answered
    std::uint64_t bytes_served = 0;   // body bytes written (after compression, if any)
    std::string connection;           // "address:port" of the client side: one per connection
};

// Trust material made once per process, in a temporary folder removed at exit.
struct TestCertificates {
    std::filesystem::path ca_file; // PEM of the test CA
    std::string ca_pem;
};
const TestCertificates& test_certificates();

class TestServer {
  public:
    enum class Mode {
        Https,          // certificate for 127.0.0.1 and localhost, signed by the test CA
        Http,           // plain HTTP
        UntrustedHttps, // a self-signed certificate that no client trusts
    };

    explicit TestServer(Mode mode = Mode::Https);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:PORT" (no trailing slash).
    std::string base_url() const;
    // base_url() + path; `path` starts with '/'.
    std::string url(std::string_view path) const;

    // Adds or replaces the route for an exact path (the request path, query excluded). Unknown paths
    // answer 404. Safe while requests run.
    void route(const std::string& path, Route route);
    void remove_route(const std::string& path);

    std::vector<RequestRecord> requests() const;
    std::vector<RequestRecord> requests_for(std::string_view path) const;
    // Distinct client connections seen since the start or the last clear_log().
    std::size_t connection_count() const;
    void clear_log();

    // Ends every delay and stall now and stops the server (the destructor does this too).
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Compresses `data` in the gzip format.
std::string gzip(std::string_view data);
// The gzip form of `piece` repeated `times` times, made without holding the whole plain text.
std::string gzip_repeated(std::string_view piece, std::size_t times);

} // namespace ql_test
