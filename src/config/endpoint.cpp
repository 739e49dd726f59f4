/*
 * Holds the overridable base URL and CA file behind one mutex, so a reader on any thread gets a
 * whole copy. with_trust adds both the current CA file and the compiled-in PEM to the given client
 * settings.
 */
#include "config/endpoint.hpp"

#include <mutex>

namespace app_lib::config {

namespace {
std::mutex g_mutex;
std::string g_base_url{BASE_URL};
std::string g_ca_file;
} // namespace

std::string base_url() {
    std::lock_guard lock(g_mutex);
    return g_base_url;
}

std::string ca_file() {
    std::lock_guard lock(g_mutex);
    return g_ca_file;
}

http::ClientSettings with_trust(http::ClientSettings settings) {
    settings.extra_ca_file = ca_file();
    settings.extra_ca_pem = std::string(EXTRA_CA_PEM);
    return settings;
}

void override_base_url(std::string url) {
    std::lock_guard lock(g_mutex);
    g_base_url = std::move(url);
}

void override_ca_file(std::string path) {
    std::lock_guard lock(g_mutex);
    g_ca_file = std::move(path);
}

} // namespace app_lib::config
