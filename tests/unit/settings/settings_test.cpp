/*
 * Tests the settings record both as text and as a stored file. parse_settings accepts only
 * well-formed objects and treats any damage as no record, and serialize writes a fixed pretty
 * layout. load, save and update go through the data file under the settings path. custom_args has
 * its own size and NUL checks, and overlapping updates are checked to lose no change.
 */
#include "settings/settings.hpp"
#include "support/settings_example.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace {

namespace settings = app_lib::settings;
using settings::GpuVendor;
using settings::LaunchOptions;
using settings::Renderer;
using settings::Settings;

using ql_test::FULL_SETTINGS_FILE;

// Matches FULL_SETTINGS_FILE, so it serves both the reading and the writing tests.
Settings full_record() {
    LaunchOptions opts;
    opts.gpu_vendor = GpuVendor::Nvidia;
    opts.use_all_cores = true;
    return Settings{"fr", "#4682ff", true, 0.35F, opts};
}

// A failed parse becomes the empty record, as a damaged file does on load, so tests can compare
// records directly.
Settings parsed(const std::string& text) {
    auto s = settings::parse_settings(text);
    return s ? *s : Settings{};
}

TEST(SettingsFile, EveryDamageReadsAsTheEmptyRecord) {
    // The damage covers trailing text, a byte order mark, values of the wrong type, and duplicate
    // keys at either level. It also covers renderer names in the wrong case or padded, invalid
    // UTF-8, a cut-off object, and any top level that is not an object.
    const std::string cases[] = {
        "",
        " \n\t ",
        R"({"theme":"red"} x)",
        "\xEF\xBB\xBF{\"theme\":\"red\"}",
        R"({"theme":"red","sound_volume":"0.5"})",
        R"({"locale":"fr","theme":5})",
        R"({"theme":"red","sound_enabled":"true"})",
        R"({"theme":"red","theme":"blue"})",
        R"({"theme":"red","launch_options":{"renderer":"DX12"}})",
        R"({"theme":"red","launch_options":{"renderer":" dx12"}})",
        R"({"theme":"red","launch_options":{"gpu_vendor":"Intel"}})",
        R"({"theme":"red","launch_options":{"use_all_cores":null}})",
        R"({"theme":"red","launch_options":{"custom_args":null}})",
        R"({"theme":"red","launch_options":{"disable_sound":false,"disable_sound":false}})",
        R"({"theme":"red","launch_options":5})",
        "{\"theme\":\"r\xFF\"}",
        R"({"theme":"red")",
        "null",
        R"("red")",
        "5",
        "true",
        R"(["fr","red"])",
    };
    for (const auto& text : cases) {
        // Each must fail as a whole; none may yield a partly filled record.
        EXPECT_FALSE(settings::parse_settings(text).has_value()) << text;
    }
}

TEST(SettingsFile, ReadsWhatItAccepts) {
    EXPECT_EQ(parsed(FULL_SETTINGS_FILE), full_record());
    EXPECT_EQ(parsed("{}"), Settings{});
    // null stands for an absent field, the same as leaving it out.
    EXPECT_EQ(
        parsed(
            R"({"locale":null,"theme":null,"sound_enabled":null,"sound_volume":null,"launch_options":null})"),
        Settings{});
    // Unknown keys are skipped, whatever nesting they hold.
    EXPECT_EQ(parsed(" \r\n{\"theme\":\"Purple\",\"other\":{\"a\":[1,{\"b\":null}]}}\n ").theme, "Purple");
    EXPECT_EQ(parsed(R"({"launch_options":{}})").launch_options, LaunchOptions{});
    EXPECT_EQ(parsed(R"({"launch_options":{"renderer":"vulkan","x":1}})").launch_options->renderer,
              Renderer::Vulkan);
    // Whole numbers, values above 1 and negatives are all kept as given; 1e39 is past the float
    // range and becomes infinity.
    EXPECT_EQ(parsed(R"({"sound_volume":1})").sound_volume, 1.0F);
    EXPECT_EQ(parsed(R"({"sound_volume":2.5})").sound_volume, 2.5F);
    EXPECT_EQ(parsed(R"({"sound_volume":-7})").sound_volume, -7.0F);
    EXPECT_EQ(parsed(R"({"sound_volume":1e39})").sound_volume, std::numeric_limits<float>::infinity());
    EXPECT_EQ(parsed(R"({"locale":""})").locale, "");
}

