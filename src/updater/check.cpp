/*
 * Fetches this OS's launcher update document from the configured base URL, retrying failed
 * attempts. It answers with the update only when the published version is newer than the running
 * one; a missing document means there is no update.
 */
#include "updater/check.hpp"

#include "app_config.hpp"
#include "config/endpoint.hpp"
#include "errors/client_error.hpp"
#include "retry/retry.hpp"
#include "updater/version.hpp"

#include <fmt/format.h>

namespace app_lib::updater {

namespace {

constexpr std::uint16_t NOT_FOUND = 404;

Result<LauncherUpdate> fetch_once(const http::Client& client, const std::string& url) {
    // The response body is capped at MAX_UPDATE_DOCUMENT_BYTES.
    auto response = client.get(url, http::RequestOptions{.max_body_bytes = MAX_UPDATE_DOCUMENT_BYTES});
    if (!response) {
        return Unexpected(errors::from_client_error(std::move(response.error())));
    }
    // A non-success HTTP status becomes an error, like a transport failure.
    if (auto status = http::error_for_status(*response, url)) {
        return Unexpected(errors::from_client_error(std::move(*status)));
    }
    return parse_launcher_update(response->body);
}

} // namespace

std::string update_document_url() {
    return fmt::format("{}/launcher-updates/{}/latest.json", config::base_url(), config::TARGET_OS);
}

// The label and the attempt are named locals (GCC 12 rule, platform/runtime/runtime.hpp).
runtime::Task<Result<std::optional<LauncherUpdate>>> check_for_update(http::Client client) {
    const std::string url = update_document_url();
    std::string label = "fetch launcher update";
    // The lambda captures client and url by reference. They live in this coroutine's frame, which
    // outlives every retry because with_retry is awaited here.
    auto attempt = [&]() -> runtime::Task<Result<LauncherUpdate>> {
        auto fetch = [&] { return fetch_once(client, url); };
        co_return co_await runtime::blocking(std::move(fetch));
    };
    auto document = co_await retry::with_retry(std::move(label), std::move(attempt));
    if (!document) {
        // No published document is the server's way of saying there is no update.
        if (document.error().code == ErrorCode::NetworkStatus && document.error().status == NOT_FOUND) {
            co_return std::nullopt;
        }
        co_return Unexpected(document.error());
    }
    // A version equal to the running one also answers no update.
    if (!is_newer(document->version, config::APP_VERSION)) {
        co_return std::nullopt;
    }
    co_return std::move(*document);
}

} // namespace app_lib::updater
