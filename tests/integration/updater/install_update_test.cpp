/*
 * Integration tests of install_launcher_update, the step that downloads a new launcher AppImage,
 * checks it and puts it in place of the running one. The fixture sets the variables an AppImage
 * runtime would set (APPIMAGE, APPDIR, OWD, ARGV0, and a PATH with the mount's usr/bin first) and
 * serves a fake AppImage from a loopback TestServer. Each install runs either in this process
 * through runtime::block_on, or in the qlrun binary started by a shell through run_headless. A
 * successful case checks the new bytes and mode, the record the relaunched file leaves, the exit
 * request, the log lines and the pauses recorded. A failed case checks that the old file stays and
 * that no ".update-" temporary file is left.
 */
#include "commands/update_commands.hpp"
#include "lib/invoke_handler.hpp"
#include "platform/log/log.hpp"
#include "support/ended_process.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "unit/updater/fake_appimage_record.hpp"
#include "unit/updater/read_only_folder.hpp"
#include "updater/install.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <openssl/evp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using namespace app_lib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The one route the installer is served from; request counts are read back per this path.
constexpr const char* INSTALLER_PATH = "/launcher-updates/linux/Quarvelin-1.4.0.AppImage";

// EVP_Digest writes the SHA-256 into digest and sets size to 32, and each byte becomes two
// lowercase hex digits, so the result is 64 characters; the published digest in info is built with
// it.
std::string sha256_hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += fmt::format("{:02x}", digest[i]);
    }
    return hex;
}

std::string upper(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char keeps bytes above 0x7f from reaching toupper as negative
        // values, which it does not accept.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Keeps the permission, set-id and sticky bits (07777) for the mode checks; a failed stat leaves
// st zeroed, so a missing file gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The folder as the AppImage runtime would leave it: the running AppImage, a mount folder whose
// programs come first on PATH, and the folder the player started it from.
// Runs a shell command line and answers its wait status and everything it printed; none when the
// command could not be started.
std::optional<std::pair<int, std::string>> run_headless(const std::string& command) {
    // popen runs the line through /bin/sh, so quoting, `&&`, `exec` and `$$` in the command all
    // work as in a shell.
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        return std::nullopt;
    }
    std::string printed;
    char buffer[4096];
    // fread returns 0 at end of output or on error, which ends the loop; the shell's whole output,
    // stderr included where the command redirects it, is collected.
    while (auto n = std::fread(buffer, 1, sizeof buffer, out)) {
        printed.append(buffer, n);
    }
    // pclose waits for the shell and returns its wait status, so callers can use WIFEXITED and
    // WEXITSTATUS on it.
    return std::pair{::pclose(out), printed};
}

// Members are built in declaration order: server before info (which asks it for a URL), the paths
// before the EnvGuards that use them, and original_path before path_var puts the mount's bin in
// front of PATH.
class InstallUpdate : public ::testing::Test {
  protected:
    InstallUpdate() {
        fs::create_directories(apps);
        fs::create_directories(mount / "usr/bin");
        fs::create_directories(owd);
        // The old file starts at mode 0640, so the 0740 expected after an install shows owner
        // execute was added to the old permissions.
        ql_test::write_file(appimage, "old launcher");
        ::chmod(appimage.c_str(), 0640);
        new_release = ql_test::read_file(QL_FAKE_APPIMAGE);
        server.route(INSTALLER_PATH, {.body = new_release});
        // The digest is of the exact bytes served, so a successful install needs nothing beyond
        // the default route.
        info = {"1.4.0", server.url(INSTALLER_PATH), sha256_hex(new_release), "2026-12-01T10:00:00Z",
                std::nullopt};
    }

    // block_on drives the async command to its end on this thread, so the Result is final when
    // install returns.
    Result<void> install() { return runtime::block_on(commands::install_launcher_update(state, exit, info)); }