TEST(SettingsFile, LaunchOptionsValue) {
    // Unlike the whole record, launch options report why they fail, with line and column; null is
    // a valid empty value.
    EXPECT_EQ(settings::parse_launch_options("null").value(), std::nullopt);
    EXPECT_EQ(settings::parse_launch_options("{}").value(), LaunchOptions{});
    EXPECT_EQ(settings::parse_launch_options(R"({"renderer":"DX12"})").error().text(),
              "unknown variant `DX12`, expected one of `auto`, `dx12`, `dx11`, `vulkan` at line 1 column 18");
    EXPECT_EQ(settings::parse_launch_options(R"({"use_all_cores":null})").error().text(),
              "invalid type: null, expected a boolean at line 1 column 21");
    EXPECT_EQ(settings::parse_launch_options("[]").error().text(),
              "invalid type: sequence, expected struct LaunchOptions at line 1 column 1");
}

TEST(SettingsFile, WrittenByteForByte) {
    EXPECT_EQ(settings::serialize(full_record()), FULL_SETTINGS_FILE);
    // Every field is written, absent ones as null, with a two-space indent and no final newline.
    EXPECT_EQ(settings::serialize(Settings{}), "{\n"
                                               "  \"locale\": null,\n"
                                               "  \"theme\": null,\n"
                                               "  \"sound_enabled\": null,\n"
                                               "  \"sound_volume\": null,\n"
                                               "  \"launch_options\": null\n"
                                               "}");
    Settings odd;
    odd.theme = "a\"b";
    // Infinity cannot be written as a JSON number, so it comes out as null.
    odd.sound_volume = std::numeric_limits<float>::infinity();
    odd.launch_options = LaunchOptions{};
    // The tab and the control byte are escaped and the backslash is doubled; the slash and the two
    // UTF-8 bytes are left as they are.
    odd.launch_options->custom_args = "-a\t-b \\ / \x01 \xC3\xA9";
    const std::string text = settings::serialize(odd);
    EXPECT_NE(text.find(R"("theme": "a\"b",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("sound_volume": null,)"), std::string::npos) << text;
    EXPECT_NE(text.find("\"custom_args\": \"-a\\t-b \\\\ / \\u0001 \xC3\xA9\"\n  }\n}"), std::string::npos)
        << text;
}

TEST(SettingsFile, VolumesRoundTripAsFloatText) {
    const std::pair<const char*, const char*> cases[] = {
        {"1", "1.0"}, {"2.5", "2.5"}, {"0.35", "0.35"}, {"0", "0.0"}, {"1e-7", "1e-7"}, {"1e39", "null"},
    };
    // Whole numbers gain .0 and small values keep exponent form; 1e39, read as infinity, is
    // written back as null.
    for (const auto& [in, out] : cases) {
        const auto text = settings::serialize(parsed(std::string(R"({"sound_volume":)") + in + "}"));
        EXPECT_NE(text.find(std::string("\"sound_volume\": ") + out + ","), std::string::npos) << in << "\n"
                                                                                               << text;
    }
}

TEST(SettingsStore, LoadAndSaveUseTheSettingsPath) {
    ql_test::TempDir home;
    ql_test::EnvGuard h("HOME", home.path().string()), x("XDG_DATA_HOME", std::nullopt);
    const auto file = home.path() / ".local/share/launcher/settings.json";

    // No file yet under the temporary HOME reads as the empty record.
    EXPECT_EQ(app_lib::runtime::block_on(settings::load()), Settings{});
    ASSERT_TRUE(app_lib::runtime::block_on(settings::save(full_record())).has_value());
    EXPECT_EQ(ql_test::read_file(file), FULL_SETTINGS_FILE);
    EXPECT_EQ(app_lib::runtime::block_on(settings::load()), full_record());

    // A stored file with a duplicate key is damaged and loads as empty, not as red.
    ql_test::write_file(file, R"({"theme":"red","theme":"red"})");
    EXPECT_EQ(app_lib::runtime::block_on(settings::load()), Settings{});
}

TEST(SettingsStore, OnlyARegularFileOfSaneSizeIsRead) {
    ql_test::TempDir home;
    ql_test::EnvGuard h("HOME", home.path().string()), x("XDG_DATA_HOME", std::nullopt);
    const auto file = home.path() / ".local/share/launcher/settings.json";
    ASSERT_TRUE(app_lib::runtime::block_on(settings::save(full_record())).has_value());

    // Larger than the reader accepts: not written, and the record in place survives.
    Settings big = full_record();
    // 2 << 20 bytes is 2 MiB; the save is refused with EFBIG, and the earlier file loads
    // unchanged.
    big.launch_options->custom_args = std::string(2U << 20U, 'a');
    const auto refused = app_lib::runtime::block_on(settings::save(big));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), app_lib::errors::from_errno(EFBIG));
    EXPECT_EQ(refused.error().text, "File too large (os error 27)");
    EXPECT_EQ(app_lib::runtime::block_on(settings::load()), full_record());
    // Valid, but written by something else and larger than any file the store writes: read as damaged.
    ql_test::write_file(file, settings::serialize(big));
    // Even when written around the store, the oversized file still loads as the empty record.
    EXPECT_EQ(app_lib::runtime::block_on(settings::load()), Settings{});

    // A FIFO neither blocks the load nor the change that follows it (nobody reads the other end).
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Loading runs on its own thread with a 20-second bound, so an open that blocks fails the test
    // instead of hanging it.
    auto load = std::async(std::launch::async, [] { return app_lib::runtime::block_on(settings::load()); });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        (void)std::ofstream(file); // lets the blocked reader end
        FAIL() << "loading a FIFO blocked";
    }
    EXPECT_EQ(load.get(), Settings{});
    std::function<void(Settings&)> set_theme = [](Settings& s) { s.theme = "red"; };
    // update reads, changes and writes; the write through the FIFO finds no reader, so it fails
    // with ENXIO instead of waiting.
    auto changed = app_lib::runtime::block_on(settings::update(std::move(set_theme)));
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().text, "No such device or address (os error 6)");
}

