#pragma once

#include "app_config.hpp"
#include "platform/http/client.hpp"

#include <string>

namespace app_lib::config {

// The download server's base URL: the compiled-in BASE_URL unless a tool or test overrode it.
std::string base_url();
// A PEM file trusted beside the system store; empty unless a tool or test set one.
std::string ca_file();

// `settings` trusting the compiled-in CA and the overriding CA file besides the system store.
http::ClientSettings with_trust(http::ClientSettings settings);

// For the headless runner and tests only; the launcher never reads these from its environment.
void override_base_url(std::string url);
void override_ca_file(std::string path);

} // namespace app_lib::config