    // Waits (bounded) for the exit request the install schedules.
    std::optional<int> wait_for_exit() {
        // At most 500 polls of 10ms, about five seconds, before giving up and returning whatever
        // status is set.
        for (int i = 0; i < 500 && !exit.status(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return exit.status();
    }

    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(apps)) {
            names.push_back(entry.path().filename().string());
        }
        // Sorted so ElementsAre comparisons do not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    ql_test::TestServer server;
    commands::AppState state = commands::make_app_state();
    ql_test::RecordingExit exit;
    ql_test::TempDir dir;
    fs::path apps = dir / "apps";
    fs::path appimage = apps / "Quarvelin.AppImage";
    fs::path mount = dir / ".mount_QlTest";
    fs::path owd = dir / "started-here";
    std::string original_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ql_test::EnvGuard appimage_var{"APPIMAGE", appimage.string()};
    ql_test::EnvGuard appdir_var{"APPDIR", mount.string() + "/"};
    ql_test::EnvGuard owd_var{"OWD", owd.string()};
    ql_test::EnvGuard argv0_var{"ARGV0", "./Quarvelin.AppImage"};
    ql_test::EnvGuard path_var{"PATH", (mount / "usr/bin").string() + ":" + original_path};
    std::string new_release;
    updater::LauncherUpdate info;
    std::vector<std::chrono::milliseconds> pauses;
    // Every pause the code asks for is appended here; the tests compare the list, such as 1000ms,
    // 2000ms, 800ms in the retry case.
    runtime::SleepOverride sleeps{[this](std::chrono::milliseconds d) { pauses.push_back(d); }};
    // Collects log lines written during the test for exact-match checks.
    log::Capture capture;
};

TEST_F(InstallUpdate, ReplacesTheAppImageStartsItAndExits) {
    auto answer = install();
    ASSERT_TRUE(answer.has_value()) << errors::describe_error(answer.error());

    EXPECT_EQ(ql_test::read_file(appimage), new_release);
    // 0640 plus owner execute gives 0740.
    EXPECT_EQ(mode_of(appimage), 0740U);
    EXPECT_THAT(folder_entries(), Contains("Quarvelin.AppImage"));

    // The fake AppImage writes a record of its arguments, working folder and environment when it
    // starts; waiting for it shows the new file was started.
    auto record = ql_test::wait_for_record(appimage);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->args.empty());
    // The relaunch runs from OWD, the folder the player started the old launcher from.
    EXPECT_EQ(record->cwd, owd.string());
    for (const char* gone : {"APPIMAGE", "APPDIR", "OWD", "ARGV0"}) {
        EXPECT_EQ(record->env.count(gone), 0U) << gone;
    }
    // PATH comes back without the mount's usr/bin prefix the fixture put in front.
    EXPECT_EQ(record->env["PATH"], original_path);

    EXPECT_EQ(wait_for_exit(), 0);
    // One 800ms pause before the exit request, and no retry pauses.
    EXPECT_THAT(pauses, ElementsAre(800ms));
    EXPECT_THAT(
        capture.lines(),
        ElementsAre(fmt::format("[app_lib::updater::appimage][INFO] Launcher AppImage replaced by v1.4.0: {}",
                                appimage.string())));
    EXPECT_EQ(server.requests_for(INSTALLER_PATH).size(), 1U);
}

TEST_F(InstallUpdate, AcceptsAnUpperCaseDigestAndDropsSetIdBits) {
    ::chmod(appimage.c_str(), 04755);
    info.installer_sha256 = upper(info.installer_sha256);
    auto answer = install();
    ASSERT_TRUE(answer.has_value()) << errors::describe_error(answer.error());
    EXPECT_EQ(ql_test::read_file(appimage), new_release);
    EXPECT_EQ(mode_of(appimage), 0755U);
    EXPECT_TRUE(ql_test::wait_for_record(appimage).has_value());
    EXPECT_EQ(wait_for_exit(), 0);
}

