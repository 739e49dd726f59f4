/*
 * Checks the exact event names and payload bytes that the bridge emits to the page, with one row
 * per event alternative. The rows cover extreme numbers, escaping, bytes that are not UTF-8, game
 * exit codes, and the key order of download-error payloads built from launcher errors. Each row
 * goes through a recording emitter, which must receive a single event.
 */
#include "commands/download_task.hpp"
#include "errors/launcher_error.hpp"
#include "launcher/game_watcher.hpp"
#include "platform/bridge/events.hpp"
#include "support/fake_shell.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace {

using namespace app_lib;
namespace events = bridge::events;

// The largest 64-bit count, which shows that numbers are written as full unsigned integers.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The bytes the page receives for each event: names, key order, compact JSON and number forms are the
// page's contract, so they are written out here in full.
struct EventCase {
    // The value given to bridge::emit; its variant index also records which alternatives have a
    // row.
    bridge::Event event;
    const char* name;
    const char* payload;
};

const EventCase CASES[] = {
    {events::VerifyProgress{1, 40}, "verify-progress", R"j({"done":1,"total":40})j"},
    {events::DownloadProgress{10, 4, 1, 3, "Maps/Town.pak (+2)", 2'500'000}, "download-progress",
     R"j({"total_bytes":10,"completed_bytes":4,"files_done":1,"files_total":3,"current_file":"Maps/Town.pak (+2)","speed_bps":2500000})j"},
    {events::DownloadProgress{U64_MAX, 0, 0, 0, "", 0}, "download-progress",
     R"j({"total_bytes":18446744073709551615,"completed_bytes":0,"files_done":0,"files_total":0,"current_file":"","speed_bps":0})j"},
    {events::DownloadProgress{1, 1, 1, 1, "a\"b\\c\n\x01/é \xFF", 1}, "download-progress",
     "{\"total_bytes\":1,\"completed_bytes\":1,\"files_done\":1,\"files_total\":1,"
     "\"current_file\":\"a\\\"b\\\\c\\n\\u0001/\xC3\xA9 \xEF\xBF\xBD\",\"speed_bps\":1}"},
    {events::FileCompleted{"Maps/Town.pak", 2, 7}, "file-completed",
     R"j({"path":"Maps/Town.pak","files_done":2,"files_total":7})j"},
    {events::FileCompleted{"Ωmega/ä.pak", U64_MAX, U64_MAX}, "file-completed",
     R"j({"path":"Ωmega/ä.pak","files_done":18446744073709551615,"files_total":18446744073709551615})j"},
    {events::DownloadComplete{}, "download-complete", "null"},
    {commands::download_error_event(LauncherError::download_failures(3, "a.pak")), "download-error",
     R"j({"code":"DOWNLOAD_FAILURES","message":"3 file(s) failed: a.pak","data":{"count":3,"first":"a.pak"}})j"},
    {commands::download_error_event(LauncherError::hash_mismatch("a/b.pak", "ab", "cd")), "download-error",
     R"j({"code":"HASH_MISMATCH","message":"Hash mismatch for a/b.pak","data":{"expected":"ab","got":"cd","path":"a/b.pak"}})j"},
    {commands::download_error_event(LauncherError::network_timeout()), "download-error",
     R"j({"code":"NETWORK_TIMEOUT","message":"Network timeout","data":null})j"},
    {events::GameStarted{}, "game-started", "null"},
    {events::GameExited{launcher::exit_code(0)}, "game-exited", "0"},
    {events::GameExited{launcher::exit_code(255 << 8)}, "game-exited", "255"},
    {events::GameExited{launcher::exit_code(9)}, "game-exited", "null"},
};

// Each row must produce exactly one event with the row's name and payload. Collecting the variant
// indexes then shows that no event alternative lacks a row.
TEST(Events, NamesAndPayloadBytes) {
    std::set<std::size_t> kinds;
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.payload);
        ql_test::RecordingEmitter emitter;
        bridge::emit(emitter, c.event);
        const auto sent = emitter.events();
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].first, c.name);
        EXPECT_EQ(sent[0].second, c.payload);
        kinds.insert(c.event.index());
    }
    EXPECT_EQ(kinds.size(), std::variant_size_v<bridge::Event>) << "every event has a row";
}

// download-error carries the error's JSON form in the order code, message, data (the rejection sorts
// them); the keys inside data stay sorted.
TEST(Events, DownloadErrorKeepsTheOrderCodeMessageData) {
    // Only the order of the three top-level keys and the sorted keys inside data are under test
    // here.
    const struct {
        LauncherError error;
        const char* payload;
    } cases[] = {
        {LauncherError::network_status(503, "https://h/linux/version.txt"),
         R"j({"code":"NETWORK_STATUS","message":"HTTP 503 for https://h/linux/version.txt","data":{"status":503,"url":"https://h/linux/version.txt"}})j"},
        {LauncherError::download_failures(3, "a.pak: Task cancelled"),
         R"j({"code":"DOWNLOAD_FAILURES","message":"3 file(s) failed: a.pak: Task cancelled","data":{"count":3,"first":"a.pak: Task cancelled"}})j"},
        {LauncherError::files_locked(2, "/g/x"),
         R"j({"code":"FILES_LOCKED","message":"2 file(s) blocked (access denied): /g/x","data":{"count":2,"first":"/g/x"}})j"},
        {LauncherError::game_files_in_use("Quarvelin (1234)"),
         R"j({"code":"GAME_FILES_IN_USE","message":"Game files in use by: Quarvelin (1234)","data":{"processes":"Quarvelin (1234)"}})j"},
    };
    // event_payload yields the payload text alone, without an emitter.
    for (const auto& c : cases) {
        EXPECT_EQ(bridge::event_payload(commands::download_error_event(c.error)), c.payload);
    }
}

// Payload texts come from file names and servers; bytes that are not UTF-8 are written as U+FFFD,
// never thrown on.
TEST(Events, DownloadErrorOfTextThatIsNotUtf8) {
    // The lone 0xFF and the two-byte start of a cut-off three-byte sequence each become one
    // U+FFFD.
    EXPECT_EQ(
        bridge::event_payload(commands::download_error_event(LauncherError::io("bad \xFF name \xE2\x82"))),
        "{\"code\":\"IO\",\"message\":\"IO error: bad \xEF\xBF\xBD name \xEF\xBF\xBD\",\"data\":null}");
}

} // namespace
