#include "commands/preference_commands.hpp"

#include "platform/json/writer.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/debug_quoted.hpp"
#include "platform/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>
#include <functional>

namespace app_lib::commands {

namespace {

// Setters hand their change over as a named local (GCC 12 rule, platform/runtime/runtime.hpp).
using Change = std::function<void(settings::Settings&)>;

constexpr std::array<std::string_view, 4> THEME_PRESETS = {"red", "blue", "green", "yellow"};

float clamp_volume(float volume) {
    if (volume < 0.0F) {
        return 0.0F;
    }
    if (volume > 1.0F) {
        return 1.0F;
    }
    return volume;
}

} // namespace

std::optional<std::string> normalize_theme(std::string_view theme) {
    const std::string_view trimmed = text::trim_white_space(theme);
    if (std::find(THEME_PRESETS.begin(), THEME_PRESETS.end(), trimmed) != THEME_PRESETS.end()) {
        return std::string(trimmed);
    }
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (trimmed.size() == 7 && trimmed[0] == '#' && std::all_of(trimmed.begin() + 1, trimmed.end(), hex)) {
        return text::lower_ascii(trimmed);
    }
    return std::nullopt;
}

json::Ordered to_json(const SoundSettings& sound) {
    json::Ordered answer = json::Ordered::object();
    answer["enabled"] = sound.enabled;
    answer["volume"] = sound.volume;
    return answer;
}

runtime::Task<std::optional<std::string>> get_theme() {
    const auto stored = co_await settings::load();
    co_return stored.theme;
}

runtime::Task<Result<void>> set_theme(std::string theme) {
    auto value = normalize_theme(theme);
    if (!value) {
        co_return Unexpected(
            LauncherError::other(fmt::format("invalid theme {}", text::debug_quoted(theme))));
    }
    Change change = [value = std::move(*value)](settings::Settings& s) { s.theme = value; };
    co_return co_await settings::update(std::move(change));
}

runtime::Task<SoundSettings> get_sound() {
    const auto stored = co_await settings::load();
    co_return SoundSettings{stored.sound_enabled.value_or(true),
                            clamp_volume(stored.sound_volume.value_or(0.5F))};
}

runtime::Task<Result<void>> set_sound(bool enabled, float volume) {
    Change change = [enabled, volume](settings::Settings& s) {
        s.sound_enabled = enabled;
        s.sound_volume = clamp_volume(volume);
    };
    co_return co_await settings::update(std::move(change));
}

runtime::Task<std::optional<std::string>> get_locale() {
    const auto stored = co_await settings::load();
    co_return stored.locale;
}

runtime::Task<Result<void>> set_locale(std::string locale) {
    Change change = [locale = std::move(locale)](settings::Settings& s) { s.locale = locale; };
    co_return co_await settings::update(std::move(change));
}

runtime::Task<settings::LaunchOptions> get_launch_options() {
    const auto stored = co_await settings::load();
    co_return stored.launch_options.value_or(settings::LaunchOptions{});
}

runtime::Task<Result<void>> set_launch_options(settings::LaunchOptions opts) {
    // Refused before loading: nothing is written that the game could not be given whole.
    if (auto storable = settings::check_custom_args(opts.custom_args); !storable) {
        co_return Unexpected(storable.error());
    }
    Change change = [opts = std::move(opts)](settings::Settings& s) { s.launch_options = opts; };
    co_return co_await settings::update(std::move(change));
}

} // namespace app_lib::commands
