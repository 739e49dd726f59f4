/*
 * Integration tests for the check_updates command against a local test server that publishes
 * release 1.4.2 with four files. Each test installs some or all files into a test installation and
 * may record a version in the state file. It then runs the command through runtime::block_on and
 * parses its answer text as JSON. Assertions cover the quick path that relies on a matching
 * recorded version and file sizes, and the full verification that reads contents and emits
 * verify-progress events. They also cover syncing the state file, orphan clean-up, refusals, log
 * lines and the exact bytes of the answer.
 */
#include "commands/install_commands.hpp"
#include "config/endpoint.hpp"
#include "lib/command_registry.hpp"
#include "platform/log/log.hpp"
#include "release_fixture.hpp"
#include "support/as_nobody.hpp"
#include "support/fake_shell.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

namespace {

using namespace app_lib;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class CheckUpdates : public ::testing::Test {
  protected:
    CheckUpdates() {
        // Every test talks to this server, and the destructor restores config::BASE_URL so that no
        // later test keeps it.
        config::override_base_url(m_server.base_url());
        m_release.file("Quarvelin.sh", "#!/bin/sh\nexec ./Game\n");
        m_release.file("Maps/Town.pak", std::string(5000, 't'));
        m_release.file("Maps/Hills.pak", std::string(7000, 'h'));
        m_release.file("Quarvelin/Binaries/Linux/Game", std::string(3000, 'g'));
        // The order matters: entries()[1] is Maps/Town.pak and entries()[2] is Maps/Hills.pak, and
        // later tests index them that way.
        m_release.publish("1.4.2");
    }
    ~CheckUpdates() override { config::override_base_url(std::string(config::BASE_URL)); }

    // Passes the command's error on unchanged, or parses the answer text exactly as the registry
    // writes it, so tests see the bytes the page gets.
    Result<json> check(std::optional<bool> full_verify) {
        auto answer = runtime::block_on(commands::check_updates(m_state, m_emitter, full_verify));
        if (!answer) {
            return Unexpected(answer.error());
        }
        return json::parse(lib::registry::answer_text(*answer));
    }
    // The emitter keeps every payload for the fixture's whole life, so a count that stays the same
    // after a second check means no new events.
    std::vector<std::string> progress() const { return m_emitter.payloads("verify-progress"); }
    static std::vector<std::string> paths_of(const json& files) {
        std::vector<std::string> out;
        for (const auto& f : files) {
            out.push_back(f["path"]);
        }
        return out;
    }

    ql_test::TestServer m_server;
    ql_test::Release m_release{m_server};
    ql_test::Installation m_install;
    commands::AppState m_state; // after the server: its client trusts the test CA
    ql_test::RecordingEmitter m_emitter;
    // Sleeps go to a lambda that does nothing, so any pause the command awaits costs no time.
    runtime::SleepOverride m_no_pauses{[](std::chrono::milliseconds) {}};
};

TEST_F(CheckUpdates, QuickPathWhenTheRecordedVersionMatchesAndSizesFit) {
    m_install.install(m_release);
    m_install.put("Maps/Town.pak", std::string(5000, 'X')); // same size, other content
    m_install.record_version("1.4.2");
    log::Capture capture;

    // Without full_verify, a matching recorded version and matching sizes give up to date without
    // reading contents. The changed Town.pak goes unnoticed and no progress event is sent.
    auto answer = check(std::nullopt);
    ASSERT_TRUE(answer.has_value()) << errors::describe_error(answer.error());
    EXPECT_EQ(answer->dump(), R"({"local_version":"1.4.2","remote_version":"1.4.2","up_to_date":true,)"
                              R"("files_to_download":[],"total_bytes":0,"manifest_paths":["Quarvelin.sh",)"
                              R"("Maps/Town.pak","Maps/Hills.pak","Quarvelin/Binaries/Linux/Game"]})");
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  fmt::format("[app_lib::commands][INFO] check_updates start: env=prod base_url={} os=linux "
                              "full_verify=None",
                              m_server.base_url()),
                  "[app_lib::commands][INFO] local version: Some(\"1.4.2\")",
                  "[app_lib::commands][INFO] remote version: 1.4.2",
                  "[app_lib::commands][INFO] manifest fetched: 4 files",
              }));

    // Only a full verification reads contents and finds the changed file.
    auto full = check(true);
    ASSERT_TRUE(full.has_value());
    EXPECT_FALSE((*full)["up_to_date"]);
    EXPECT_EQ((*full)["local_version"], "1.4.2");
    EXPECT_EQ(paths_of((*full)["files_to_download"]), std::vector<std::string>{"Maps/Town.pak"});
    EXPECT_EQ((*full)["total_bytes"], 5000);
    // One verify-progress event per manifest file: four files, four events.
    EXPECT_EQ(progress().size(), 4U);
}