TEST_F(InstallUpdate, DigestWithATrailingBlankNeverMatches) {
    // The blank is not trimmed, so the 65-character digest can never equal the computed one.
    info.installer_sha256 += " ";
    auto answer = install();
    ASSERT_FALSE(answer.has_value());
    auto rejection = errors::serialize_error(answer.error());
    EXPECT_EQ(rejection["code"], "HASH_MISMATCH");
    EXPECT_EQ(rejection["data"]["expected"], sha256_hex(new_release) + " ");
    EXPECT_EQ(rejection["data"]["got"], sha256_hex(new_release));
    // The download goes to a hidden temporary name beside the AppImage:
    // ".Quarvelin.AppImage.update-" followed by this process's pid and a counter.
    EXPECT_THAT(rejection["data"]["path"].get<std::string>(),
                MatchesRegex(apps.string() + "/\\.Quarvelin\\.AppImage\\.update-" +
                             std::to_string(::getpid()) + "-[0-9]+"));
    EXPECT_EQ(rejection["message"], "Hash mismatch for " + rejection["data"]["path"].get<std::string>());
    // Only the AppImage remains: the temporary file is removed after the mismatch.
    EXPECT_THAT(folder_entries(), ElementsAre("Quarvelin.AppImage"));
    EXPECT_EQ(ql_test::read_file(appimage), "old launcher");
    EXPECT_EQ(server.requests_for(INSTALLER_PATH).size(), 1U);
    EXPECT_FALSE(exit.status().has_value());
}

TEST_F(InstallUpdate, ReadOnlyFolderIsAManualUpdateBeforeAnyDownload) {
    ql_test::ReadOnlyFolder read_only(apps);
    // Where ReadOnlyFolder cannot take write access away, the case has nothing to check.
    if (!read_only.active()) {
        GTEST_SKIP() << "cannot make a folder read-only here";
    }
    auto answer = install();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(
        errors::serialize_error(answer.error()).dump(),
        fmt::format(R"({{"code":"LAUNCHER_UPDATE_MANUAL","data":null,"message":"The launcher cannot update )"
                    R"(itself (its folder {} is not writable). Download it again from the website."}})",
                    apps.string()));
    // No request at all: the folder check comes before the download.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(ql_test::read_file(appimage), "old launcher");
}

TEST_F(InstallUpdate, OutsideAnAppImageNothingIsFetched) {
    // Without APPIMAGE the command has no file to replace and refuses before any request.
    ql_test::EnvGuard unset("APPIMAGE", std::nullopt);
    auto answer = install();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, ErrorCode::LauncherUpdateManual);
    EXPECT_EQ(answer.error().text, "it was not started from its AppImage");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_THAT(folder_entries(), ElementsAre("Quarvelin.AppImage"));
    EXPECT_FALSE(exit.status().has_value());
}

TEST_F(InstallUpdate, MissingAppImageNamesTheSystemError) {
    auto missing = apps / "Gone.AppImage";
    ql_test::EnvGuard gone("APPIMAGE", missing.string());
    auto answer = install();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, ErrorCode::LauncherUpdateManual);
    // The text is the path, the system message and the errno number, as in "(os error 2)".
    EXPECT_EQ(answer.error().text, missing.string() + ": No such file or directory (os error 2)");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(InstallUpdate, ServerErrorsAreRetried) {
    // The route answers 503 twice and then 200, so the third attempt succeeds.
    server.route(INSTALLER_PATH, {.body = new_release, .statuses = {503, 503, 200}});
    auto answer = install();
    ASSERT_TRUE(answer.has_value()) << errors::describe_error(answer.error());
    EXPECT_EQ(ql_test::read_file(appimage), new_release);
    auto warn = [&](int attempt, int pause) {
        return fmt::format(
            "[app_lib::retry][WARN] download launcher update: attempt {}/3 failed (HTTP 503 for {}), "
            "retrying in {}ms",
            attempt, info.installer_url, pause);
    };
    // Back-offs double from 1000ms to 2000ms, then the success line and the replacement line
    // follow.
    EXPECT_THAT(capture.lines(),
                ElementsAre(warn(1, 1000), warn(2, 2000),
                            "[app_lib::retry][INFO] download launcher update: succeeded on attempt 3",
                            HasSubstr("Launcher AppImage replaced by v1.4.0")));
    EXPECT_EQ(server.requests_for(INSTALLER_PATH).size(), 3U);
    EXPECT_TRUE(ql_test::wait_for_record(appimage).has_value());
    EXPECT_EQ(wait_for_exit(), 0);
    // The two back-off pauses come first, then the 800ms pause before the exit request.
    EXPECT_THAT(pauses, ElementsAre(1000ms, 2000ms, 800ms));
}

