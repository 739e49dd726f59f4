#pragma once

// The conversion from the HTTP client's errors, kept apart so that ql_errors depends on no client.

#include "errors/launcher_error.hpp"
#include "platform/http/client.hpp"

namespace app_lib::errors {

// NETWORK_TIMEOUT, NETWORK_CONNECT, NETWORK_STATUS, NETWORK_TLS or NETWORK_OTHER, tested in that order.
LauncherError from_client_error(http::ClientError error);

} // namespace app_lib::errors
