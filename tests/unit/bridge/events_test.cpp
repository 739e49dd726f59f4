#include "download/download_file.hpp"
#include "download/progress_reporter.hpp"
#include "errors/launcher_error.hpp"
#include "launcher/game_watcher.hpp"
#include "platform/json/writer.hpp"
#include "support/fake_shell.hpp"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace app_lib;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The bytes the page receives for each event: names, key order, compact JSON and number forms are the
// page's contract, so they are written out here in full.
struct EventCase {
    std::function<void(bridge::Emitter&)> emit;
    const char* name;
    const char* payload;
};

const EventCase CASES[] = {
    {[](bridge::Emitter& e) {
         e.emit("verify-progress", json::to_compact(nlohmann::ordered_json{{"done", std::size_t{1}},
                                                                           {"total", std::size_t{40}}}));
     },
     "verify-progress", R"j({"done":1,"total":40})j"},
    {[](bridge::Emitter& e) {
         e.emit("download-progress", download::to_json({10, 4, 1, 3, "Maps/Town.pak (+2)", 2'500'000}));
     },
     "download-progress",
     R"j({"total_bytes":10,"completed_bytes":4,"files_done":1,"files_total":3,"current_file":"Maps/Town.pak (+2)","speed_bps":2500000})j"},
    {[](bridge::Emitter& e) {
         e.emit("download-progress", download::to_json({U64_MAX, 0, 0, 0, "", 0}));
     },
     "download-progress",
     R"j({"total_bytes":18446744073709551615,"completed_bytes":0,"files_done":0,"files_total":0,"current_file":"","speed_bps":0})j"},
    {[](bridge::Emitter& e) {
         e.emit("download-progress", download::to_json({1, 1, 1, 1, "a\"b\\c\n\x01/é \xFF", 1}));
     },
     "download-progress",
     "{\"total_bytes\":1,\"completed_bytes\":1,\"files_done\":1,\"files_total\":1,"
     "\"current_file\":\"a\\\"b\\\\c\\n\\u0001/\xC3\xA9 \xEF\xBF\xBD\",\"speed_bps\":1}"},
    {[](bridge::Emitter& e) {
         download::emit_file_completed(e, {"Maps/Town.pak", 2, 7});
     },
     "file-completed", R"j({"path":"Maps/Town.pak","files_done":2,"files_total":7})j"},
    {[](bridge::Emitter& e) {
         download::emit_file_completed(e, {"Ωmega/ä.pak", U64_MAX, U64_MAX});
     },
     "file-completed",
     R"j({"path":"Ωmega/ä.pak","files_done":18446744073709551615,"files_total":18446744073709551615})j"},
    {[](bridge::Emitter& e) { e.emit("download-complete", "null"); }, "download-complete", "null"},
    {[](bridge::Emitter& e) {
         e.emit("download-error",
                errors::download_error_payload(LauncherError::download_failures(3, "a.pak")));
     },
     "download-error",
     R"j({"code":"DOWNLOAD_FAILURES","message":"3 file(s) failed: a.pak","data":{"count":3,"first":"a.pak"}})j"},
    {[](bridge::Emitter& e) {
         e.emit("download-error",
                errors::download_error_payload(LauncherError::hash_mismatch("a/b.pak", "ab", "cd")));
     },
     "download-error",
     R"j({"code":"HASH_MISMATCH","message":"Hash mismatch for a/b.pak","data":{"expected":"ab","got":"cd","path":"a/b.pak"}})j"},
    {[](bridge::Emitter& e) {
         e.emit("download-error", errors::download_error_payload(LauncherError::network_timeout()));
     },
     "download-error", R"j({"code":"NETWORK_TIMEOUT","message":"Network timeout","data":null})j"},
    {[](bridge::Emitter& e) { e.emit("game-started", "null"); }, "game-started", "null"},
    {[](bridge::Emitter& e) { e.emit("game-exited", launcher::exit_payload(0)); }, "game-exited", "0"},
    {[](bridge::Emitter& e) { e.emit("game-exited", launcher::exit_payload(255 << 8)); }, "game-exited",
     "255"},
    {[](bridge::Emitter& e) { e.emit("game-exited", launcher::exit_payload(9)); }, "game-exited", "null"},
};

TEST(Events, NamesAndPayloadBytes) {
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.payload);
        ql_test::RecordingEmitter emitter;
        c.emit(emitter);
        const auto events = emitter.events();
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].first, c.name);
        EXPECT_EQ(events[0].second, c.payload);
    }
}

} // namespace
