/*
 * Works out where the launcher keeps its files, from the environment and the account database.
 * home_dir prefers HOME to the account entry, and data_dir builds the XDG data folder from it.
 * install_dir lets an environment override win over data_dir. Tests replace the account lookup
 * through AccountHomeOverride.
 */
#include "settings/paths.hpp"

#include "platform/text/utf8.hpp"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace app_lib::settings {

namespace {

// Set only by tests (AccountHomeOverride); read on the calling thread.
std::optional<std::optional<std::string>> g_account_override;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// The home folder of the process's real user from the account database, asked once, buffer not grown.
std::optional<std::string> account_home() {
    // A test override is set: a missing or empty home both give nullopt.
    if (g_account_override) {
        const auto& home = *g_account_override;
        return home && !home->empty() ? home : std::nullopt;
    }
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // A negative sysconf answer uses 512 bytes; an entry that does not fit gives nullopt.
    std::vector<char> buffer(size < 0 ? 512 : static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::string(entry.pw_dir);
}

std::optional<std::string> home_dir() {
    // An empty HOME counts as unset.
    if (auto home = env("HOME"); home && !home->empty()) {
        return home;
    }
    return account_home();
}

} // namespace

std::filesystem::path join_path(const std::filesystem::path& a, std::string_view b) {
    const std::string& base = a.native();
    if (base.empty()) {
        return std::filesystem::path(b);
    }
    // Plain string joining, so an absolute `b` is still appended where operator/ would replace the
    // base: ("/a/", "x") gives /a/x.
    if (base.back() == '/') {
        return std::filesystem::path(base + std::string(b));
    }
    return std::filesystem::path(base + "/" + std::string(b));
}

std::optional<std::filesystem::path> data_dir() {
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    std::filesystem::path data_home;
    // A relative or empty XDG_DATA_HOME is ignored: with HOME=/home/u this gives
    // /home/u/.local/share/launcher.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) {
        data_home = *xdg;
    } else {
        data_home = join_path(*home, ".local/share");
    }
    return join_path(data_home, "launcher");
}

std::filesystem::path install_dir() {
    if (auto dir = env("QUARVELIN_INSTALL_DIR"); dir && text::is_valid_utf8(*dir)) {
        return *dir;
    }
    if (auto data = data_dir()) {
        return *data;
    }
    return ".";
}

std::filesystem::path game_dir() {
    return join_path(join_path(install_dir(), "Game"), "data");
}

std::filesystem::path data_file_path(std::string_view name) {
    if (auto data = data_dir()) {
        return join_path(*data, name);
    }
    // Reached only when data_dir fails, so this is the install override or ".".
    return join_path(install_dir(), name);
}

std::filesystem::path settings_path() {
    return data_file_path("settings.json");
}

AccountHomeOverride::AccountHomeOverride(std::optional<std::string> home) {
    g_account_override = std::move(home);
}
AccountHomeOverride::~AccountHomeOverride() {
    // Goes back to the real lookup, not to any earlier override.
    g_account_override.reset();
}

} // namespace app_lib::settings
