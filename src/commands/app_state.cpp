/*
 * Builds the process's shared HTTP client from the request settings plus the configured trust,
 * retrying with bare settings and aborting when neither builds.
 */
#include "commands/app_state.hpp"

#include "config/endpoint.hpp"

#include <cstdio>
#include <cstdlib>

namespace app_lib::commands {

http::ClientSettings shared_client_settings() {
    return config::with_trust(http::ClientSettings::for_requests());
}

http::Client default_client() {
    auto built = http::Client::build(config::with_trust(http::ClientSettings::for_requests()));
    // A failed build yields a default-constructed Client rather than an error.
    return built ? std::move(*built) : http::Client();
}

AppState make_app_state() {
    auto client = http::Client::build(shared_client_settings());
    if (!client) {
        // The last resort: no limits and curl's own protocol choice.
        http::ClientSettings bare;
        bare.http1_only = false;
        client = http::Client::build(config::with_trust(bare));
    }
    if (!client) {
        std::fprintf(stderr, "Client::new(): %s\n", client.error().description().c_str());
        std::abort();
    }
    // Constructing AppState first runs default_client for shared_client, which the next line
    // replaces.
    AppState state;
    state.shared_client = std::move(*client);
    return state;
}

} // namespace app_lib::commands