TEST_F(InstallUpdate, OtherStatusesFailAtOnceAndLeaveNothing) {
    // A 404 is not among the retried statuses; describe_error gives only the HTTP line.
    server.route(INSTALLER_PATH, {.body = new_release, .statuses = {404}});
    auto answer = install();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(errors::describe_error(answer.error()), "HTTP 404 for " + info.installer_url);
    EXPECT_THAT(folder_entries(), ElementsAre("Quarvelin.AppImage"));
    EXPECT_EQ(ql_test::read_file(appimage), "old launcher");
}

// An installer past the limit (an endless body, a compressed bomb) is stopped there and removed, and
// the update is refused as a manual one at the first attempt.
TEST_F(InstallUpdate, AnInstallerPastTheLimitIsStoppedRemovedAndRefused) {
    // A 1 MiB limit is small enough for the endless and gzip-bomb bodies to cross quickly.
    const std::uint64_t limit = 1u << 20;
    updater::override_installer_limit(limit);
    struct Restore {
        // The destructor restores the default limit even when an ASSERT in the loop returns from
        // the test body early.
        ~Restore() { updater::override_installer_limit(updater::INSTALLER_LIMIT); }
    } restore;
    const struct {
        const char* name;
        ql_test::Route route;
    } cases[] = {
        {"endless", {.body = new_release, .endless = true}},
        {"compressed", {.body = ql_test::gzip_repeated(std::string(4096, 'z'), 1024), .precompressed = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log makes requests_for count only this case's requests.
        server.clear_log();
        server.route(INSTALLER_PATH, c.route);
        auto answer = install();
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(
            errors::serialize_error(answer.error()).dump(),
            R"({"code":"LAUNCHER_UPDATE_MANUAL","data":null,"message":"The launcher cannot update itself )"
            R"((the installer is larger than 1 MiB). Download it again from the website."})");
        EXPECT_EQ(server.requests_for(INSTALLER_PATH).size(), 1U);
        EXPECT_THAT(folder_entries(), ElementsAre("Quarvelin.AppImage"));
        EXPECT_EQ(ql_test::read_file(appimage), "old launcher");
        EXPECT_FALSE(exit.status().has_value());
    }
    // The default limit is described as 2 GiB in the refusal message.
    EXPECT_EQ(updater::too_large_reason(updater::INSTALLER_LIMIT), "the installer is larger than 2 GiB");
}

TEST_F(InstallUpdate, ANewFileThatCannotStartIsReportedButStaysInstalled) {
    // A whole x86-64 AppImage, which the kernel still refuses: its program headers have size 0.
    std::string not_a_program = new_release;
    // Bytes 54 and 55 hold the ELF64 program header entry size, which becomes 0 here.
    not_a_program[54] = 0;
    not_a_program[55] = 0;
    server.route(INSTALLER_PATH, {.body = not_a_program});
    // The broken file is published with its own digest, so it passes the digest check and is
    // installed.
    info.installer_sha256 = sha256_hex(not_a_program);
    // The message puts "v" before the version, so "v1.4.0" reads as "vv1.4.0".
    info.version = "v1.4.0";
    auto answer = install();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(
        errors::serialize_error(answer.error()).dump(),
        R"({"code":"OTHER","data":null,"message":"The launcher was updated to vv1.4.0, but it could not restart )"
        R"((IO error: Exec format error (os error 8)). Start it again."})");
    EXPECT_EQ(ql_test::read_file(appimage), not_a_program);
    EXPECT_THAT(capture.lines(),
                Contains("[app_lib::updater][WARN] spawn launcher update attempt 1/3 failed: Exec "
                         "format error (os error 8) (kind=Uncategorized)"));
    // No pause is recorded and no exit is requested, since the launcher did not restart.
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(exit.status().has_value());
}

