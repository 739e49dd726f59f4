/*
 * Maps an HTTP client error to a launcher error variant. It tests the timeout flag, the connect
 * flag and the kind first, then searches the description for TLS words; anything else becomes a
 * general network error.
 */
#include "errors/client_error.hpp"

#include <array>
#include <string_view>

namespace app_lib::errors {

LauncherError from_client_error(http::ClientError error) {
    if (error.timed_out) {
        return LauncherError::network_timeout();
    }
    if (error.connecting) {
        return LauncherError::network_connect(error.description());
    }
    if (error.kind == http::ClientError::Kind::Status) {
        return LauncherError::network_status(error.status, error.url.value_or(std::string{}));
    }
    // Example: a description containing "certificate verify failed" becomes NETWORK_TLS.
    std::string text = error.description();
    // Case-sensitive on purpose: "tls" and "TLS" are separate tests.
    constexpr std::array<std::string_view, 3> TLS_WORDS = {"tls", "certificate", "TLS"};
    for (std::string_view word : TLS_WORDS) {
        if (text.find(word) != std::string::npos) {
            return LauncherError::network_tls(std::move(text));
        }
    }
    return LauncherError::network_other(std::move(text));
}

} // namespace app_lib::errors
