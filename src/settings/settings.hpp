#pragma once

// The player's preferences, kept in settings.json. Nothing holds them in memory: every user loads the
// file, changes its copy and saves the whole record back (use update() for that).

#include "errors/launcher_error.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/runtime.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::settings {

enum class Renderer { Auto, Dx12, Dx11, Vulkan };
enum class GpuVendor { Auto, Nvidia, Amd, Intel };

// "auto", "dx12", "dx11", "vulkan" / "auto", "nvidia", "amd", "intel".
std::string_view renderer_text(Renderer renderer);
std::string_view gpu_vendor_text(GpuVendor vendor);

// The kernel refuses any single argument of 128 KiB or more (MAX_ARG_STRLEN counts the terminating NUL),
// so this is the longest custom_args that can reach the game even when it is one word.
inline constexpr std::size_t MAX_CUSTOM_ARGS_BYTES = 131071;

struct LaunchOptions {
    Renderer renderer = Renderer::Auto;
    GpuVendor gpu_vendor = GpuVendor::Auto;
    bool use_all_cores = false;
    bool high_priority = false;
    bool no_texture_streaming = false;
    bool hide_render_warning = false;
    bool disable_sound = false;
    std::string custom_args;

    bool operator==(const LaunchOptions&) const = default;
};

struct Settings {
    std::optional<std::string> locale;
    std::optional<std::string> theme;
    std::optional<bool> sound_enabled;
    // Any number read from the file, to the nearest f32 (an infinity beyond its range).
    std::optional<float> sound_volume;
    std::optional<LaunchOptions> launch_options;

    bool operator==(const Settings&) const = default;
};

// Strict decoding: enumerations by their exact texts; LaunchOptions keys may be missing (defaults),
// never null; Settings keys may be missing or null (unset). Repeated keys fail; unknown keys are skipped.
json::Status decode(const json::Value& value, Renderer& out);
json::Status decode(const json::Value& value, GpuVendor& out);
json::Status decode(const json::Value& value, LaunchOptions& out);
json::Status decode(const json::Value& value, Settings& out);

// The value of `launch_options` as JSON text: null is unset, an object the options.
json::Expected<std::optional<LaunchOptions>> parse_launch_options(std::string_view json_text);
// A whole settings.json.
json::Expected<Settings> parse_settings(std::string_view bytes);

// OTHER "invalid custom_args: contains a NUL byte": an argument ends at a NUL, so the game would get
// its words cut short.
Result<void> refuse_nul(std::string_view custom_args);
// refuse_nul, then OTHER "invalid custom_args: {} bytes, at most 131071" for a longer text (its size in
// bytes of UTF-8): what set_launch_options may store.
Result<void> check_custom_args(std::string_view custom_args);

// All eight keys in field order, enumerations as their texts.
json::Ordered to_json(const LaunchOptions& options);
// The file's text: two-space pretty JSON, all five keys, unset (or non-finite volume) as null.
std::string serialize(const Settings& settings);

// Blocking forms, for the blocking pool. A file that cannot be read or parsed loads as the empty record.
Settings load_file(const std::filesystem::path& path);
Result<void> save_file(const std::filesystem::path& path, const Settings& settings);

// Every read and write of settings_path() takes its turn in one lane when one of these three is called,
// not when its task is awaited: they run one at a time, in call order, so of two writes the one called
// last is the one the file keeps.
//
// settings_path() loaded; never fails.
runtime::Task<Settings> load();
// settings_path() replaced by the record (folders created); IO with the system's text on failure.
runtime::Task<Result<void>> save(Settings settings);
// Loads, changes and saves in one turn, so overlapping changes never lose each other's fields.
runtime::Task<Result<void>> update(std::function<void(Settings&)> change);

// Tests only: while alive, each write of settings.json first calls the hook, on the lane, with the
// record about to be written; the hook may block to hold that write back.
class BeforeWrite {
  public:
    explicit BeforeWrite(std::function<void(const Settings&)> hook);
    ~BeforeWrite();
    BeforeWrite(const BeforeWrite&) = delete;
    BeforeWrite& operator=(const BeforeWrite&) = delete;
};

} // namespace app_lib::settings
