// launcher.log through the headless runner against the loopback server: a version and a path from the
// server that hold a line feed and an escape character stay inside their one line, escaped; file names
// that are not UTF-8 leave it UTF-8.

#include "../check_updates/release_fixture.hpp"
#include "platform/sys/sha256.hpp"
#include "platform/text/utf8.hpp"
#include "support/child_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a forger would append: a whole line of its own, and a terminal's "erase the line" for whoever
// reads the log in one. A path cannot hold ':', so its line is a shorter one.
const std::string FORGED = "\n[2025-01-02][03:04:05][app_lib::commands][INFO] remote version: 9.9.9\x1b[2K";
const std::string SHOWN =
    "\\n[2025-01-02][03:04:05][app_lib::commands][INFO] remote version: 9.9.9\\u{1b}[2K";
const std::string FORGED_IN_PATH = "\n[forged line]\x1b[2K";
const std::string SHOWN_IN_PATH = "\\n[forged line]\\u{1b}[2K";

// launcher.log's lines without their time stamps ("[YYYY-MM-DD][HH:MM:SS]", 22 characters).
std::vector<std::string> log_records(const fs::path& folder) {
    std::vector<std::string> records;
    std::istringstream lines(ql_test::read_file(folder / "launcher.log"));
    for (std::string line; std::getline(lines, line);) {
        const std::string record = line.size() > 22 ? line.substr(22) : "";
        EXPECT_TRUE(line.starts_with("[20") && record.starts_with("[app_lib::")) << line;
        EXPECT_FALSE(line.starts_with("[2025-01-02][03:04:05]")) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        records.push_back(record);
    }
    return records;
}

bool has_line_starting(const std::vector<std::string>& records, const std::string& start) {
    return std::any_of(records.begin(), records.end(),
                       [&](const std::string& record) { return record.starts_with(start); });
}

TEST(QlrunLog, ServerTextWithALineFeedAndAnEscapeStaysOnItsOwnLineEscaped) {
    ql_test::TestServer server;
    ql_test::Release release(server);
    release.file("Quarvelin.sh", "#!/bin/sh\n");
    release.publish("1.4.2" + FORGED);
    ql_test::Installation install;
    ql_test::TempDir logs;
    ql_test::TempDir outputs;
    const auto run = [&](std::vector<std::string> command) {
        std::vector<std::string> args = {QLRUN_PATH,
                                         "--base-url",
                                         server.base_url(),
                                         "--ca-file",
                                         ql_test::test_certificates().ca_file.string(),
                                         "--log-folder",
                                         logs.path().string(),
                                         "--timeout",
                                         "60"};
        args.insert(args.end(), command.begin(), command.end());
        ql_test::ChildRunner runner(args, outputs / "run.out");
        return runner.wait();
    };

    EXPECT_EQ(run({"check_updates", "{}"}), 0);
    // The path is not served: both phases fail on it at once (a 404 is not retried).
    const std::string path = "Maps/forged" + FORGED_IN_PATH + ".pak";
    const nlohmann::json files = {{{"path", path}, {"size", 1}, {"sha256", std::string(64, 'a')}}};
    const nlohmann::json start = {{"files", files}, {"manifestPaths", {path}}, {"version", "1.4.2"}};
    run({"--wait-for", "download-complete,download-error", "start_download", start.dump()});

    const auto records = log_records(logs.path());
    const std::string shown_path = "Maps/forged" + SHOWN_IN_PATH + ".pak";
    // Lines of printable text keep their bytes.
    for (const std::string& line : {"[app_lib::commands][INFO] check_updates start: env=prod base_url=" +
                                        server.base_url() + " os=linux full_verify=None",
                                    "[app_lib::commands][INFO] remote version: 1.4.2" + SHOWN,
                                    "[app_lib::download][WARN] phase 1 fail for " + shown_path + ": ",
                                    "[app_lib::download][ERROR] phase 2 fail for " + shown_path + ": "}) {
        EXPECT_TRUE(has_line_starting(records, line)) << line << "\n"
                                                      << ql_test::read_file(logs / "launcher.log");
    }
}

// Names on disk are bytes. An orphan, and a file in the way of a new file, whose names are not UTF-8 are
// shown with U+FFFD where the bytes fail: launcher.log stays UTF-8.
TEST(QlrunLog, FileNamesThatAreNotUtf8LeaveTheLogUtf8) {
    ql_test::TestServer server;
    ql_test::Release release(server);
    release.file("Maps/Town.pak", "town");
    release.file("Movies", "one file now");
    release.publish("2.0.0");
    server.route("/linux/data/Movies", {.body = "one file now"});
    ql_test::Installation install;
    install.put("Maps/Town.pak", "town");
    install.put("orphan-\xff.bin", "left by an old release");
    install.put("Movies/intro-\xfe.bik", "an old release's folder");
    ql_test::TempDir logs;
    ql_test::TempDir outputs;
    const nlohmann::json files = {
        {{"path", "Movies"}, {"size", 12}, {"sha256", app_lib::sys::sha256_hex("one file now")}}};
    const nlohmann::json start = {
        {"files", files}, {"manifestPaths", {"Maps/Town.pak", "Movies"}}, {"version", "2.0.0"}};
    ql_test::ChildRunner runner({QLRUN_PATH, "--base-url", server.base_url(), "--ca-file",
                                 ql_test::test_certificates().ca_file.string(), "--log-folder",
                                 logs.path().string(), "--timeout", "60", "--wait-for",
                                 "download-complete,download-error", "start_download", start.dump()},
                                outputs / "run.out");
    ASSERT_EQ(runner.wait(), 0) << ql_test::read_file(outputs / "run.out");

    const std::string log = ql_test::read_file(logs / "launcher.log");
    EXPECT_TRUE(app_lib::text::is_valid_utf8(log)) << log;
    const auto records = log_records(logs.path());
    const std::string game = install.game_dir().string();
    for (const std::string& line :
         {"[app_lib::download][INFO] cleaning in the way of Movies: " + game + "/Movies/intro-\uFFFD.bik",
          "[app_lib::download][INFO] cleaning orphan: " + game + "/orphan-\uFFFD.bin"}) {
        EXPECT_TRUE(has_line_starting(records, line)) << line << "\n" << log;
    }
}

} // namespace
