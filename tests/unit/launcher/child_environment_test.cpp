/*
 * Checks how the launcher derives environment edits for the game and then applies them. Each test
 * installs a fixed environ through ScopedEnviron. It then compares either the ordered EnvEdit list
 * from clean_child_environment or the entries child_environment builds from a list. An edit
 * without a value removes the variable, and one with a value sets it.
 */
#include "launcher/child_environment.hpp"
#include "platform/sys/own_environment.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace {

using app_lib::launcher::child_environment;
using app_lib::launcher::clean_child_environment;
using app_lib::launcher::EnvEdit;
using Edits = std::vector<EnvEdit>;
using Entries = std::vector<std::string>;

// Replaces the whole process environment with exactly `entries` (order kept) while alive.
class ScopedEnviron {
  public:
    // m_entries is moved in before any pointer is taken and never grows afterwards, so the
    // pointers into its strings stay valid; the trailing null ends the array as environ requires.
    explicit ScopedEnviron(Entries entries) : m_entries(std::move(entries)), m_saved(environ) {
        for (auto& e : m_entries) {
            m_pointers.push_back(e.data());
        }
        m_pointers.push_back(nullptr);
        environ = m_pointers.data();
    }
    ~ScopedEnviron() { environ = m_saved; }
    // A copy's pointers would still point into the other object's strings.
    ScopedEnviron(const ScopedEnviron&) = delete;
    ScopedEnviron& operator=(const ScopedEnviron&) = delete;

  private:
    Entries m_entries;
    std::vector<char*> m_pointers;
    char** m_saved;
};

EnvEdit remove(const char* name) {
    return {name, std::nullopt};
}
EnvEdit set(const char* name, const char* value) {
    return {name, value};
}

// The mount folder is APPDIR without its trailing slash. Components at or under it are dropped,
// and so are empty components in a variable that named it: PATH keeps /usr/bin:/bin and BAR keeps
// x, while MANPATH keeps its empty one. FOO only shares the text prefix, so its value survives
// even though it is still listed. LD_LIBRARY_PATH, left with nothing, is removed.
TEST(ChildEnvironment, StripsTheMountFolderInEnvironmentOrder) {
    ScopedEnviron env({
        "HOME=/home/user",
        "PATH=/tmp/.mount_AbCd/usr/bin:/usr/bin:/bin",
        "APPDIR=/tmp/.mount_AbCd/",
        "LD_LIBRARY_PATH=/tmp/.mount_AbCd/usr/lib",
        "XDG_DATA_DIRS=/tmp/.mount_AbCd/usr/share::/usr/share",
        "FOO=/tmp/.mount_AbCdEf/bin",
        "MANPATH=/a::/b",
        "OWD=/home/user/Downloads",
        "GDK_BACKEND=x11",
        "APPIMAGE=/home/user/Quarvelin.AppImage",
        "BAR=x:/tmp/.mount_AbCd",
    });
    EXPECT_EQ(clean_child_environment(),
              (Edits{set("PATH", "/usr/bin:/bin"), remove("APPDIR"), remove("LD_LIBRARY_PATH"),
                     set("XDG_DATA_DIRS", "/usr/share"), set("FOO", "/tmp/.mount_AbCdEf/bin"), remove("OWD"),
                     remove("GDK_BACKEND"), remove("APPIMAGE"), set("BAR", "x")}));
}

// A bare empty entry, an empty value, slashes only and a lowercase name all count as no APPDIR,
// and then not even OWD or APPIMAGE is removed.
TEST(ChildEnvironment, NothingWithoutAUsableAppdir) {
    for (const char* appdir : {"", "APPDIR=", "APPDIR=/", "APPDIR=///", "appdir=/tmp/.mount_x"}) {
        ScopedEnviron env({"OWD=/home/user", "APPIMAGE=/x.AppImage", "PATH=/usr/bin", appdir});
        EXPECT_EQ(clean_child_environment(), Edits{}) << appdir;
    }
}

TEST(ChildEnvironment, AppdirAloneIsOneEdit) {
    ScopedEnviron env({"APPDIR=/tmp/.mount_Q", "PATH=/usr/bin", "LANG=C"});
    EXPECT_EQ(clean_child_environment(), Edits{remove("APPDIR")});
}

// Entries whose name or value is not valid UTF-8, or that have no '=', are never edited and pass
// through child_environment byte for byte.
TEST(ChildEnvironment, NonUtf8VariablesAreNeverEdited) {
    ScopedEnviron env({"APPDIR=/tmp/.mount_Q", "RAW=/tmp/.mount_Q/lib:\xff", "OWD=\xfe",
                       "\xfeNAME=/tmp/.mount_Q", "NOEQUALS"});
    EXPECT_EQ(clean_child_environment(), Edits{remove("APPDIR")});
    EXPECT_EQ(child_environment(clean_child_environment()),
              (Entries{"RAW=/tmp/.mount_Q/lib:\xff", "OWD=\xfe", "\xfeNAME=/tmp/.mount_Q", "NOEQUALS"}));
}

TEST(ChildEnvironment, AppliesEditsToTheCurrentEnvironment) {
    // A set edit replaces the first entry of its name in place and drops later duplicates; a name
    // not yet present is appended at the end.
    ScopedEnviron env({"A=1", "B=2", "C=3", "B=again", "D=4"});
    EXPECT_EQ(child_environment({}), (Entries{"A=1", "B=2", "C=3", "B=again", "D=4"}));
    EXPECT_EQ(child_environment({remove("A"), set("B", "new"), remove("D"), set("Z", "added")}),
              (Entries{"B=new", "C=3", "Z=added"}));
}

// What the launcher sets for its own toolkit stays with it; a value the user gave is the user's. Only
// the AppImage's variables count as edits (the game's log line reports those).
TEST(ChildEnvironment, LeavesOutTheLaunchersOwnVariables) {
    ::unsetenv("QL_TEST_OWN");
    ::setenv("QL_TEST_USERS", "mine", 1);
    // QL_TEST_USERS already has a value, so it stays the user's and reaches the child, unlike
    // QL_TEST_OWN.
    app_lib::sys::set_own_default("QL_TEST_OWN", "1");
    app_lib::sys::set_own_default("QL_TEST_USERS", "1");
    EXPECT_STREQ(std::getenv("QL_TEST_OWN"), "1");
    EXPECT_STREQ(std::getenv("QL_TEST_USERS"), "mine");
    {
        ScopedEnviron env({"PATH=/usr/bin", "QL_TEST_OWN=1", "QL_TEST_USERS=mine"});
        EXPECT_EQ(clean_child_environment(), Edits{});
        EXPECT_EQ(child_environment(clean_child_environment()),
                  (Entries{"PATH=/usr/bin", "QL_TEST_USERS=mine"}));
        // An explicit set brings the launcher's variable back, at its original place.
        EXPECT_EQ(child_environment({set("QL_TEST_OWN", "2")}),
                  (Entries{"PATH=/usr/bin", "QL_TEST_OWN=2", "QL_TEST_USERS=mine"}));
    }
    {
        ScopedEnviron env({"APPDIR=/tmp/.mount_Q", "QL_TEST_OWN=1", "GDK_BACKEND=x11", "QL_TEST_USERS=mine"});
        EXPECT_EQ(clean_child_environment(), (Edits{remove("APPDIR"), remove("GDK_BACKEND")}));
        EXPECT_EQ(child_environment(clean_child_environment()), Entries{"QL_TEST_USERS=mine"});
    }
    ::unsetenv("QL_TEST_OWN");
    ::unsetenv("QL_TEST_USERS");
}

} // namespace
