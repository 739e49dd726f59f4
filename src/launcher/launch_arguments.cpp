/*
 * Turns the player's launch options into the game's argument list. At most one GPU preference flag
 * comes first, then the fixed engine switches in a set order, then the player's own words. Custom
 * text is split as a shell would split it. Text the shell splitter rejects is split on white space
 * instead, so a stray quote does not drop the player's arguments.
 */
#include "launcher/launch_arguments.hpp"

#include "launcher/shell_words.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

#include <cstdint>
#include <fmt/format.h>

namespace app_lib::launcher {

namespace {
constexpr std::string_view LOG_TARGET = "app_lib::launcher";

void append_custom_args(std::vector<std::string>& args, std::string_view custom) {
    const std::string_view trimmed = text::trim_white_space(custom);
    // Empty or blank-only custom text adds nothing, so the game never gets an empty trailing
    // argument.
    if (trimmed.empty()) {
        return;
    }
    auto words = split_shell_words(trimmed);
    if (!words) {
        log::warn(LOG_TARGET,
                  "could not shell-parse custom launch args ({}), falling back to whitespace split",
                  words.error());
        // Example: -log "x fails on the missing quote and becomes the two words -log and "x, with
        // the quote kept.
        words = split_unicode_whitespace(trimmed);
    }
    args.insert(args.end(), std::make_move_iterator(words->begin()), std::make_move_iterator(words->end()));
}

} // namespace

std::vector<std::string> build_arguments(const settings::LaunchOptions& options) {
    std::vector<std::string> args;
    switch (options.gpu_vendor) {
    case settings::GpuVendor::Nvidia:
        args.emplace_back("-PreferNVidia");
        break;
    case settings::GpuVendor::Amd:
        args.emplace_back("-PreferAMD");
        break;
    case settings::GpuVendor::Intel:
        args.emplace_back("-PreferIntel");
        break;
    case settings::GpuVendor::Auto:
        break;
    }
    if (options.use_all_cores) {
        args.emplace_back("-USEALLAVAILABLECORES");
    }
    if (options.no_texture_streaming) {
        args.emplace_back("-NoTextureStreaming");
    }
    if (options.hide_render_warning) {
        args.emplace_back("-norenderwarning");
    }
    if (options.disable_sound) {
        args.emplace_back("-nosound");
    }
    append_custom_args(args, options.custom_args);
    return args;
}

} // namespace app_lib::launcher