TEST_F(CheckUpdates, TruncatedFileLeavesTheQuickPathAndIsTheOnlyOneListed) {
    m_install.install(m_release);
    // 4000 bytes against the manifest's 5000: the size mismatch alone sends the check into full
    // verification, even with full_verify false.
    m_install.put("Maps/Town.pak", std::string(4000, 't'));
    m_install.record_version("1.4.2");

    auto answer = check(false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(paths_of((*answer)["files_to_download"]), std::vector<std::string>{"Maps/Town.pak"});
    EXPECT_EQ((*answer)["files_to_download"][0],
              json::parse(manifest::to_json(m_release.entries()[1]).dump()));
    EXPECT_FALSE((*answer)["up_to_date"]);
    const auto events = progress();
    ASSERT_EQ(events.size(), 4U);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Each event reports done against total, counting 1 to 4 in order.
        EXPECT_EQ(events[i], fmt::format(R"({{"done":{},"total":4}})", i + 1));
    }
    // The recorded version stays 1.4.2 even though a file is listed for download.
    EXPECT_EQ(json::parse(ql_test::read_file(m_install.state_file()))["version"], "1.4.2");
}

TEST_F(CheckUpdates, CompleteInstallWithoutARecordSyncsTheVersionThenTakesTheQuickPath) {
    m_install.install(m_release);
    // With no version recorded, the check verifies everything and removes the file the manifest
    // lacks. Finding all four manifest files intact, it writes 1.4.2 to the state file.
    m_install.put("Old/Removed.pak", "left over");
    log::Capture capture;

    auto answer = check(std::nullopt);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE((*answer)["up_to_date"]);
    EXPECT_EQ((*answer)["local_version"], "1.4.2");
    EXPECT_EQ(progress().size(), 4U);
    const json record = json::parse(ql_test::read_file(m_install.state_file()));
    EXPECT_EQ(record["version"], "1.4.2");
    // installed_at is written with a +00:00 offset.
    EXPECT_TRUE(record["installed_at"].get<std::string>().ends_with("+00:00"));
    EXPECT_TRUE(capture.contains("[app_lib::commands][INFO] local version: None"));
    EXPECT_TRUE(capture.contains("[app_lib::commands][INFO] local.version synced to remote (1.4.2) after "
                                 "full verify - fast-path next launch"));
    EXPECT_TRUE(capture.contains("[app_lib::commands][INFO] cleaned 1 orphan files (full-check)"));
    EXPECT_FALSE(fs::exists(m_install.game_dir() / "Old/Removed.pak"));

    // A .dl.tmp file is also an orphan. The second check, now with a recorded version, removes it
    // on the quick path.
    m_install.put("Maps/Town.dl.tmp", "partial");
    auto again = check(false);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE((*again)["up_to_date"]);
    EXPECT_EQ(progress().size(), 4U); // no new events: the quick path
    EXPECT_TRUE(capture.contains("[app_lib::commands][INFO] cleaned 1 orphan files (fast-path)"));
}

TEST_F(CheckUpdates, SyncKeepsARecordedTimeAndTheFilesMap) {
    m_install.install(m_release);
    // The expected record shows that the sync to 1.4.2 changed only the version; installed_at and
    // the files member stay as record_version wrote them.
    m_install.record_version("1.4.1", "2020-02-02T02:02:02+00:00");
    auto answer = check(false);
    ASSERT_TRUE(answer.has_value());
    const json record = json::parse(ql_test::read_file(m_install.state_file()));
    EXPECT_EQ(record, json::parse(R"({"version":"1.4.2","installed_at":"2020-02-02T02:02:02+00:00",)"
                                  R"("files":{"kept":"as is"}})"));
}

TEST_F(CheckUpdates, UpperCaseManifestDigestsMatch) {
    ql_test::Release upper(m_server);
    // The third argument gives upper-case digests; full verification still matches both files,
    // with one event each.
    upper.file("a.pak", "alpha", true);
    upper.file("b.pak", "beta", true);
    upper.publish("2.0");
    m_install.install(upper);
    auto answer = check(true);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE((*answer)["up_to_date"]);
    EXPECT_EQ(progress().size(), 2U);
}

