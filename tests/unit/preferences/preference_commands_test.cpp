/*
 * Sends the preference commands (theme, locale, sound and launch options) through
 * lib::invoke_handler and reads back both the answers and the settings file. HOME points at a
 * fresh temporary folder, and XDG_DATA_HOME and QUARVELIN_INSTALL_DIR are held with no value, so
 * the file lands at .local/share/launcher/settings.json under that folder. The run helper gives
 * each call its own recording responder and blocks until the answer arrives as text, "ok <json>"
 * or "err <json>". The tests cover trimming and validation, clamping, decoding errors, size
 * limits, damaged files, unwritable paths, and ordering when setters overlap.
 */
#include "lib/invoke_handler.hpp"
#include "settings/settings.hpp"
#include "support/fake_shell.hpp"
#include "support/settings_example.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using app_lib::lib::Call;
using nlohmann::json;
namespace fs = std::filesystem;

// What get_launch_options answers when nothing is stored, with the fields in their fixed order. It
// is also what an empty options object stores.
const char* const DEFAULT_OPTIONS =
    R"(ok {"renderer":"auto","gpu_vendor":"auto","use_all_cores":false,"high_priority":false,)"
    R"("no_texture_streaming":false,"hide_render_warning":false,"disable_sound":false,"custom_args":""})";

// The preference commands through the real dispatcher, with HOME in a fresh folder.
class Preferences : public ::testing::Test {
  protected:
    // Declared before home_env and file because both read home.path(). Members are built in
    // declaration order.
    ql_test::TempDir home;
    ql_test::EnvGuard home_env{"HOME", home.path().string()};
    ql_test::EnvGuard xdg_env{"XDG_DATA_HOME", std::nullopt};
    ql_test::EnvGuard install_env{"QUARVELIN_INSTALL_DIR", std::nullopt};
    fs::path file = home.path() / ".local/share/launcher/settings.json";

    // state, emitter, opener and exit come before app because app is built from them.
    app_lib::commands::AppState state;
    ql_test::RecordingEmitter emitter;
    ql_test::RecordingOpener opener;
    ql_test::RecordingExit exit;
    app_lib::lib::AppContext app{state, {emitter, opener, exit}};

    // Each call gets its own responder, so answers from different calls never mix. EXPECT_TRUE
    // checks that the dispatcher accepted the command name, and wait() blocks until the handler
    // has answered.
    std::string run(const std::string& command, json args = json::object()) {
        auto responder = std::make_shared<ql_test::RecordingResponder>();
        EXPECT_TRUE(app_lib::lib::invoke_handler(app, Call{command, std::move(args), responder}));
        return responder->wait();
    }
    // Returns "(none)" when the file is missing, so before/after comparisons also work when no
    // file has been written yet.
    std::string file_text() const { return fs::exists(file) ? ql_test::read_file(file) : "(none)"; }
    // Creates the parent folders first, so a test can place a hand-written file before any setter
    // has run.
    void write(const std::string& text) {
        fs::create_directories(file.parent_path());
        ql_test::write_file(file, text);
    }
};

// Reading a preference never creates the file. The sound default is enabled at volume 0.5, and
// theme and locale default to null.
TEST_F(Preferences, DefaultsWithoutAFile) {
    EXPECT_EQ(run("get_theme"), "ok null");
    EXPECT_EQ(run("get_locale"), "ok null");
    EXPECT_EQ(run("get_sound"), R"(ok {"enabled":true,"volume":0.5})");
    EXPECT_EQ(run("get_launch_options"), DEFAULT_OPTIONS);
    EXPECT_FALSE(fs::exists(file));
}

