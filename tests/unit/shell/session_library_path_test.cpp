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

struct Case {
    const char* what;
    Value handed_over; // QUARVELIN_SESSION_LD_LIBRARY_PATH as the entry point left it
    Value expected;    // LD_LIBRARY_PATH afterwards
};

// The launcher starts with the bundled folder first in LD_LIBRARY_PATH.
TEST(SessionLibraryPath, PutsBackWhatTheSessionHadAndDropsTheHandOver) {
    const std::string bundled = "/tmp/.mount_QuarveAbCdEf/usr/lib:/opt/session/lib";
    const Case cases[] = {
        {"none in the session", "unset", std::nullopt},
        {"an empty value", "set:", ""},
        {"the session's folders", "set:/opt/session/lib:/usr/local/lib", "/opt/session/lib:/usr/local/lib"},
        {"started without the entry point", std::nullopt, bundled},
        {"a hand-over the entry point never writes", "/opt/session/lib", bundled},
    };
    for (const auto& c : cases) {
        ql_test::EnvGuard library_path("LD_LIBRARY_PATH", bundled);
        ql_test::EnvGuard handed_over("QUARVELIN_SESSION_LD_LIBRARY_PATH", c.handed_over);
        app_lib::lib::restore_session_library_path();
        EXPECT_EQ(variable("LD_LIBRARY_PATH"), c.expected) << c.what;
        EXPECT_EQ(variable("QUARVELIN_SESSION_LD_LIBRARY_PATH"), std::nullopt) << c.what;
    }
}

} // namespace
