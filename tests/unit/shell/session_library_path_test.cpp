#include "lib/session_library_path.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using Value = std::optional<std::string>;

Value variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? Value(value) : std::nullopt;
}

constexpr const char* MOUNTED = "/tmp/.mount_QuarveAbCdEf/usr/bin/quarvelin-launcher";
constexpr const char* EXTRACTED = "/home/ann/squashfs-root/usr/bin/quarvelin-launcher";
constexpr const char* BUNDLED = "/tmp/.mount_QuarveAbCdEf/usr/lib:/opt/session/lib";

struct Case {
    const char* what;
    const char* executable; // the running launcher
    Value library_path;     // LD_LIBRARY_PATH as the launcher starts
    Value handed_over;      // QUARVELIN_SESSION_LD_LIBRARY_PATH as the environment holds it
    Value expected;         // LD_LIBRARY_PATH afterwards
};

// Started by the entry point, the launcher has the bundled folder, beside its own, first; anything else
// is a hand-over left in the environment, and the session's value stays.
TEST(SessionLibraryPath, PutsBackWhatTheSessionHadOnlyForTheEntryPointsLauncher) {
    const Case cases[] = {
        {"none in the session", MOUNTED, BUNDLED, "unset", std::nullopt},
        {"an empty value", MOUNTED, BUNDLED, "set:", ""},
        {"the session's folders", MOUNTED, BUNDLED, "set:/opt/session/lib:/usr/local/lib",
         "/opt/session/lib:/usr/local/lib"},
        {"started without the entry point", MOUNTED, BUNDLED, std::nullopt, BUNDLED},
        {"a hand-over the entry point never writes", MOUNTED, BUNDLED, "/opt/session/lib", BUNDLED},
        {"an extracted copy run directly", EXTRACTED, "/opt/session/lib", "set:/nonexistent",
         "/opt/session/lib"},
        {"run directly, no library path", EXTRACTED, std::nullopt, "set:/nonexistent", std::nullopt},
        {"run directly, a stale unset", EXTRACTED, "/opt/session/lib", "unset", "/opt/session/lib"},
        {"another AppDir's libraries first", EXTRACTED, BUNDLED, "set:/nonexistent", BUNDLED},
        {"the AppDir's libraries not first", MOUNTED, "/opt/session/lib:/tmp/.mount_QuarveAbCdEf/usr/lib",
         "unset", "/opt/session/lib:/tmp/.mount_QuarveAbCdEf/usr/lib"},
        {"a prefix of the AppDir's libraries", MOUNTED, "/tmp/.mount_QuarveAbCdEf/usr/lib2", "unset",
         "/tmp/.mount_QuarveAbCdEf/usr/lib2"},
    };
    for (const auto& c : cases) {
        ql_test::EnvGuard library_path("LD_LIBRARY_PATH", c.library_path);
        ql_test::EnvGuard handed_over("QUARVELIN_SESSION_LD_LIBRARY_PATH", c.handed_over);
        app_lib::lib::restore_session_library_path(c.executable);
        EXPECT_EQ(variable("LD_LIBRARY_PATH"), c.expected) << c.what;
        EXPECT_EQ(variable("QUARVELIN_SESSION_LD_LIBRARY_PATH"), std::nullopt) << c.what;
    }
}

// This test program is no AppDir's launcher: a hand-over is dropped and the value kept.
TEST(SessionLibraryPath, TheRunningProgramIsReadFromTheSystem) {
    ql_test::EnvGuard library_path("LD_LIBRARY_PATH", "/opt/session/lib");
    ql_test::EnvGuard handed_over("QUARVELIN_SESSION_LD_LIBRARY_PATH", "set:/nonexistent");
    app_lib::lib::restore_session_library_path();
    EXPECT_EQ(variable("LD_LIBRARY_PATH"), Value("/opt/session/lib"));
    EXPECT_EQ(variable("QUARVELIN_SESSION_LD_LIBRARY_PATH"), std::nullopt);
}

} // namespace
