#pragma once

#include "platform/http/client.hpp"
#include "platform/runtime/cancel_token.hpp"

namespace app_lib::commands {

using runtime::make_flag;
using runtime::SharedFlag;

// A client with the client's default settings and the configured trust (compiled-in and overriding CA).
http::Client default_client();

// The process-wide state, created before the window and kept until the process ends.
struct AppState {
    SharedFlag cancel_requested = make_flag();
    SharedFlag download_in_progress = make_flag();
    SharedFlag game_running = make_flag();
    http::Client shared_client = default_client();
};

// Settings of the shared client: HTTP/1.1 only, 15 s to connect, 30 s for a whole request.
http::ClientSettings shared_client_settings();

// Builds the shared client, falling back to the client's defaults when the settings are refused.
// Aborts when no client can be built at all.
AppState make_app_state();

} // namespace app_lib::commands
