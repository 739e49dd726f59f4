/*
 * Checks how from_client_error sorts an HTTP client failure into a LauncherError category, one
 * table row per rule. The rows fix a precedence: a time-out beats a connect failure, a connect
 * failure beats TLS words in the URL, and only the Status kind yields network_status. Messages are
 * built from the kind's text and the URL, never from the detail string.
 */
#include "errors/client_error.hpp"

#include <gtest/gtest.h>

using app_lib::LauncherError;
using app_lib::errors::from_client_error;
using app_lib::http::ClientError;
using Kind = ClientError::Kind;

namespace {

// Every error carries the same detail text, so expected messages that lack it show the detail is
// not copied into the result.
ClientError error(Kind kind, std::optional<std::string> url, bool timed_out = false, bool connecting = false,
                  std::uint16_t status = 0) {
    ClientError e;
    e.kind = kind;
    e.url = std::move(url);
    e.timed_out = timed_out;
    e.connecting = connecting;
    e.status = status;
    e.detail = "curl's own words";
    return e;
}

struct Case {
    const char* name;
    ClientError input;
    LauncherError expected;
};

// TLS detection matches "tls", "TLS" or "certificate" in the URL and is case-sensitive, so "Tls"
// falls through to network_other. With no URL, as in the builder row, the message is only the
// kind's text.
TEST(FromClientError, TestsTakeEffectInTheirOrder) {
    const std::string u = "https://h.example/linux/version.txt";
    const Case cases[] = {
        {"time-out wins over connect", error(Kind::Request, u, true, true), LauncherError::network_timeout()},
        {"time-out while reading the body", error(Kind::Body, u, true), LauncherError::network_timeout()},
        {"connect", error(Kind::Request, u, false, true),
         LauncherError::network_connect("error sending request for url (" + u + ")")},
        {"connect wins over TLS words", error(Kind::Request, "https://tls.example/", false, true),
         LauncherError::network_connect("error sending request for url (https://tls.example/)")},
        {"status", error(Kind::Status, u, false, false, 503), LauncherError::network_status(503, u)},
        {"status without URL", error(Kind::Status, std::nullopt, false, false, 404),
         LauncherError::network_status(404, "")},
        {"body error, tls in URL", error(Kind::Body, "https://h/tls/a.pak"),
         LauncherError::network_tls("request or response body error for url (https://h/tls/a.pak)")},
        {"certificate in URL", error(Kind::Request, "https://h/certificate"),
         LauncherError::network_tls("error sending request for url (https://h/certificate)")},
        {"TLS in URL", error(Kind::Decode, "https://h/TLS"),
         LauncherError::network_tls("error decoding response body for url (https://h/TLS)")},
        {"Tls is no TLS word", error(Kind::Body, "https://h/Tls"),
         LauncherError::network_other("request or response body error for url (https://h/Tls)")},
        {"body error", error(Kind::Body, u),
         LauncherError::network_other("request or response body error for url (" + u + ")")},
        {"redirect", error(Kind::Redirect, u),
         LauncherError::network_other("error following redirect for url (" + u + ")")},
        {"builder without URL", error(Kind::Builder, std::nullopt),
         LauncherError::network_other("builder error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_client_error(c.input), c.expected);
    }
}

} // namespace
