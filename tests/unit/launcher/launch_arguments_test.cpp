/*
 * Tests how build_arguments turns launch options into the game's argument words. Flags come first
 * in a fixed order, then the custom text split the way a shell would. When the quoting does not
 * close, it falls back to a plain whitespace split with one warning. It also checks debug_list,
 * the bracketed form the launcher logs argument lists in.
 */
#include "launcher/launch_arguments.hpp"
#include "platform/log/log.hpp"
#include "platform/text/debug_quoted.hpp"

#include <gtest/gtest.h>

namespace {

using namespace app_lib::launcher;
using app_lib::settings::GpuVendor;
using app_lib::settings::LaunchOptions;
using app_lib::text::debug_list;
using Words = std::vector<std::string>;

TEST(LaunchArguments, DefaultsGiveNothing) {
    EXPECT_EQ(build_arguments(LaunchOptions{}), Words{});
}

TEST(LaunchArguments, FlagsInFixedOrderThenCustomWords) {
    LaunchOptions all;
    all.gpu_vendor = GpuVendor::Intel;
    all.use_all_cores = all.high_priority = all.no_texture_streaming = all.hide_render_warning =
        all.disable_sound = true;
    all.custom_args = "-x";
    // The order is vendor, all cores, texture streaming, render warning, sound, then the custom
    // words; high_priority adds no word, as the AMD case shows.
    EXPECT_EQ(build_arguments(all), (Words{"-PreferIntel", "-USEALLAVAILABLECORES", "-NoTextureStreaming",
                                           "-norenderwarning", "-nosound", "-x"}));

    LaunchOptions amd;
    amd.gpu_vendor = GpuVendor::Amd;
    amd.high_priority = true;
    EXPECT_EQ(build_arguments(amd), Words{"-PreferAMD"});

    LaunchOptions example;
    example.gpu_vendor = GpuVendor::Nvidia;
    example.disable_sound = true;
    example.custom_args = R"(  -ExecCmds="r.ScreenPercentage 80" -log )";
    // Outer blanks are trimmed, and the double quotes group r.ScreenPercentage 80 into one word
    // without the quotes.
    EXPECT_EQ(build_arguments(example),
              (Words{"-PreferNVidia", "-nosound", "-ExecCmds=r.ScreenPercentage 80", "-log"}));
}

TEST(LaunchArguments, UnclosedQuoteFallsBackToWhiteSpaceWithOneWarning) {
    app_lib::log::Capture capture;
    LaunchOptions options;
    options.custom_args = " -log \"-ExecCmds=a b ";
    // In the fallback the quote character stays part of its word.
    EXPECT_EQ(build_arguments(options), (Words{"-log", "\"-ExecCmds=a", "b"}));
    EXPECT_EQ(capture.lines(),
              Words{"[app_lib::launcher][WARN] could not shell-parse custom launch args (missing "
                    "closing quote), falling back to whitespace split"});
}

TEST(LaunchArguments, BlankCustomArgsAddNothingAndWarnNothing) {
    app_lib::log::Capture capture;
    LaunchOptions options;
    options.custom_args = " \t\n\xe2\x80\x83";
    EXPECT_EQ(build_arguments(options), Words{});
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LaunchArguments, OverlongBlanksAreNotTrimmedOrSplitOn) {
    // An overlong-encoded space is not a blank, neither at the ends nor between words of the fallback.
    const std::pair<std::string, Words> cases[] = {
        {"\xc0\xa0-x\xe0\x80\xa0", {"\xc0\xa0-x\xe0\x80\xa0"}},
        {"'open\xc0\xa0-y -z", {"'open\xc0\xa0-y", "-z"}},
    };
    for (const auto& [custom, words] : cases) {
        LaunchOptions options;
        options.custom_args = custom;
        // In the second case the unclosed leading single quote forces the whitespace fallback.
        EXPECT_EQ(build_arguments(options), words) << custom;
    }
}

TEST(LaunchArguments, ListFormEscapes) {
    EXPECT_EQ(debug_list({}), "[]");
    EXPECT_EQ(debug_list({"-a", "b c"}), R"(["-a", "b c"])");
    EXPECT_EQ(debug_list({"q\"b\\", "t\tn\nr\r", std::string("z\0e", 3), "\x1b\x7f", "\xc3\xa9\xc2\x85"}),
              R"(["q\"b\\", "t\tn\nr\r", "z\0e", "\u{1b}\u{7f}", "é\u{85}"])");
}

} // namespace
