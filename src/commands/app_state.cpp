#include "commands/app_state.hpp"

#include "config/endpoint.hpp"

#include <cstdio>
#include <cstdlib>

namespace app_lib::commands {

http::ClientSettings shared_client_settings() {
    http::ClientSettings s;
    s.http1_only = true;
    s.connect_timeout = std::chrono::seconds(15);
    s.total_timeout = std::chrono::seconds(30);
    return config::with_trust(s);
}

http::Client default_client() {
    auto built = http::Client::build(config::with_trust(http::ClientSettings{}));
    return built ? std::move(*built) : http::Client();
}

AppState make_app_state() {
    auto client = http::Client::build(shared_client_settings());
    if (!client) {
        http::ClientSettings defaults;
        defaults.http1_only = false;
        defaults.total_timeout.reset();
        defaults.connect_timeout = std::chrono::milliseconds(0);
        client = http::Client::build(config::with_trust(defaults));
    }
    if (!client) {
        std::fprintf(stderr, "Client::new(): %s\n", client.error().description().c_str());
        std::abort();
    }
    AppState state;
    state.shared_client = std::move(*client);
    return state;
}

} // namespace app_lib::commands
