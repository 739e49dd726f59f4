#pragma once

#include <atomic>
#include <memory>

#include "platform/http/client.hpp"

namespace app_lib::commands {

// One atomic boolean in a shared heap cell: a background task keeps its own reference.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The process-wide state, created before the window and kept until the process ends.
struct AppState {
    SharedFlag cancel_requested = make_flag();
    SharedFlag download_in_progress = make_flag();
    SharedFlag game_running = make_flag();
    http::Client shared_client;
};

// Settings of the shared client: HTTP/1.1 only, 15 s to connect, 30 s for a whole request.
http::ClientSettings shared_client_settings();

// Builds the shared client, falling back to the client's defaults when the settings are refused.
// Aborts when no client can be built at all.
AppState make_app_state();

} // namespace app_lib::commands
