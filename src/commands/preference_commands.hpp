#pragma once

// get/set of theme, sound, locale and launch options, over settings.json.

#include "errors/launcher_error.hpp"
#include "platform/runtime/runtime.hpp"
#include "settings/settings.hpp"

#include <optional>
#include <string>

namespace app_lib::commands {

// The answer of get_sound: the stored values or their defaults, the volume clamped to 0..1.
struct SoundSettings {
    bool enabled = true;
    float volume = 0.5F;
};
json::Ordered to_json(const SoundSettings& sound);

// Each call takes its turn on settings.json when it is made, not when its task is awaited, so calls
// made in the page's order land in that order (settings::update). Getters never fail (a damaged file reads as
// defaults); setters fail with IO (set_theme also with OTHER "invalid theme ...", set_launch_options with the
// OTHER refusals of settings::check_custom_args).
runtime::Task<std::optional<std::string>> get_theme();
runtime::Task<Result<void>> set_theme(std::string theme);
runtime::Task<SoundSettings> get_sound();
// `volume` is already the nearest 32-bit float of the page's number.
runtime::Task<Result<void>> set_sound(bool enabled, float volume);
runtime::Task<std::optional<std::string>> get_locale();
runtime::Task<Result<void>> set_locale(std::string locale);
runtime::Task<settings::LaunchOptions> get_launch_options();
runtime::Task<Result<void>> set_launch_options(settings::LaunchOptions opts);

// The value set_theme stores for a text: a preset, or "#" and six hex digits in lower case; nullopt
// when the text (trimmed of Unicode white space) is neither.
std::optional<std::string> normalize_theme(std::string_view theme);

} // namespace app_lib::commands