TEST_F(CheckUpdates, MissingFilesAreListedWithTheirTotal) {
    m_install.put("Maps/Hills.pak", std::string(7000, 'h'));
    auto answer = check(std::nullopt);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["local_version"], nullptr);
    const auto& e = m_release.entries();
    // Only Hills.pak (entry 2) is present, so the total is entries 0, 1 and 3: the 22-byte script
    // plus 5000 plus 3000, which is 8022.
    EXPECT_EQ((*answer)["total_bytes"], e[0].size + e[1].size + e[3].size);
    EXPECT_EQ((*answer)["files_to_download"].size(), 3U);
    // Without a complete install nothing is synced, so no state file appears.
    EXPECT_FALSE(fs::exists(m_install.state_file()));
}

TEST_F(CheckUpdates, UnwritableFolderRefusesTheCheck) {
    ql_test::AsNobody nobody;
    if (!ql_test::AsNobody::permissions_apply()) {
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    ql_test::Installation install; // owned by the unprivileged user
    install.install(m_release);
    fs::remove(install.game_dir() / "Maps/Town.pak");
    fs::permissions(install.game_dir() / "Maps", fs::perms(0555));
    log::Capture capture;
    auto answer = check(std::nullopt);
    // Permissions are restored before any assertion, so a failing ASSERT cannot leave behind a
    // folder the fixture cannot remove.
    fs::permissions(install.game_dir() / "Maps", fs::perms(0755));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), LauncherError::install_not_writable((install.game_dir() / "Maps").string()));
    EXPECT_TRUE(capture.contains(
        "[app_lib::install_guard][WARN] folder not writable: " + (install.game_dir() / "Maps").string() +
        " (Permission denied (os error 13))"));
}

// Every path under `root` with its size (folders -1), to show that nothing was created or removed.
std::map<std::string, std::intmax_t> tree_of(const fs::path& root) {
    std::map<std::string, std::intmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Folders and other entries that are not regular files get -1, so a new folder shows as a
        // new key and a resized file changes its value.
        out[e.path().string()] = e.is_regular_file() ? static_cast<std::intmax_t>(e.file_size()) : -1;
    }
    return out;
}

TEST_F(CheckUpdates, AManifestPathThatNamesNoFileInsideTheGameFolderFailsBeforeAnythingIsWritten) {
    m_install.install(m_release);
    m_install.put("Old/Removed.pak", "left over"); // an orphan that a clean-up would remove
    // None of these names a file inside the game folder: empty, the folder itself, a backslash
    // traversal, a trailing parent step, and a name with an embedded NUL. The 14-byte length keeps
    // the NUL and the x after it.
    const std::string hostile_paths[] = {"", ".", "a\\..\\b", "a/..", std::string("Quarvelin.sh\0x", 14)};
    for (const auto& path : hostile_paths) {
        ql_test::Release release(m_server);
        for (const auto& e : m_release.entries()) {
            release.file(e.path, m_release.content(e.path));
        }
        release.file(path, std::string(24, 'z'));
        release.publish("1.4.3");
        for (const auto& recorded : {"1.4.2", "1.4.3"}) { // the full verification, then the quick path
            m_install.record_version(recorded);
            const auto before = tree_of(m_install.install_dir());
            const auto state_before = ql_test::read_file(m_install.state_file());
            // Each recorded version is checked both without full_verify and with it, so each path
            // gets four runs.
            for (const std::optional<bool> full : {std::optional<bool>(), std::optional<bool>(true)}) {
                auto answer = check(full);
                ASSERT_FALSE(answer.has_value()) << path << ": " << answer->dump();
                EXPECT_EQ(answer.error().code, ErrorCode::Json) << path;
                EXPECT_NE(answer.error().text.find("expected a path naming a file inside the game folder"),
                          std::string::npos)
                    << answer.error().text;
            }
            // Compared after both runs: a refused manifest must trigger neither the orphan
            // clean-up nor a state sync.
            EXPECT_EQ(tree_of(m_install.install_dir()), before) << path;
            EXPECT_EQ(ql_test::read_file(m_install.state_file()), state_before) << path;
        }
    }
    // No verify-progress event in any run, so each refusal comes before verification reports
    // anything.
    EXPECT_TRUE(progress().empty());
}

TEST_F(CheckUpdates, VersionFailureStopsBeforeTheManifest) {
    // The version is fetched first; a 404 there ends the check with network_status before any
    // request for the manifest.
    m_server.remove_route("/linux/version.txt");
    auto answer = check(std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), LauncherError::network_status(404, m_server.url("/linux/version.txt")));
    EXPECT_TRUE(m_server.requests_for("/linux/manifest.json").empty());
}

