#pragma once

// A small blocking HTTP client over libcurl. Copies of a Client share one connection pool, TLS
// session cache and DNS cache. Callers run requests on the runtime's blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace app_lib::http {

struct ClientSettings {
    std::chrono::milliseconds connect_timeout{15000};
    // Whole request, from connecting to the end of the body; none when empty.
    std::optional<std::chrono::milliseconds> total_timeout{std::chrono::milliseconds{30000}};
    // A transfer that moves no byte for this long fails as a time-out; none when empty.
    std::optional<std::chrono::milliseconds> read_timeout;
    long max_idle_connections = 16;
    bool http1_only = true;
};

// Why a request failed, with enough detail for errors::from_client_error.
struct ClientError {
    enum class Kind { Builder, Request, Redirect, Body, Decode, Status };
    Kind kind = Kind::Request;
    bool timed_out = false;  // the client's own time-out, at any step
    bool connecting = false; // failed while establishing the connection (DNS, TCP, TLS handshake)
    std::uint16_t status = 0;
    std::optional<std::string> url;
    std::string detail; // libcurl's own words, kept for logs

    // "error sending request for url (https://…)" and the like.
    std::string description() const;
};

struct Response {
    std::uint16_t status = 0;
    std::string body;
};

struct RequestOptions {
    // Sends "Range: bytes={}-" when set.
    std::optional<std::uint64_t> range_from;
    // Replaces the client's whole-request limit for this request.
    std::optional<std::chrono::milliseconds> total_timeout;
};

// Called once with the final status before any body byte; answer false to stop the transfer.
using StatusHandler = std::function<bool(std::uint16_t status)>;
// Called per block of body bytes (decoded); answer false to stop the transfer.
using DataHandler = std::function<bool(std::span<const char> bytes)>;

enum class StreamEnd { Complete, StoppedByHandler };

class Client {
  public:
    // A client with the default ClientSettings.
    Client();
    static std::expected<Client, ClientError> build(const ClientSettings& settings);

    // Whole body in memory (small documents only). Any status is a Response.
    std::expected<Response, ClientError> get(const std::string& url, const RequestOptions& options = {}) const;
    // Streams the body through `on_data`; never holds it whole.
    std::expected<StreamEnd, ClientError> stream(const std::string& url, const RequestOptions& options,
                                                 const StatusHandler& on_status, const DataHandler& on_data) const;

  private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// The client's status error for a response whose status is not 2xx, else nothing.
std::optional<ClientError> error_for_status(const Response& response, const std::string& url);

} // namespace app_lib::http