TEST_F(InstallUpdate, DispatcherRejectsAMalformedInfo) {
    ql_test::RecordingEmitter emitter;
    ql_test::RecordingOpener opener;
    lib::AppContext app{state, {emitter, opener, exit}};
    // invoke_handler returns true when it takes the call; the answer line is read from the
    // responder.
    auto run = [&](nlohmann::json args) {
        auto responder = std::make_shared<ql_test::RecordingResponder>();
        EXPECT_TRUE(
            lib::invoke_handler(app, lib::Call{"install_launcher_update", std::move(args), responder}));
        return responder->wait();
    };
    // info goes through to_json and compact text and back, giving the JSON shape the dispatcher
    // receives.
    auto full = nlohmann::json::parse(json::to_compact(updater::to_json(info)));
    auto without_digest = full;
    without_digest.erase("installer_sha256");
    EXPECT_EQ(run({{"info", without_digest}}),
              "err \"invalid args `info` for command `install_launcher_update`: missing field "
              "`installer_sha256`\"");
    EXPECT_EQ(run({{"info", "1.4.0"}}),
              "err \"invalid args `info` for command `install_launcher_update`: invalid "
              "type: string \\\"1.4.0\\\", expected struct LauncherUpdate\"");
    EXPECT_EQ(
        run(nlohmann::json::object()),
        "err \"invalid args `info` for command `install_launcher_update`: command install_launcher_update "
        "missing required key info\"");
    // None of the three malformed calls reaches the server.
    EXPECT_TRUE(server.requests().empty());
}

std::vector<std::string> update_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Any name containing ".update-", whichever prefix it has, counts as a leftover.
        if (entry.path().filename().string().find(".update-") != std::string::npos) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// qlrun's install of `update`, after the shell command `prepare`, in which $$ is the pid qlrun will have
// (exec keeps it). Answers the wait status and everything printed.
std::optional<std::pair<int, std::string>> install_through_qlrun(const updater::LauncherUpdate& update,
                                                                 const std::string& prepare) {
    // The arguments are wrapped in single quotes in the shell line, so the JSON must hold no
    // single quote.
    const auto args =
        nlohmann::json{{"info", nlohmann::json::parse(json::to_compact(updater::to_json(update)))}}.dump();
    // prepare runs in the same shell, and exec then replaces that shell with qlrun keeping its
    // pid; 2>&1 puts the log lines into the printed text.
    return run_headless(
        fmt::format("{} && exec '{}' --ca-file '{}' --timeout 60 install_launcher_update '{}' 2>&1", prepare,
                    QL_QLRUN, ql_test::test_certificates().ca_file.string(), args));
}