// The recorded version in the "local version" line: quotation marks, backslashes and every control
// character (C0, DEL and C1) escaped, anything else as it is.
TEST_F(CheckUpdates, LocalVersionLineEscapesControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"1.4.2", R"(Some("1.4.2"))"},
        {"a\"b\\c", R"(Some("a\"b\\c"))"},
        {"\t\n\r", R"(Some("\t\n\r"))"},
        {std::string("x\0y", 3), R"(Some("x\0y"))"},
        {"\x01\x1F\x7F", R"(Some("\u{1}\u{1f}\u{7f}"))"},
        {"1\xC2\x85"
         "2\xC2\x9F",
         R"(Some("1\u{85}2\u{9f}"))"},
        // The log escapes a line separator in every message, this one included.
        {"\xC2\xA0\xE2\x80\xA8\xC3\xA9", "Some(\"\xC2\xA0\\u{2028}\xC3\xA9\")"},
    };
    for (const auto& [version, text] : cases) {
        m_install.record_version(version);
        log::Capture capture;
        (void)check(std::nullopt);
        EXPECT_TRUE(capture.contains("[app_lib::commands][INFO] local version: " + text)) << text;
    }
}

// The answer is written without a tree, with the bytes the tree writer gives the same answer.
TEST(UpdateCheckAnswer, TextHasTheTreeWritersBytes) {
    using Answer = commands::UpdateCheckResult;
    using Tree = app_lib::json::Ordered;
    // The cases cover a null local version, empty lists, the largest 64-bit size, quotes,
    // backslashes, control bytes and invalid UTF-8 such as \xFF and a lone \xC3, which both
    // writers must treat alike.
    const Answer cases[] = {
        {std::nullopt, "", false, {}, 0, {}},
        {"1.4.2", "1.4.2", true, {}, 0, {"Quarvelin.sh", "Maps/Town.pak"}},
        {"a\"b\\\x01\xFF",
         "\xC3\xA9\t",
         false,
         {{"Maps/Town.pak", 18446744073709551615ULL, "AB"}, {"x\ny/\x7F", 0, ""}},
         18446744073709551615ULL,
         {"Maps/Town.pak", "x\ny/\x7F", "\xC3"}},
    };
    for (const auto& c : cases) {
        Tree tree = Tree::object();
        tree["local_version"] = c.local_version ? Tree(*c.local_version) : Tree(nullptr);
        tree["remote_version"] = c.remote_version;
        tree["up_to_date"] = c.up_to_date;
        tree["files_to_download"] = Tree::array();
        for (const auto& e : c.files_to_download) {
            tree["files_to_download"].push_back(manifest::to_json(e));
        }
        tree["total_bytes"] = c.total_bytes;
        tree["manifest_paths"] = c.manifest_paths;
        // Keys are added in the answer's own order, and Ordered keeps insertion order, so the
        // comparison also pins the key order.
        EXPECT_EQ(lib::registry::answer_text(c), app_lib::json::to_compact(tree));
    }
}

// The bytes of an answer with entries, as the page and every earlier launcher read them.
TEST(UpdateCheckAnswer, EntriesAreWrittenPathSizeDigest) {
    const commands::UpdateCheckResult answer{
        std::nullopt,
        "2.0.0",
        false,
        {{"Maps/\"T\"\\\xC3\xA9\n.pak", 18446744073709551615ULL, "AB"}, {"a\xFF", 0, ""}},
        18446744073709551615ULL,
        {"Maps/T.pak"}};
    // The invalid byte \xFF is written as EF BF BD, the UTF-8 replacement character. é stays raw,
    // while the quote, backslash and newline are escaped.
    EXPECT_EQ(
        lib::registry::answer_text(answer),
        "{\"local_version\":null,\"remote_version\":\"2.0.0\",\"up_to_date\":false,\"files_to_download\":["
        "{\"path\":\"Maps/\\\"T\\\"\\\\\xC3\xA9\\n.pak\",\"size\":18446744073709551615,\"sha256\":\"AB\"},"
        "{\"path\":\"a\xEF\xBF\xBD\",\"size\":0,\"sha256\":\"\"}],\"total_bytes\":18446744073709551615,"
        "\"manifest_paths\":[\"Maps/T.pak\"]}");
}

TEST_F(CheckUpdates, ResetForgetsTheRecord) {
    m_install.record_version("1.4.2");
    runtime::block_on(commands::reset_local_state());
    EXPECT_FALSE(fs::exists(m_install.state_file()));
    // A second reset with no state file present leaves none either.
    runtime::block_on(commands::reset_local_state());
    EXPECT_FALSE(fs::exists(m_install.state_file()));
}

} // namespace