TEST(CustomArgs, WhatOneArgumentCanCarryAndNoNul) {
    const std::string nul_refusal = "invalid custom_args: contains a NUL byte";
    const std::string e_acute = "\xC3\xA9"; // two bytes of UTF-8
    std::string half_e;
    // 65536 copies of the two-byte character make 131072 bytes.
    for (int i = 0; i < 65536; ++i) {
        half_e += e_acute;
    }
    // The limit is 131071 bytes, and dropping one character from half_e gives 131070 bytes, under
    // it. 131072 NUL bytes are refused for the NUL, so that check comes before the size check.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"-log -ExecCmds=\"r.ScreenPercentage 80\"", ""},
        {std::string(131071, 'a'), ""},
        {std::string(131072, 'a'), "invalid custom_args: 131072 bytes, at most 131071"},
        {std::string(1050000, 'a'), "invalid custom_args: 1050000 bytes, at most 131071"},
        {half_e.substr(2), ""},                                        // 65535 characters, 131070 bytes
        {half_e, "invalid custom_args: 131072 bytes, at most 131071"}, // bytes are counted, not characters
        {std::string("-a\0-b -c", 8), nul_refusal},
        {std::string("\0", 1), nul_refusal},
        {std::string(131072, '\0'), nul_refusal},
    };
    for (const auto& [custom, refusal] : cases) {
        const auto checked = settings::check_custom_args(custom);
        if (refusal.empty()) {
            EXPECT_TRUE(checked.has_value()) << custom.size() << " bytes";
        } else {
            ASSERT_FALSE(checked.has_value()) << custom.size() << " bytes";
            EXPECT_EQ(checked.error(), app_lib::LauncherError::other(refusal));
        }
        const bool has_nul = custom.find('\0') != std::string::npos;
        // refuse_nul looks only for NUL, whatever the size.
        EXPECT_EQ(settings::refuse_nul(custom).has_value(), !has_nul) << custom.size() << " bytes";
    }
}

// The longest custom_args, every byte of it written as \u00XX, still makes a file the reader takes back
// with every other preference.
TEST(CustomArgs, TheLongestStorableTextSurvivesASaveAndALoad) {
    ql_test::TempDir home;
    ql_test::EnvGuard h("HOME", home.path().string()), x("XDG_DATA_HOME", std::nullopt);
    Settings longest = full_record();
    longest.locale = std::string(4096, 'l');
    longest.launch_options->custom_args = std::string(settings::MAX_CUSTOM_ARGS_BYTES, '\x01');
    ASSERT_TRUE(settings::check_custom_args(longest.launch_options->custom_args).has_value());
    ASSERT_TRUE(app_lib::runtime::block_on(settings::save(longest)).has_value());
    EXPECT_EQ(app_lib::runtime::block_on(settings::load()), longest);
}

// Each change reads the file and writes it back; under the store's lock none is lost however they overlap.
TEST(SettingsStore, OverlappingUpdatesKeepEveryChange) {
    ql_test::TempDir home;
    ql_test::EnvGuard h("HOME", home.path().string()), x("XDG_DATA_HOME", std::nullopt);
    // 64 updates start at once on the worker pool, each adding 1 to a volume that starts absent,
    // so a final 64 shows that no update saw a stale file.
    constexpr int ROUNDS = 64;
    std::vector<std::future<app_lib::Result<void>>> pending;
    for (int i = 0; i < ROUNDS; ++i) {
        std::function<void(Settings&)> add_one = [](Settings& s) {
            s.sound_volume = s.sound_volume.value_or(0) + 1;
        };
        // use_future makes co_spawn return a std::future, so the test thread can wait for each
        // result.
        pending.push_back(asio::co_spawn(app_lib::runtime::workers(), settings::update(std::move(add_one)),
                                         asio::use_future));
    }
    for (auto& p : pending) {
        ASSERT_TRUE(p.get().has_value());
    }
    EXPECT_EQ(app_lib::runtime::block_on(settings::load()).sound_volume, static_cast<float>(ROUNDS));
}

} // namespace