// The temporary name is easy to guess (the pid is public, the first install uses 0): whatever link
// someone who may add to the folder planted there, its target keeps every byte.
TEST_F(InstallUpdate, ALinkPlantedAtTheTemporaryNameLeavesItsTargetUnchanged) {
    const fs::path outside = dir / "players-file.txt";
    const struct {
        const char* name;
        const char* link;
        bool digest_matches;
    } cases[] = {
        {"symbolic link, installed", "ln -s", true},
        {"symbolic link, digest differs", "ln -s", false},
        {"hard link, installed", "ln", true},
        {"hard link, digest differs", "ln", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are rewritten for each case, so a case that changed them cannot affect the
        // next.
        ql_test::write_file(outside, "the player's own bytes");
        ql_test::write_file(appimage, "old launcher");
        updater::LauncherUpdate update = info;
        if (!c.digest_matches) {
            // Sixty-four zeros never match the served file, so this case ends with HASH_MISMATCH.
            update.installer_sha256 = std::string(64, '0');
        }
        // $$ stands outside the quotes, so the shell expands it to its own pid, which qlrun keeps:
        // the link sits at the name qlrun's first download uses.
        auto ran = install_through_qlrun(update, fmt::format("{} '{}' '{}/.Quarvelin.AppImage.update-'$$-0",
                                                             c.link, outside.string(), apps.string()));
        ASSERT_TRUE(ran.has_value());
        EXPECT_EQ(ql_test::read_file(outside), "the player's own bytes");
        EXPECT_THAT(ran->second, HasSubstr(c.digest_matches ? "ok null" : R"(err {"code":"HASH_MISMATCH")"));
        EXPECT_EQ(ql_test::read_file(appimage), c.digest_matches ? new_release : "old launcher");
        // No temporary name remains afterwards, the planted link included.
        EXPECT_THAT(update_files(apps), ElementsAre());
    }
}

// Launchers killed mid-download leave their temporary files; an install removes those of launchers that
// have ended, and nothing that a running one may still write, that is not ours, or that is a link.
TEST_F(InstallUpdate, LeftoversOfEndedLaunchersAreRemovedAndOthersKept) {
    // A pid whose process has ended, so files carrying it count as left by an ended launcher.
    const pid_t ended = ql_test::ended_process();
    const pid_t running = ::getpid();
    const fs::path outside = dir / "players-file.txt";
    ql_test::write_file(outside, "the player's own bytes");
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {fmt::format(".Quarvelin.AppImage.update-{}-0", ended), true},
        {fmt::format(".Quarvelin.AppImage.update-{}-7", ended), true},
        {fmt::format(".Quarvelin.AppImage.update-{}-0", running), false},
        {fmt::format(".Quarvelin.AppImage.update-0{}-0", ended), false},
        {fmt::format(".Other.AppImage.update-{}-0", ended), false},
    };
    for (const auto& c : cases) {
        ql_test::write_file(apps / c.name, std::string(4096, 'x'));
    }
    const std::string linked = fmt::format(".Quarvelin.AppImage.update-{}-1", ended);
    // A link at an ended launcher's name must be kept, and its target must not change.
    fs::create_symlink(outside, apps / linked);

    // An earlier launcher that had the pid qlrun now has, with a counter qlrun has not reached.
    auto ran = install_through_qlrun(
        info, fmt::format("echo left > '{}/.Quarvelin.AppImage.update-'$$-5", apps.string()));
    ASSERT_TRUE(ran.has_value());
    EXPECT_THAT(ran->second, HasSubstr("ok null"));
    EXPECT_THAT(ran->second, HasSubstr("[app_lib::updater::appimage][INFO] removed 3 update files left by "
                                       "ended launchers"));
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(apps / c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(apps / linked));
    EXPECT_EQ(ql_test::read_file(outside), "the player's own bytes");
    EXPECT_EQ(ql_test::read_file(appimage), new_release);
}

