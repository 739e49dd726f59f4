#pragma once

// The game's command line, built from the player's launch options.

#include <string>
#include <string_view>
#include <vector>

namespace app_lib::launcher {

// Stand-in for the preferences' launch options until the settings module provides them.
enum class GpuVendor { Auto, Nvidia, Amd, Intel };
struct LaunchOptions {
    GpuVendor gpu_vendor = GpuVendor::Auto;
    bool use_all_cores = false;
    bool high_priority = false;
    bool no_texture_streaming = false;
    bool hide_render_warning = false;
    bool disable_sound = false;
    std::string custom_args;
};

// The engine flags for the options, then the words of `custom_args`. The renderer and high priority
// have no effect on Linux.
std::vector<std::string> build_arguments(const LaunchOptions& options);

// ["a", "b \"c\""]: each text quoted, with quotes, backslashes and control characters escaped.
std::string list_form(const std::vector<std::string>& texts);

} // namespace app_lib::launcher
