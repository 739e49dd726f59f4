#pragma once

// get/set of theme, sound, locale and launch options, over settings.json.

#include <string>

#include <nlohmann/json.hpp>

#include "errors/launcher_error.hpp"
#include "platform/runtime/runtime.hpp"

namespace app_lib::commands {

// Each answers compact JSON text.
runtime::Task<Result<std::string>> get_theme();
runtime::Task<Result<std::string>> set_theme(std::string theme);
runtime::Task<Result<std::string>> get_sound();
runtime::Task<Result<std::string>> set_sound(bool enabled, double volume);
runtime::Task<Result<std::string>> get_locale();
runtime::Task<Result<std::string>> set_locale(std::string locale);
runtime::Task<Result<std::string>> get_launch_options();
runtime::Task<Result<std::string>> set_launch_options(nlohmann::json opts);

} // namespace app_lib::commands