// Surrounding whitespace is removed, including the multi-byte characters around "blue", and hex
// colours are stored in lower case. For example, "\t#ABCdef\r" is stored as "#abcdef".
TEST_F(Preferences, ThemesAreTrimmedAndNormalised) {
    const std::pair<const char*, const char*> cases[] = {
        {"  red  ", R"("red")"},
        {"#4682FF", R"("#4682ff")"},
        {"#4682ff\n", R"("#4682ff")"},
        {"\xC2\xA0"
         "blue\xE3\x80\x80",
         R"("blue")"},
        {"\t#ABCdef\r", R"("#abcdef")"},
    };
    for (const auto& [theme, stored] : cases) {
        EXPECT_EQ(run("set_theme", json{{"theme", theme}}), "ok null") << theme;
        EXPECT_EQ(run("get_theme"), std::string("ok ") + stored) << theme;
    }
}

// Names are case-sensitive, and trimming happens before the check, so " Blue " fails as "Blue". A
// hex colour needs "#" and exactly six hex digits. The error message quotes the input as sent,
// with tabs, quotes, backslashes and the zero-width character escaped. The file keeps the earlier
// "green".
TEST_F(Preferences, InvalidThemesAreRejectedAndLeaveTheFileAlone) {
    ASSERT_EQ(run("set_theme", json{{"theme", "green"}}), "ok null");
    const std::string before = file_text();
    const std::pair<const char*, const char*> cases[] = {
        {"Red", R"(invalid theme \"Red\")"},
        {"purple", R"(invalid theme \"purple\")"},
        {"#12345", R"(invalid theme \"#12345\")"},
        {"#1234567", R"(invalid theme \"#1234567\")"},
        {"4682ff", R"(invalid theme \"4682ff\")"},
        {"#12345g", R"(invalid theme \"#12345g\")"},
        {"", R"(invalid theme \"\")"},
        {" Blue ", R"(invalid theme \" Blue \")"},
        {"re\td\"\\", R"(invalid theme \"re\\td\\\"\\\\\")"},
        {"\xE2\x80\x8Bred", R"(invalid theme \"\\u{200b}red\")"},
    };
    for (const auto& [theme, message] : cases) {
        EXPECT_EQ(run("set_theme", json{{"theme", theme}}),
                  std::string(R"(err {"code":"OTHER","data":null,"message":")") + message + "\"}")
            << theme;
    }
    EXPECT_EQ(file_text(), before);
}

// The volume is clamped to [0, 1] and always shown with a fractional part: integer 1 becomes 1.0.
// 1e39 lies beyond the float range and still comes back as 1.0, and -1e300 becomes 0.0.
TEST_F(Preferences, SoundIsClampedAndWrittenAsFloatText) {
    const std::pair<json, const char*> cases[] = {
        {json{{"enabled", false}, {"volume", 1.7}}, R"({"enabled":false,"volume":1.0})"},
        {json{{"enabled", true}, {"volume", -0.2}}, R"({"enabled":true,"volume":0.0})"},
        {json{{"enabled", true}, {"volume", 1}}, R"({"enabled":true,"volume":1.0})"},
        {json{{"enabled", true}, {"volume", 0.35}}, R"({"enabled":true,"volume":0.35})"},
        {json{{"enabled", false}, {"volume", 1e39}}, R"({"enabled":false,"volume":1.0})"},
        {json{{"enabled", true}, {"volume", -1e300}}, R"({"enabled":true,"volume":0.0})"},
    };
    for (const auto& [args, answer] : cases) {
        EXPECT_EQ(run("set_sound", args), "ok null") << args.dump();
        EXPECT_EQ(run("get_sound"), std::string("ok ") + answer) << args.dump();
    }
    // The last case leaves the volume at 0.0. The file stores it as float text, pretty-printed
    // with ": " and followed by further fields.
    EXPECT_NE(file_text().find("\"sound_volume\": 0.0,"), std::string::npos) << file_text();
}

// Arguments that fail to decode produce a plain string error rather than a coded object. The error
// names the argument and the command, and the settings file is never created. Renderer values must
// match the lower-case variants exactly.
TEST_F(Preferences, ArgumentsThatDoNotDecodeTouchNothing) {
    const std::pair<std::pair<const char*, json>, const char*> cases[] = {
        {{"set_sound", json{{"enabled", true}, {"volume", "0.5"}}},
         R"(err "invalid args `volume` for command `set_sound`: invalid type: string \"0.5\", expected f32")"},
        {{"set_sound", json{{"volume", 0.5}}},
         R"(err "invalid args `enabled` for command `set_sound`: command set_sound missing required key enabled")"},
        {{"set_theme", json{{"theme", 7}}},
         R"(err "invalid args `theme` for command `set_theme`: invalid type: integer `7`, expected a string")"},
        {{"set_locale", json{{"locale", nullptr}}},
         R"(err "invalid args `locale` for command `set_locale`: invalid type: null, expected a string")"},
        {{"set_launch_options", json{{"opts", {{"renderer", "DX12"}}}}},
         "err \"invalid args `opts` for command `set_launch_options`: unknown variant `DX12`, expected one "
         "of "
         "`auto`, `dx12`, `dx11`, `vulkan`\""},
        {{"set_launch_options", json{{"opts", {{"use_all_cores", nullptr}}}}},
         R"(err "invalid args `opts` for command `set_launch_options`: invalid type: null, expected a boolean")"},
        {{"set_launch_options", json{{"opts", {{"custom_args", 3}}}}},
         R"(err "invalid args `opts` for command `set_launch_options`: invalid type: integer `3`, expected a string")"},
        {{"set_launch_options", json{{"opts", nullptr}}},
         R"(err "invalid args `opts` for command `set_launch_options`: invalid type: null, expected struct LaunchOptions")"},
        {{"set_launch_options", json::object()},
         R"(err "invalid args `opts` for command `set_launch_options`: command set_launch_options missing required key opts")"},
    };
    for (const auto& [call, answer] : cases) {
        EXPECT_EQ(run(call.first, call.second), answer) << call.first << " " << call.second.dump();
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Preferences, LaunchOptionsAreStoredWhole) {
    // An empty options object stores every default. The file is pretty-printed with two-space
    // indents, and custom_args is the last field of launch_options.
    EXPECT_EQ(run("set_launch_options", json{{"opts", json::object()}}), "ok null");
    EXPECT_EQ(run("get_launch_options"), DEFAULT_OPTIONS);
    EXPECT_NE(file_text().find("\"custom_args\": \"\"\n  }\n}"), std::string::npos) << file_text();

    // The unknown key "x" is accepted but dropped.
    EXPECT_EQ(run("set_launch_options",
                  json{{"opts", {{"gpu_vendor", "nvidia"}, {"renderer", "vulkan"}, {"x", 1}}}}),
              "ok null");
    // This set leaves out renderer, and the answer below shows "auto" again rather than the
    // earlier "vulkan". Each set replaces the whole options record instead of merging into it.
    EXPECT_EQ(
        run("set_launch_options", json{{"opts", {{"gpu_vendor", "intel"}, {"custom_args", "-a\t\"b\""}}}}),
        "ok null");
    EXPECT_EQ(run("get_launch_options"),
              R"(ok {"renderer":"auto","gpu_vendor":"intel","use_all_cores":false,"high_priority":false,)"
              R"("no_texture_streaming":false,"hide_render_warning":false,"disable_sound":false,)"
              R"("custom_args":"-a\t\"b\""})");
    EXPECT_EQ(file_text().find("\"x\""), std::string::npos);
}

// What set_launch_options stores, the next start reads back together with every other preference;
// what it could not, it refuses before the file is touched.
TEST_F(Preferences, CustomArgumentsThatCannotBeStoredOrPassedAreRefused) {
    // Locale, theme and sound are set first so that each case can check they survive a
    // launch-options set or refusal.
    ASSERT_EQ(run("set_locale", json{{"locale", "fr"}}), "ok null");
    ASSERT_EQ(run("set_theme", json{{"theme", "green"}}), "ok null");
    ASSERT_EQ(run("set_sound", json{{"enabled", false}, {"volume", 0.25}}), "ok null");
    const auto other = [](const std::string& message) {
        return R"(err {"code":"OTHER","data":null,"message":")" + message + "\"}";
    };
    const std::string nul = other("invalid custom_args: contains a NUL byte");
    // The limit is 131071 bytes of input, measured before escaping. A NUL byte anywhere, including
    // at the end, is refused.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(131071, 'a'), "ok null"},
        {std::string(131071, '\n'), "ok null"}, // written as \n: twice as long in the file
        {std::string(131072, 'a'), other("invalid custom_args: 131072 bytes, at most 131071")},
        {std::string(1050000, 'a'), other("invalid custom_args: 1050000 bytes, at most 131071")},
        {std::string("-a\0-b -c", 8), nul},
        {std::string("-a -b\0", 6), nul},
    };
    for (const auto& [custom, answer] : cases) {
        const std::string before = file_text();
        EXPECT_EQ(
            run("set_launch_options", json{{"opts", {{"custom_args", custom}, {"use_all_cores", true}}}}),
            answer)
            << custom.size() << " bytes";
        if (answer == "ok null") {
            // substr(3) removes the "ok " prefix before the JSON is parsed.
            const json stored = json::parse(run("get_launch_options").substr(3));
            EXPECT_EQ(stored["custom_args"], custom);
            EXPECT_EQ(stored["use_all_cores"], true);
        } else {
            // A refused set leaves the file byte for byte as it was.
            EXPECT_EQ(file_text(), before) << custom.size() << " bytes";
        }
        EXPECT_EQ(run("get_locale"), R"(ok "fr")");
        EXPECT_EQ(run("get_theme"), R"(ok "green")");
        EXPECT_EQ(run("get_sound"), R"(ok {"enabled":false,"volume":0.25})");
    }
}

// No text limit of its own: the store refuses a record the reader would take for damaged, and keeps
// the file it has.
TEST_F(Preferences, ALocaleTooLargeToStoreIsRefusedAndTheFileKept) {
    ASSERT_EQ(run("set_theme", json{{"theme", "green"}}), "ok null");
    const std::string before = file_text();
    // 2U << 20U is 2 MiB of text. The store answers with an IO error code rather than OTHER, and
    // the earlier theme stays readable.
    EXPECT_EQ(run("set_locale", json{{"locale", std::string(2U << 20U, 'l')}}),
              R"x(err {"code":"IO","data":null,"message":"IO error: File too large (os error 27)"})x");
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(run("get_theme"), R"(ok "green")");
}

TEST_F(Preferences, LocalesAreStoredAsSent) {
    // No trimming or validation applies to locales: the empty string and padded text are stored
    // and returned unchanged.
    EXPECT_EQ(run("set_locale", json{{"locale", ""}}), "ok null");
    EXPECT_EQ(run("get_locale"), R"(ok "")");
    EXPECT_EQ(run("set_locale", json{{"locale", " pt-BR "}}), "ok null");
    EXPECT_EQ(run("get_locale"), R"(ok " pt-BR ")");
}

TEST_F(Preferences, GettersAnswerWhatTheFileHoldsWithoutChangingIt) {
    // Getters do not validate what they read: "Purple" is returned although set_theme would refuse
    // it. Volume 7 clamps to 1.0, a null enabled flag falls back to true, and the file text stays
    // unchanged.
    const std::string text = R"({"theme":"Purple","sound_volume":7,"sound_enabled":null,"locale":"xx"})";
    write(text);
    EXPECT_EQ(run("get_theme"), R"(ok "Purple")");
    EXPECT_EQ(run("get_sound"), R"(ok {"enabled":true,"volume":1.0})");
    EXPECT_EQ(run("get_locale"), R"(ok "xx")");
    EXPECT_EQ(file_text(), text);

    // A negative volume clamps to 0.0, while the stored enabled flag is kept.
    write(R"({"sound_volume":-3,"sound_enabled":false})");
    EXPECT_EQ(run("get_sound"), R"(ok {"enabled":false,"volume":0.0})");
    // An out-of-range volume with no enabled flag reads back as enabled at 1.0.
    write(R"({"sound_volume":1e39})");
    EXPECT_EQ(run("get_sound"), R"(ok {"enabled":true,"volume":1.0})");
}

// Four setters, each keeping the fields written by the others, together produce exactly the
// reference file.
TEST_F(Preferences, SettersKeepTheOtherFields) {
    ASSERT_EQ(run("set_locale", json{{"locale", "fr"}}), "ok null");
    ASSERT_EQ(run("set_sound", json{{"enabled", true}, {"volume", 0.35}}), "ok null");
    ASSERT_EQ(run("set_launch_options", json{{"opts", {{"gpu_vendor", "nvidia"}, {"use_all_cores", true}}}}),
              "ok null");
    ASSERT_EQ(run("set_theme", json{{"theme", "#4682FF"}}), "ok null");
    EXPECT_EQ(file_text(), ql_test::FULL_SETTINGS_FILE);
}

TEST_F(Preferences, ADamagedFileGivesDefaultsAndIsReplacedByTheNextSetter) {
    // One field of the wrong type makes the whole file unreadable. Theme and locale fall back to
    // defaults even though their own values are valid.
    write(R"({"theme":"red","locale":"fr","sound_volume":"loud"})");
    EXPECT_EQ(run("get_theme"), "ok null");
    EXPECT_EQ(run("get_locale"), "ok null");
    EXPECT_EQ(run("get_sound"), R"(ok {"enabled":true,"volume":0.5})");
    // The next setter does not merge into the damaged file. It writes a fresh record holding only
    // the new theme, with the keys in fixed order and null for everything else.
    EXPECT_EQ(run("set_theme", json{{"theme", "blue"}}), "ok null");
    EXPECT_EQ(file_text(), "{\n"
                           "  \"locale\": null,\n"
                           "  \"theme\": \"blue\",\n"
                           "  \"sound_enabled\": null,\n"
                           "  \"sound_volume\": null,\n"
                           "  \"launch_options\": null\n"
                           "}");
}

TEST_F(Preferences, SettersRejectWithIoWhenTheFileCannotBeWritten) {
    // A directory at the file path makes every write fail.
    fs::create_directories(file);
    const std::string io =
        R"x(err {"code":"IO","data":null,"message":"IO error: Is a directory (os error 21)"})x";
    EXPECT_EQ(run("set_theme", json{{"theme", "red"}}), io);
    EXPECT_EQ(run("set_sound", json{{"enabled", true}, {"volume", 0.2}}), io);
    EXPECT_EQ(run("set_locale", json{{"locale", "fr"}}), io);
    EXPECT_EQ(run("set_launch_options", json{{"opts", json::object()}}), io);
    // Getters still answer with defaults when the path is a directory.
    EXPECT_EQ(run("get_theme"), "ok null");
    EXPECT_EQ(run("get_sound"), R"(ok {"enabled":true,"volume":0.5})");
}

// All 64 setters are dispatched before any answer is awaited, so their writes can overlap. Each
// responder is kept so every answer can be checked. Every round sends the same values, so each
// field must end as sent, and none may be lost to another setter's write.
TEST_F(Preferences, OverlappingSettersLoseNothing) {
    std::vector<std::shared_ptr<ql_test::RecordingResponder>> responders;
    const auto send = [&](const std::string& command, json args) {
        responders.push_back(std::make_shared<ql_test::RecordingResponder>());
        app_lib::lib::invoke_handler(app, Call{command, std::move(args), responders.back()});
    };
    for (int i = 0; i < 16; ++i) {
        send("set_locale", json{{"locale", "fr"}});
        send("set_theme", json{{"theme", "yellow"}});
        send("set_sound", json{{"enabled", false}, {"volume", 0.25}});
        send("set_launch_options", json{{"opts", {{"renderer", "dx11"}}}});
    }
    for (auto& r : responders) {
        EXPECT_EQ(r->wait(), "ok null");
    }
    EXPECT_EQ(run("get_locale"), R"(ok "fr")");
    EXPECT_EQ(run("get_theme"), R"(ok "yellow")");
    EXPECT_EQ(run("get_sound"), R"(ok {"enabled":false,"volume":0.25})");
    EXPECT_NE(run("get_launch_options").find(R"("renderer":"dx11")"), std::string::npos);
}

// Two saves made in quick succession land in the order they were made, however long the first takes to
// reach the file: the one made last is the one the file keeps.
TEST_F(Preferences, SavesLandInTheOrderTheyWereMade) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> arrived;
    bool go_on = false;
    // The first write to reach the file is held back until the test lets it go.
    app_lib::settings::BeforeWrite hold([&](const app_lib::settings::Settings& record) {
        std::unique_lock lock(mutex);
        arrived.push_back(record.launch_options.value_or(app_lib::settings::LaunchOptions{}).custom_args);
        changed.notify_all();
        changed.wait(lock, [&] { return go_on; });
    });
    const auto send = [&](const char* text) {
        auto responder = std::make_shared<ql_test::RecordingResponder>();
        app_lib::lib::invoke_handler(
            app, Call{"set_launch_options", json{{"opts", {{"custom_args", text}}}}, responder});
        return responder;
    };
    // Both saves are dispatched at once without waiting for the first answer.
    auto first = send("-windowed -ResX=1600 ");
    auto second = send("-windowed -ResX=1600 beta2");
    {
        std::unique_lock lock(mutex);
        // Waits until the first write is held in the hook.
        changed.wait(lock, [&] { return !arrived.empty(); });
        // A write that may overtake the held one arrives at once; a short look is enough to catch it.
        changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return arrived.size() > 1; });
        // Releases the held write, along with any second write that reached the hook while the
        // first was held.
        go_on = true;
        changed.notify_all();
    }
    EXPECT_EQ(first->wait(), "ok null");
    EXPECT_EQ(second->wait(), "ok null");
    // The hook must have seen the writes in the order the saves were made, and the file keeps the
    // later text.
    EXPECT_EQ(arrived, (std::vector<std::string>{"-windowed -ResX=1600 ", "-windowed -ResX=1600 beta2"}));
    EXPECT_NE(file_text().find(R"("custom_args": "-windowed -ResX=1600 beta2")"), std::string::npos)
        << file_text();
}

} // namespace
