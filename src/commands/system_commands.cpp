/*
 * Answers the immediate system commands: the OS locale from environment variables, the build's
 * environment and platform constants, a one-line error report, download cancellation and opening
 * links. The locale lookup gathers tags from LANGUAGE, LC_ALL, LC_MESSAGES and LANG in that order,
 * drops duplicates and keeps the first.
 */
#include "commands/system_commands.hpp"

#include "app_config.hpp"
#include "config/endpoint.hpp"
#include "platform/text/utf8.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <vector>

namespace app_lib::commands {

namespace {

// Treats an unset, empty or non-UTF-8 value alike as absent.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || !text::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

// "en_US.UTF-8" -> "en-US", "sr_RS@latin" -> "sr-RS".
std::string to_tag(std::string_view value) {
    // Everything from the first '.' or '@' is dropped and underscores become hyphens; a value with
    // neither is kept whole, so "C" stays "C".
    auto cut = value.find_first_of(".@");
    std::string tag(value.substr(0, cut));
    for (char& c : tag) {
        if (c == '_') {
            c = '-';
        }
    }
    return tag;
}

std::optional<std::string> first_locale_tag() {
    std::vector<std::string> tags;
    auto collect = [&tags](std::string tag) {
        for (const auto& t : tags) {
            if (t == tag) {
                return;
            }
        }
        tags.push_back(std::move(tag));
    };
    if (auto language = env_text("LANGUAGE")) {
        std::string_view rest = *language;
        while (true) {
            // LANGUAGE is a colon-separated list; each entry becomes a tag in order, ahead of the
            // single-valued variables.
            auto colon = rest.find(':');
            collect(to_tag(rest.substr(0, colon)));
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env_text(name)) {
            collect(to_tag(*value));
        }
    }
    if (tags.empty()) {
        return std::nullopt;
    }
    return tags.front();
}

} // namespace

std::string get_os_locale() {
    return first_locale_tag().value_or("en");
}

std::string get_environment() {
    return std::string(config::APP_ENV);
}

std::string get_os_platform() {
    return std::string(config::TARGET_OS);
}

// Here the locale reads "unknown" rather than "en" when nothing is set, so the report shows the
// lookup's own result.
std::string get_error_report() {
    return fmt::format("Launcher v{} ({}) | {}-{} | locale={} | base_url={}", config::APP_VERSION,
                       config::APP_ENV, config::TARGET_OS, config::TARGET_ARCH,
                       first_locale_tag().value_or("unknown"), config::base_url());
}

void cancel_download(AppState& state) {
    // Only raises the shared flag; the download task is handed the same flag when it starts.
    state.cancel_requested->store(true);
}

Result<void> open_url(bridge::UrlOpener& opener, const std::string& url) {
    auto failure = opener.open(url);
    // The opener reports failure as a non-empty message, which becomes an OTHER error.
    if (!failure.empty()) {
        return Unexpected(LauncherError::other(std::move(failure)));
    }
    return {};
}

} // namespace app_lib::commands
