#pragma once

// get/set of theme, sound, locale and launch options, over settings.json.

#include "errors/launcher_error.hpp"
#include "platform/runtime/runtime.hpp"
#include "settings/settings.hpp"

#include <string>

namespace app_lib::commands {

// Each answers compact JSON text; setters answer null or IO (set_theme also OTHER "invalid theme ...").
runtime::Task<Result<std::string>> get_theme();
runtime::Task<Result<std::string>> set_theme(std::string theme);
runtime::Task<Result<std::string>> get_sound();
// `volume` is already the nearest 32-bit float of the page's number.
runtime::Task<Result<std::string>> set_sound(bool enabled, float volume);
runtime::Task<Result<std::string>> get_locale();
runtime::Task<Result<std::string>> set_locale(std::string locale);
runtime::Task<Result<std::string>> get_launch_options();
runtime::Task<Result<std::string>> set_launch_options(settings::LaunchOptions opts);

// The value set_theme stores for a text: a preset, or "#" and six hex digits in lower case; nullopt
// when the text (trimmed of Unicode white space) is neither.
std::optional<std::string> normalize_theme(std::string_view theme);

} // namespace app_lib::commands
