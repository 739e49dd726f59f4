#pragma once

// A small blocking HTTP client over libcurl. Copies of a Client share a pool of connection caches (each
// with its TLS sessions and DNS entries); a transfer borrows one cache for its whole length, so no two
// threads ever use one cache at the same time. Every call blocks for the whole transfer: run it on the
// runtime's blocking pool (`co_await runtime::blocking(...)`).
//
// - Trust: the system store (found where the distribution keeps it, see trust_store.hpp), plus the
//   settings' extra CA file and PEM text when set (the file is read at build time). The client's first
//   TLS connection parses them and every later one shares that parse, so a store changed on disk
//   reaches the next client built, not one that has connected already.
// - Redirects are followed (at most 10, and only to https); compressed bodies arrive decoded.
// - Any HTTP status is an answer, not an error: callers decide with the status (error_for_status).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace app_lib::http {

// A default-constructed value sets no limit of its own: every client starts from one of the named
// settings below, so no client carries another's time-outs by accident.
struct ClientSettings {
    // The shared client for documents and small requests: 15 s to connect, 30 s for the whole request.
    [[nodiscard]] static ClientSettings for_requests();
    // Game files and installers: 30 s to connect, 180 s without a byte, and no limit on the whole
    // transfer, which may take as long as the player's line needs.
    [[nodiscard]] static ClientSettings for_downloads();

    // Establishing the connection (name look-up, TCP, TLS); curl's default when 0.
    std::chrono::milliseconds connect_timeout{0};
    // Whole request, from connecting to the end of the body; none when empty.
    std::optional<std::chrono::milliseconds> total_timeout{};
    // A transfer that moves no byte for this long fails as a time-out; none when empty. Rounded up to
    // whole seconds.
    std::optional<std::chrono::milliseconds> read_timeout{};
    // Idle connections kept in the shared pool.
    long max_idle_connections = 16;
    bool http1_only = true;
    // Trusted beside the system store: a PEM file (read when the client is built) and PEM text.
    std::string extra_ca_file{};
    std::string extra_ca_pem{};
};

// Why a request failed, with enough detail for errors::from_client_error.
struct ClientError {
    enum class Kind {
        Builder,  // the request could not be built (bad URL, bad setting, unreadable CA file)
        Request,  // no response arrived: connect, TLS, send, or the connection closed before an answer
        Redirect, // too many redirects, or a redirect to a scheme other than https
        Body,     // the response began but its body failed
        Decode,   // the body's content encoding could not be decoded
        Status,   // made by error_for_status
        TooLarge, // more decoded body bytes arrived than RequestOptions::max_body_bytes allows
    };
    Kind kind = Kind::Request;
    bool timed_out = false;  // the client's own time-out, at any step
    bool connecting = false; // failed while establishing the connection (DNS, TCP, TLS handshake)
    std::uint16_t status = 0;
    std::uint64_t body_limit = 0;   // the limit a TooLarge body passed
    std::optional<std::string> url; // the request URL as parsed; absent when it could not be parsed
    std::string detail;             // libcurl's own words, kept for logs

    // The failed step, with " for url (URL)" when there is a URL: "error sending request for url (…)",
    // "request or response body error for url (…)", "error decoding response body for url (…)",
    // "error following redirect for url (…)", "response body larger than N bytes for url (…)",
    // "builder error". Never libcurl's words.
    std::string description() const;
};

struct Response {
    std::uint16_t status = 0;
    std::string body{};
};

struct RequestOptions {
    // Sends "Range: bytes={}-" when set.
    std::optional<std::uint64_t> range_from{};
    // Replaces the client's whole-request limit for this request (the connect limit still applies).
    std::optional<std::chrono::milliseconds> total_timeout{};
    // Stops the transfer with a TooLarge error once more body bytes than this have arrived, counted after
    // content decoding, so a small compressed answer cannot inflate without bound.
    std::optional<std::uint64_t> max_body_bytes{};
};

// Called once with the final status (after redirects) before any body byte, also for an empty body;
// answer false to stop the transfer.
using StatusHandler = std::function<bool(std::uint16_t status)>;
// Called per block of body bytes (decoded, at most 512 KiB); answer false to stop the transfer.
using DataHandler = std::function<bool(std::span<const char> bytes)>;

// A transfer stopped by a handler is not an error.
enum class StreamEnd { Complete, StoppedByHandler };

class Client {
  public:
    // A client with ClientSettings::for_requests(). If it cannot be built, every request fails with the
    // builder error.
    Client();
    // Reads the extra CA file now.
    static std::expected<Client, ClientError> build(const ClientSettings& settings);

    const ClientSettings& settings() const;

    // Whole body in memory (small documents only). Any status is a Response.
    std::expected<Response, ClientError> get(const std::string& url,
                                             const RequestOptions& options = {}) const;
    // Streams the body through `on_data`; never holds it whole. Handlers run on the calling thread and
    // must not throw (an exception is passed on after the transfer is torn down).
    std::expected<StreamEnd, ClientError> stream(const std::string& url, const RequestOptions& options,
                                                 const StatusHandler& on_status,
                                                 const DataHandler& on_data) const;

    // Connection pool, caches and settings shared by copies; opaque outside client.cpp.
    struct Shared;

  private:
    explicit Client(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};

// The client's status error for a response whose status is not 2xx, else nothing. `url` is the text the
// caller wants reported (the requested address, not the one reached after redirects).
std::optional<ClientError> error_for_status(const Response& response, const std::string& url);

} // namespace app_lib::http
