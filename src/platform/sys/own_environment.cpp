/*
 * Sets environment defaults for this process and records which names it set. One mutex covers both
 * the check-and-set and the list.
 */
#include "platform/sys/own_environment.hpp"

#include <cstdlib>
#include <mutex>

namespace app_lib::sys {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_own;

} // namespace

void set_own_default(std::string_view name, std::string_view value) {
    const std::string key(name);
    const std::lock_guard lock(g_mutex);
    if (std::getenv(key.c_str()) != nullptr) {
        return;
    }
    // An overwrite flag of 0 keeps any value already present, and a name is recorded only when
    // setenv succeeds.
    if (::setenv(key.c_str(), std::string(value).c_str(), 0) == 0) {
        g_own.push_back(key);
    }
}

std::vector<std::string> own_variables() {
    const std::lock_guard lock(g_mutex);
    return g_own;
}

} // namespace app_lib::sys
