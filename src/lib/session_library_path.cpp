/*
 * Puts back the session's LD_LIBRARY_PATH from the hand-over variable, but only for an executable
 * at <AppDir>/usr/bin whose usr/lib folder leads LD_LIBRARY_PATH. The path-free overload reads the
 * running executable from /proc/self/exe and delegates. The hand-over variable is removed whenever
 * it was present, whether or not its value was applied.
 */
#include "lib/session_library_path.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace app_lib::lib {

namespace {

constexpr const char* HANDED_OVER = "QUARVELIN_SESSION_LD_LIBRARY_PATH";
constexpr std::string_view SET = "set:";

// "<AppDir>/usr/lib" for "<AppDir>/usr/bin/<name>", or empty when the path is not shaped so.
std::string bundled_library_folder(std::string_view executable) {
    const auto name = executable.rfind('/');
    // A path with no '/', or one whose only '/' is the first character, has no bin folder above
    // it.
    if (name == std::string_view::npos || name == 0) {
        return {};
    }
    const auto bin = executable.substr(0, name);
    if (!bin.ends_with("/bin")) {
        return {};
    }
    // Keeps the trailing '/' of "usr/": "/tmp/a/usr/bin/launcher" gives "/tmp/a/usr/lib".
    return std::string(bin.substr(0, bin.size() - 3)) + "lib";
}

// Whether the entry point started this executable: it puts the AppDir's library folder first.
bool started_by_entry_point(std::string_view executable) {
    const char* library_path = std::getenv("LD_LIBRARY_PATH");
    const std::string bundled = bundled_library_folder(executable);
    if (library_path == nullptr || bundled.empty()) {
        return false;
    }
    const std::string_view path(library_path);
    // Compares only the first entry: "/tmp/a/usr/lib:/opt/lib" matches, and so does a value with
    // no ':'.
    return path.substr(0, path.find(':')) == bundled;
}

} // namespace

void restore_session_library_path() {
    std::array<char, 4096> executable{};
    // readlink does not add a terminator, so the length n bounds the view; on failure the empty
    // view makes started_by_entry_point false.
    const ssize_t n = ::readlink("/proc/self/exe", executable.data(), executable.size() - 1);
    restore_session_library_path(n > 0 ? std::string_view(executable.data(), static_cast<std::size_t>(n))
                                       : std::string_view());
}

void restore_session_library_path(std::string_view executable) {
    const char* handed_over = std::getenv(HANDED_OVER);
    if (handed_over == nullptr) {
        return;
    }
    const std::string_view value(handed_over);
    if (started_by_entry_point(executable)) {
        // Values other than "unset" or "set:…" leave LD_LIBRARY_PATH unchanged.
        if (value == "unset") {
            ::unsetenv("LD_LIBRARY_PATH");
        } else if (value.starts_with(SET)) {
            ::setenv("LD_LIBRARY_PATH", handed_over + SET.size(), 1);
        }
    }
    ::unsetenv(HANDED_OVER);
}

} // namespace app_lib::lib
