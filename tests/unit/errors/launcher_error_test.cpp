/*
 * Checks the error type's two outward forms. Each factory call in CASES must serialize to one
 * exact compact JSON rejection. code_name must map every ErrorCode value from zero upward to its
 * upper-case name in enum order. Errors built from an errno or a std::error_code must carry the
 * system message followed by "(os error N)". The table drives the first test in a loop, so a new
 * variant needs a row there and a name in the order test.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "errors/launcher_error.hpp"

using app_lib::LauncherError;
namespace errors = app_lib::errors;

namespace {

// The download-error event's form of these errors is checked where the event is built (events_test).
struct ErrorCase {
    // One row per variant: the error as its factory builds it, and the exact string its rejection
    // must dump to.
    LauncherError error;
    const char* rejection; // the command rejection, keys sorted
};

// Compared byte for byte, so the key order (code, data, message), null data for variants with no
// fields, and the message text all count; for example network_status(503, url) puts both arguments
// in data and both into the message.
const ErrorCase CASES[] = {
    {LauncherError::network_timeout(),
     R"j({"code":"NETWORK_TIMEOUT","data":null,"message":"Network timeout"})j"},
    {LauncherError::network_connect("error sending request"),
     R"j({"code":"NETWORK_CONNECT","data":null,"message":"DNS/connection error: error sending request"})j"},
    {LauncherError::network_tls("x"), R"j({"code":"NETWORK_TLS","data":null,"message":"TLS error: x"})j"},
    {LauncherError::network_status(503, "https://h/linux/version.txt"),
     R"j({"code":"NETWORK_STATUS","data":{"status":503,"url":"https://h/linux/version.txt"},"message":"HTTP 503 for https://h/linux/version.txt"})j"},
    {LauncherError::network_other("y"),
     R"j({"code":"NETWORK_OTHER","data":null,"message":"Network error: y"})j"},
    {LauncherError::io("Permission denied (os error 13)"),
     R"j({"code":"IO","data":null,"message":"IO error: Permission denied (os error 13)"})j"},
    {LauncherError::json("expected value at line 1 column 1"),
     R"j({"code":"JSON","data":null,"message":"JSON parse error: expected value at line 1 column 1"})j"},
    {LauncherError::hash_mismatch("a/b.pak", "ab", "cd"),
     R"j({"code":"HASH_MISMATCH","data":{"expected":"ab","got":"cd","path":"a/b.pak"},"message":"Hash mismatch for a/b.pak"})j"},
    {LauncherError::cancelled(), R"j({"code":"CANCELLED","data":null,"message":"Task cancelled"})j"},
    {LauncherError::game_not_found("/g/Quarvelin.sh"),
     R"j({"code":"GAME_NOT_FOUND","data":{"path":"/g/Quarvelin.sh"},"message":"Game executable not found: /g/Quarvelin.sh"})j"},
    {LauncherError::game_already_running(),
     R"j({"code":"GAME_ALREADY_RUNNING","data":null,"message":"Game already running"})j"},
    {LauncherError::download_in_progress(),
     R"j({"code":"DOWNLOAD_IN_PROGRESS","data":null,"message":"Download already in progress"})j"},
    {LauncherError::download_failures(3, "a.pak: Task cancelled"),
     R"j({"code":"DOWNLOAD_FAILURES","data":{"count":3,"first":"a.pak: Task cancelled"},"message":"3 file(s) failed: a.pak: Task cancelled"})j"},
    {LauncherError::access_denied("/g/x"),
     R"j({"code":"ACCESS_DENIED","data":{"path":"/g/x"},"message":"Access denied: /g/x"})j"},
    {LauncherError::game_files_in_use("Quarvelin (1234)"),
     R"j({"code":"GAME_FILES_IN_USE","data":{"processes":"Quarvelin (1234)"},"message":"Game files in use by: Quarvelin (1234)"})j"},
    {LauncherError::files_locked(2, "/g/x"),
     R"j({"code":"FILES_LOCKED","data":{"count":2,"first":"/g/x"},"message":"2 file(s) blocked (access denied): /g/x"})j"},
    {LauncherError::install_not_writable("/g"),
     R"j({"code":"INSTALL_NOT_WRITABLE","data":{"path":"/g"},"message":"Game folder not writable: /g"})j"},
    {LauncherError::launcher_update_manual("it was not started from its AppImage"),
     R"j({"code":"LAUNCHER_UPDATE_MANUAL","data":null,"message":"The launcher cannot update itself (it was not started from its AppImage). Download it again from the website."})j"},
    {LauncherError::other("plain words"), R"j({"code":"OTHER","data":null,"message":"plain words"})j"},
};

TEST(LauncherError, EveryVariantHasItsTextAndItsRejection) {
    for (const auto& c : CASES) {
        // Traces the expected string so a failure names its row.
        SCOPED_TRACE(c.rejection);
        // dump() with no indent gives the compact form, so any added whitespace also fails.
        EXPECT_EQ(errors::serialize_error(c.error).dump(), c.rejection);
    }
}

TEST(LauncherError, VariantOrderIsTheCodeOrder) {
    const char* order[] = {"NETWORK_TIMEOUT", "NETWORK_CONNECT", "NETWORK_TLS", "NETWORK_STATUS", "NETWORK_OTHER",
                           "IO", "JSON", "HASH_MISMATCH", "CANCELLED", "GAME_NOT_FOUND", "GAME_ALREADY_RUNNING",
                           "DOWNLOAD_IN_PROGRESS", "DOWNLOAD_FAILURES", "ACCESS_DENIED", "GAME_FILES_IN_USE",
                           "FILES_LOCKED", "INSTALL_NOT_WRITABLE", "LAUNCHER_UPDATE_MANUAL", "OTHER"};
    // The bound 19 is the length of order; casting 0 to 18 relies on the enum values being
    // consecutive from zero in this order.
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(errors::code_name(static_cast<app_lib::ErrorCode>(i)), order[i]);
    }
}

TEST(LauncherError, OsErrorsCarryTheirNumber) {
    // describe_error adds the "IO error: " prefix that the io row shows, here in front of the
    // system text for EACCES.
    EXPECT_EQ(errors::describe_error(errors::from_errno(EACCES)), "IO error: Permission denied (os error 13)");
    // from_io takes the system category's message and appends the number; the text field itself
    // has no prefix.
    EXPECT_EQ(errors::from_io(std::error_code(ENOENT, std::system_category())).text,
              "No such file or directory (os error 2)");
}

} // namespace
