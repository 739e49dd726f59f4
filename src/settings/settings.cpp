/*
 * Keeps the player's preferences in settings.json. Every load, save and update runs as one task on
 * a single runtime lane, so they run one at a time in call order. Decoding goes through
 * json::Struct, and the enumerations use shared text tables in both directions. serialize always
 * writes every key and writes unset fields as null. load_file turns any read or parse failure into
 * an empty Settings. save and update both write through write_on_lane, which first calls the hook
 * installed by BeforeWrite, if one is set.
 */
#include "settings/settings.hpp"

#include "platform/runtime/lane.hpp"
#include "settings/data_file.hpp"
#include "settings/paths.hpp"

#include <array>
#include <fmt/format.h>
#include <mutex>

namespace app_lib::settings {

namespace {

// Every read and write of settings.json in this process takes its turn in this lane.
runtime::Lane& file_lane() {
    // A function-local static: it is built on first use, its initialisation is thread-safe, and
    // every caller shares the same lane.
    static runtime::Lane lane;
    return lane;
}

// Guards only g_before_write; the lane, not this mutex, orders the file reads and writes.
std::mutex g_seam_mutex;
std::function<void(const Settings&)> g_before_write;

Result<void> write_on_lane(const std::filesystem::path& path, const Settings& settings) {
    std::function<void(const Settings&)> before;
    {
        std::lock_guard lock(g_seam_mutex);
        // The hook is copied under the lock and called after the lock is released. A hook that
        // blocks therefore never keeps the BeforeWrite destructor waiting on the mutex.
        before = g_before_write;
    }
    if (before) {
        before(settings);
    }
    return save_file(path, settings);
}

// Each enumeration's texts, read and written from the same table; the first entry is the default.
constexpr std::array<std::pair<std::string_view, Renderer>, 4> RENDERER_TEXTS{{
    {"auto", Renderer::Auto},
    {"dx12", Renderer::Dx12},
    {"dx11", Renderer::Dx11},
    {"vulkan", Renderer::Vulkan},
}};
constexpr std::array<std::pair<std::string_view, GpuVendor>, 4> GPU_VENDOR_TEXTS{{
    {"auto", GpuVendor::Auto},
    {"nvidia", GpuVendor::Nvidia},
    {"amd", GpuVendor::Amd},
    {"intel", GpuVendor::Intel},
}};

// A linear scan of the table. A value that is not in the table falls back to the first entry, so
// static_cast<Renderer>(9) gives "auto".
template <class E, std::size_t N>
std::string_view text_of(const std::array<std::pair<std::string_view, E>, N>& texts, E value) {
    for (const auto& [text, e] : texts) {
        if (e == value) {
            return text;
        }
    }
    return texts.front().first;
}

// Even with every byte escaped as \u00XX, the longest custom_args leaves the file room for the rest.
static_assert(MAX_CUSTOM_ARGS_BYTES * 6 + 64 * 1024 < MAX_DATA_FILE_BYTES);

} // namespace

Result<void> refuse_nul(std::string_view custom_args) {
    // A NUL anywhere in the text is refused, not only a trailing one.
    if (custom_args.find('\0') != std::string_view::npos) {
        return Unexpected(LauncherError::other("invalid custom_args: contains a NUL byte"));
    }
    return {};
}

Result<void> check_custom_args(std::string_view custom_args) {
    // The NUL check runs first, so a text that is both too long and holds a NUL reports the NUL.
    if (auto whole = refuse_nul(custom_args); !whole) {
        return whole;
    }
    // The size is counted in bytes, not characters: 131072 bytes fails with "131072 bytes, at most
    // 131071".
    if (custom_args.size() > MAX_CUSTOM_ARGS_BYTES) {
        return Unexpected(LauncherError::other(fmt::format("invalid custom_args: {} bytes, at most {}",
                                                           custom_args.size(), MAX_CUSTOM_ARGS_BYTES)));
    }
    return {};
}

std::string_view renderer_text(Renderer renderer) {
    return text_of(RENDERER_TEXTS, renderer);
}

std::string_view gpu_vendor_text(GpuVendor vendor) {
    return text_of(GPU_VENDOR_TEXTS, vendor);
}

json::Status decode(const json::Value& value, Renderer& out) {
    return json::decode_enum(value, out, "enum Renderer", RENDERER_TEXTS);
}

json::Status decode(const json::Value& value, GpuVendor& out) {
    return json::decode_enum(value, out, "enum GpuVendor", GPU_VENDOR_TEXTS);
}

json::Status decode(const json::Value& value, LaunchOptions& out) {
    return json::Struct("struct LaunchOptions")
        .optional("renderer", out.renderer)
        .optional("gpu_vendor", out.gpu_vendor)
        .optional("use_all_cores", out.use_all_cores)
        .optional("high_priority", out.high_priority)
        .optional("no_texture_streaming", out.no_texture_streaming)
        .optional("hide_render_warning", out.hide_render_warning)
        .optional("disable_sound", out.disable_sound)
        .optional("custom_args", out.custom_args)
        .read(value);
}

json::Status decode(const json::Value& value, Settings& out) {
    return json::Struct("struct Settings")
        .optional("locale", out.locale)
        .optional("theme", out.theme)
        .optional("sound_enabled", out.sound_enabled)
        .optional("sound_volume", out.sound_volume)
        .optional("launch_options", out.launch_options)
        .read(value);
}

// The optional target lets a JSON null come back as nullopt rather than as a decoding error.
json::Expected<std::optional<LaunchOptions>> parse_launch_options(std::string_view json_text) {
    return json::read<std::optional<LaunchOptions>>(json_text);
}

json::Expected<Settings> parse_settings(std::string_view bytes) {
    return json::read<Settings>(bytes);
}

json::Ordered to_json(const LaunchOptions& options) {
    json::Ordered o = json::Ordered::object();
    // All eight keys are written even when they hold their defaults, so the object never depends
    // on which fields were changed.
    o["renderer"] = renderer_text(options.renderer);
    o["gpu_vendor"] = gpu_vendor_text(options.gpu_vendor);
    o["use_all_cores"] = options.use_all_cores;
    o["high_priority"] = options.high_priority;
    o["no_texture_streaming"] = options.no_texture_streaming;
    o["hide_render_warning"] = options.hide_render_warning;
    o["disable_sound"] = options.disable_sound;
    o["custom_args"] = options.custom_args;
    return o;
}

std::string serialize(const Settings& settings) {
    // A generic lambda, so one helper covers both the string and the number optionals.
    const auto or_null = [](const auto& field) {
        return field ? json::Ordered(*field) : json::Ordered(nullptr);
    };
    json::Ordered o = json::Ordered::object();
    o["locale"] = or_null(settings.locale);
    o["theme"] = or_null(settings.theme);
    o["sound_enabled"] = or_null(settings.sound_enabled);
    o["sound_volume"] = or_null(settings.sound_volume);
    // launch_options is written as a nested object, or as null when unset.
    o["launch_options"] = settings.launch_options ? to_json(*settings.launch_options) : nullptr;
    return json::to_pretty(o);
}

Settings load_file(const std::filesystem::path& path) {
    auto bytes = read_data_file(path);
    // A missing file and an unreadable file both give the same empty record.
    if (!bytes) {
        return {};
    }
    // One bad value loses the whole record: there is no partial result.
    auto parsed = parse_settings(*bytes);
    // A damaged file loads as empty, so an update() over it saves only the fields its change sets.
    return parsed ? std::move(*parsed) : Settings{};
}

Result<void> save_file(const std::filesystem::path& path, const Settings& settings) {
    return write_data_file(path, serialize(settings));
}

runtime::Task<Settings> load() {
    // settings_path() is worked out when the task runs on the lane, not when load() is called.
    return file_lane().submit([] { return load_file(settings_path()); });
}

runtime::Task<Result<void>> save(Settings settings) {
    return file_lane().submit(
        [settings = std::move(settings)] { return write_on_lane(settings_path(), settings); });
}

runtime::Task<Result<void>> update(std::function<void(Settings&)> change) {
    return file_lane().submit([change = std::move(change)] {
        // The path is taken once, so the load and the write in this turn use the same file even if
        // the environment changes in between.
        const auto path = settings_path();
        Settings settings = load_file(path);
        change(settings);
        return write_on_lane(path, settings);
    });
}

// Installing a hook replaces any hook that is already set.
BeforeWrite::BeforeWrite(std::function<void(const Settings&)> hook) {
    std::lock_guard lock(g_seam_mutex);
    g_before_write = std::move(hook);
}

BeforeWrite::~BeforeWrite() {
    std::lock_guard lock(g_seam_mutex);
    // A write that has already copied the hook still calls the old one.
    g_before_write = nullptr;
}

} // namespace app_lib::settings
