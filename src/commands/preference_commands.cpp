/*
 * Implements the preference commands over the settings file: getters load the settings and pick
 * one value through answer_from, while setters check or clamp their input and hand
 * settings::update the change to apply. Input that is refused is answered at once through
 * answer_now, without touching the file. Themes are normalised to a preset or a lower-case #rrggbb
 * value, and volumes are kept within 0..1 both when stored and when read.
 */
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

// Presets are matched exactly after trimming, so "Red" is refused.
constexpr std::array<std::string_view, 4> THEME_PRESETS = {"red", "blue", "green", "yellow"};

// Clamps into 0..1, so 1.5 gives 1 and -0.2 gives 0; a NaN fails both tests and is returned
// unchanged.
float clamp_volume(float volume) {
    if (volume < 0.0F) {
        return 0.0F;
    }
    if (volume > 1.0F) {
        return 1.0F;
    }
    return volume;
}

// Wraps an outcome already known in a task, so a refused setter returns the same type as
// settings::update without loading or writing the file.
runtime::Task<Result<void>> answer_now(Result<void> outcome) {
    co_return outcome;
}

// The loaded task is a parameter, so it lives in this frame (GCC 12 rule, platform/runtime/runtime.hpp).
template <class Pick>
auto answer_from(runtime::Task<settings::Settings> loaded, Pick pick)
    -> runtime::Task<std::invoke_result_t<Pick&, const settings::Settings&>> {
    const settings::Settings stored = co_await std::move(loaded);
    co_return pick(stored);
}

} // namespace

std::optional<std::string> normalize_theme(std::string_view theme) {
    const std::string_view trimmed = text::trim_white_space(theme);
    if (std::find(THEME_PRESETS.begin(), THEME_PRESETS.end(), trimmed) != THEME_PRESETS.end()) {
        return std::string(trimmed);
    }
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // A colour must be exactly '#' and six hex digits: "#ABCDEF" is stored as "#abcdef", while
    // "#abc" or "abcdef" give nullopt.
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

// The tasks below are made by plain functions, not coroutines: each call takes its turn on the file
// as it is made (settings.hpp), and only the answer is left for the task.

runtime::Task<std::optional<std::string>> get_theme() {
    return answer_from(settings::load(), [](const settings::Settings& s) { return s.theme; });
}

runtime::Task<Result<void>> set_theme(std::string theme) {
    auto value = normalize_theme(theme);
    if (!value) {
        return answer_now(
            Unexpected(LauncherError::other(fmt::format("invalid theme {}", text::debug_quoted(theme)))));
    }
    return settings::update([value = std::move(*value)](settings::Settings& s) { s.theme = value; });
}

runtime::Task<SoundSettings> get_sound() {
    return answer_from(settings::load(), [](const settings::Settings& s) {
        // Missing values fall back to enabled and 0.5, and a stored volume outside 0..1 is clamped
        // on read as well.
        return SoundSettings{s.sound_enabled.value_or(true), clamp_volume(s.sound_volume.value_or(0.5F))};
    });
}

runtime::Task<Result<void>> set_sound(bool enabled, float volume) {
    return settings::update([enabled, volume](settings::Settings& s) {
        s.sound_enabled = enabled;
        // The volume is clamped before it is stored, so 2.0 is saved as 1.0.
        s.sound_volume = clamp_volume(volume);
    });
}

runtime::Task<std::optional<std::string>> get_locale() {
    return answer_from(settings::load(), [](const settings::Settings& s) { return s.locale; });
}

runtime::Task<Result<void>> set_locale(std::string locale) {
    return settings::update([locale = std::move(locale)](settings::Settings& s) { s.locale = locale; });
}

runtime::Task<settings::LaunchOptions> get_launch_options() {
    return answer_from(settings::load(), [](const settings::Settings& s) {
        // Absent launch options read as a default-constructed LaunchOptions.
        return s.launch_options.value_or(settings::LaunchOptions{});
    });
}

runtime::Task<Result<void>> set_launch_options(settings::LaunchOptions opts) {
    // Refused before loading: nothing is written that the game could not be given whole.
    if (auto storable = settings::check_custom_args(opts.custom_args); !storable) {
        return answer_now(Unexpected(storable.error()));
    }
    return settings::update([opts = std::move(opts)](settings::Settings& s) { s.launch_options = opts; });
}

} // namespace app_lib::commands