// A digest proves only that the file is the one published: a wrong file, or one cut short, published with
// its own digest must never replace the launcher.
TEST_F(InstallUpdate, AnInstallerThatIsNotAWholeX8664AppImageIsRefusedAndTheOldFileKept) {
    // Copies the release with bytes overwritten at an offset, keeping its length.
    auto patched = [this](std::size_t at, std::string bytes) {
        std::string file = new_release;
        file.replace(at, bytes.size(), bytes);
        return file;
    };
    // Where the fake launcher's ELF file ends (its section header table comes last), its image starts.
    const auto field = [this](std::size_t at, std::size_t width) {
        // Reads width bytes at the offset as a little-endian unsigned number.
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = value << 8 | static_cast<unsigned char>(new_release[at + i]);
        }
        return value;
    };
    // e_shoff plus e_shentsize times e_shnum from the ELF64 header gives the end of the section
    // header table.
    const std::size_t image_at = field(40, 8) + field(58, 2) * field(60, 2);
    ASSERT_EQ(new_release.substr(image_at, 4), "hsqs");
    // Keeps the "cut at 1 MiB" case inside the image rather than past its end.
    ASSERT_GT(new_release.size(), image_at + (1U << 20)) << "the image reaches past 1 MiB";
    std::string no_image = new_release;
    // The magic is reversed, so no image begins where the runtime ends.
    no_image.replace(image_at, 4, "sqsh");
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"a shell script", "#!/bin/sh\nexec true\n"},
        {"an ELF without the AppImage mark", patched(8, std::string(3, '\0'))},
        {"a 32-bit ELF", patched(4, "\x01")},
        {"a big-endian ELF", patched(5, "\x02")},
        {"an ELF for another machine", patched(18, std::string("\xb7\x00", 2))},
        {"an object file", patched(16, std::string("\x01\x00", 2))},
        {"shorter than an ELF header", new_release.substr(0, 40)},
        {"cut at 4 KiB", new_release.substr(0, 4096)},
        {"cut at 1 MiB", new_release.substr(0, 1U << 20)},
        // The image is padded to 4 KiB; the size it records is what must be there.
        {"its image one byte short", new_release.substr(0, image_at + field(image_at + 40, 8) - 1)},
        {"the runtime alone", new_release.substr(0, image_at)},
        {"no SquashFS image where the runtime ends", no_image},
        {"a SquashFS image of another version", patched(image_at + 28, std::string("\x03\x00", 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(INSTALLER_PATH, {.body = c.body});
        updater::LauncherUpdate update = info;
        // Each body is published with its own digest, so only the format check can refuse it.
        update.installer_sha256 = sha256_hex(c.body);
        auto ran = install_through_qlrun(update, "true");
        ASSERT_TRUE(ran.has_value());
        EXPECT_THAT(ran->second,
                    HasSubstr(R"(err {"code":"LAUNCHER_UPDATE_MANUAL","data":null,"message":"The launcher )"
                              R"(cannot update itself (the installer is not an AppImage for Linux x86-64). )"
                              R"(Download it again from the website."})"));
        EXPECT_EQ(ql_test::read_file(appimage), "old launcher");
        // The mode stays 0640: nothing touched the old file.
        EXPECT_EQ(mode_of(appimage), 0640U);
        EXPECT_THAT(update_files(apps), ElementsAre());
        // No record file appears, so the refused file was never started.
        EXPECT_FALSE(fs::exists(apps / "Quarvelin.AppImage.record"));
    }
}

// The headless runner ends with the status of the exit request.
TEST_F(InstallUpdate, ThroughTheHeadlessRunner) {
    auto script = dir / "install.script";
    ql_test::write_file(
        script,
        "call install_launcher_update " +
            nlohmann::json{{"info", nlohmann::json::parse(json::to_compact(updater::to_json(info)))}}.dump() +
            "\nwait never-emitted\n");
    auto command = fmt::format("'{}' --ca-file '{}' --timeout 60 --script '{}'", QL_QLRUN,
                               ql_test::test_certificates().ca_file.string(), script.string());
    auto ran = run_headless(command);
    ASSERT_TRUE(ran.has_value());
    auto [status, printed] = *ran;
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0 is the status the scheduled exit request carries.
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    EXPECT_THAT(printed, HasSubstr("ok null"));
    EXPECT_EQ(ql_test::read_file(appimage), new_release);
    EXPECT_TRUE(ql_test::wait_for_record(appimage).has_value());
}

// Without a script the runner still waits for the exit request that a successful update schedules.
TEST_F(InstallUpdate, TheHeadlessRunnerWaitsForTheScheduledExit) {
    auto command = fmt::format(
        "'{}' --ca-file '{}' --timeout 60 install_launcher_update '{}'", QL_QLRUN,
        ql_test::test_certificates().ca_file.string(),
        nlohmann::json{{"info", nlohmann::json::parse(json::to_compact(updater::to_json(info)))}}.dump());
    auto ran = run_headless(command);
    ASSERT_TRUE(ran.has_value());
    auto [status, printed] = *ran;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    // The exit line follows the answer line directly, so the runner waited for the scheduled exit
    // before ending.
    EXPECT_THAT(printed, HasSubstr("ok null\nexit 0\n"));
    EXPECT_EQ(ql_test::read_file(appimage), new_release);
}

} // namespace
