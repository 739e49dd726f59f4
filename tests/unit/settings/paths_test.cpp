/*
 * Checks how the settings paths are built from HOME, XDG_DATA_HOME, an install variable and the
 * account database. It covers the join rule, the folders that each mix of inputs yields, the
 * fallback to the account entry, and that every call reads the environment afresh.
 */
#include "settings/paths.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

using app_lib::settings::AccountHomeOverride;
using ql_test::EnvGuard;
namespace settings = app_lib::settings;

// join_path adds one slash only when the left side is non-empty and does not already end in one; a
// doubled slash is left as it is.
TEST(Paths, JoinRule) {
    EXPECT_EQ(settings::join_path("", "b"), "b");
    EXPECT_EQ(settings::join_path("a", "b"), "a/b");
    EXPECT_EQ(settings::join_path("a/", "b"), "a/b");
    EXPECT_EQ(settings::join_path("/", "b"), "/b");
    EXPECT_EQ(settings::join_path("a//", "b"), "a//b");
    EXPECT_EQ(settings::join_path("/srv/xdg", ".local/share"), "/srv/xdg/.local/share");
}

// Each row sets the inputs and the four paths expected; an empty optional unsets the variable, or
// makes the account lookup answer nothing.
struct DirCase {
    std::optional<std::string> home;
    std::optional<std::string> xdg;
    std::optional<std::string> install;
    // What the account database answers when HOME gives nothing.
    std::optional<std::string> account;
    std::optional<std::string> data_dir;
    std::string install_dir;
    std::string game_dir;
    std::string settings_path;
};

TEST(Paths, FoldersFollowTheEnvironment) {
    const std::string ann = "/home/ann/.local/share/launcher";
    const std::optional<std::string> none;
    // The rows show that an empty or relative XDG_DATA_HOME is ignored and that an empty HOME
    // falls back to the account. With no home at all, XDG alone gives no data folder and "."
    // stands in. The install variable moves only the install and game folders; an empty one is
    // kept, and one that is not valid UTF-8 is ignored.
    const DirCase cases[] = {
        {"/home/ann", none, none, none, ann, ann, ann + "/Game/data", ann + "/settings.json"},
        {"/home/ann/", none, none, none, ann, ann, ann + "/Game/data", ann + "/settings.json"},
        {"/home/ann", "/srv/xdg", none, none, "/srv/xdg/launcher", "/srv/xdg/launcher",
         "/srv/xdg/launcher/Game/data", "/srv/xdg/launcher/settings.json"},
        {"/home/ann", "/srv/xdg/", none, none, "/srv/xdg/launcher", "/srv/xdg/launcher",
         "/srv/xdg/launcher/Game/data", "/srv/xdg/launcher/settings.json"},
        {"/home/ann", "", none, none, ann, ann, ann + "/Game/data", ann + "/settings.json"},
        {"/home/ann", "share", none, none, ann, ann, ann + "/Game/data", ann + "/settings.json"},
        {none, none, none, "/home/ann", ann, ann, ann + "/Game/data", ann + "/settings.json"},
        {"", none, none, "/home/ann", ann, ann, ann + "/Game/data", ann + "/settings.json"},
        {none, "/srv/xdg", none, none, none, ".", "./Game/data", "./settings.json"},
        {"", none, none, "", none, ".", "./Game/data", "./settings.json"},
        {none, none, "/opt/q", none, none, "/opt/q", "/opt/q/Game/data", "/opt/q/settings.json"},
        {"home", none, none, none, "home/.local/share/launcher", "home/.local/share/launcher",
         "home/.local/share/launcher/Game/data", "home/.local/share/launcher/settings.json"},
        {"/home/ann", none, "/opt/q", none, ann, "/opt/q", "/opt/q/Game/data", ann + "/settings.json"},
        {"/home/ann", none, "", none, ann, "", "Game/data", ann + "/settings.json"},
        {"/home/ann", none, "/opt/\xff", none, ann, ann, ann + "/Game/data", ann + "/settings.json"},
    };
    for (const auto& c : cases) {
        EnvGuard home("HOME", c.home), xdg("XDG_DATA_HOME", c.xdg),
            install("QUARVELIN_INSTALL_DIR", c.install);
        AccountHomeOverride account(c.account);
        const std::string label = c.home.value_or("(unset)") + " " + c.xdg.value_or("(unset)") + " " +
                                  c.install.value_or("(unset)") + " " + c.account.value_or("(none)");
        auto data = settings::data_dir();
        // data_dir is optional, so it is compared as an optional string to match the rows where no
        // folder exists.
        EXPECT_EQ(data ? std::optional<std::string>(data->native()) : std::nullopt, c.data_dir) << label;
        EXPECT_EQ(settings::install_dir().native(), c.install_dir) << label;
        EXPECT_EQ(settings::game_dir().native(), c.game_dir) << label;
        EXPECT_EQ(settings::settings_path().native(), c.settings_path) << label;
        // state.json always lies beside settings.json.
        EXPECT_EQ(settings::data_file_path("state.json").parent_path(),
                  settings::settings_path().parent_path())
            << label;
    }
}

// Runs against the real account of the test user, so it needs an entry with a non-empty home
// folder.
TEST(Paths, WithoutHomeTheAccountDatabaseIsAsked) {
    EnvGuard home("HOME", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt);
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(std::string(entry->pw_dir), "");
    EXPECT_EQ(settings::data_dir(),
              settings::join_path(std::string(entry->pw_dir) + "/.local/share", "launcher"));
}

// A second setting of HOME changes the answer at once, so data_dir must not cache its first
// result.
TEST(Paths, NothingIsRemembered) {
    EnvGuard home("HOME", "/home/ann"), xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(settings::data_dir(), "/home/ann/.local/share/launcher");
    EnvGuard later("HOME", "/home/bob");
    EXPECT_EQ(settings::data_dir(), "/home/bob/.local/share/launcher");
}

} // namespace
