#include "lib/session_library_path.hpp"

#include <cstdlib>
#include <string_view>

namespace app_lib::lib {

namespace {

constexpr const char* HANDED_OVER = "QUARVELIN_SESSION_LD_LIBRARY_PATH";
constexpr std::string_view SET = "set:";

} // namespace

void restore_session_library_path() {
    const char* handed_over = std::getenv(HANDED_OVER);
    if (handed_over == nullptr) {
        return;
    }
    const std::string_view value(handed_over);
    if (value == "unset") {
        ::unsetenv("LD_LIBRARY_PATH");
    } else if (value.starts_with(SET)) {
        ::setenv("LD_LIBRARY_PATH", handed_over + SET.size(), 1);
    }
    ::unsetenv(HANDED_OVER);
}

} // namespace app_lib::lib
