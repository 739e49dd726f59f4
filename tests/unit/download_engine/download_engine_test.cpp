// The download engine against a loopback HTTPS server, with real files in a temporary install folder.

#include "commands/download_task.hpp"
#include "config/endpoint.hpp"
#include "download/download_all.hpp"
#include "download/download_file.hpp"
#include "download/file_address.hpp"
#include "files/install_lock.hpp"
#include "files/safe_join.hpp"
#include "files/transfer.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sys/sha256.hpp"
#include "state/state.hpp"
#include "support/as_nobody.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using app_lib::LauncherError;
using app_lib::manifest::FileEntry;
namespace download = app_lib::download;
namespace runtime = app_lib::runtime;

using app_lib::sys::sha256_hex;

// Gives "ok" or the described error, so a failed ASSERT_EQ prints why the run failed.
std::string outcome(const app_lib::Result<void>& result) {
    return result ? "ok" : app_lib::errors::describe_error(result.error());
}

// Byte i is seed + i % 251, so content_of(3, 'a') is "abc" and the pattern repeats every 251
// bytes; different seeds give different files of the same size.
std::string content_of(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>(seed + static_cast<char>(i % 251));
    }
    return s;
}

// Members are built in declaration order: dir comes first because the environment guards use it,
// and old_base is read before the constructor body points the base URL at the test server. The
// destructor restores it.
class DownloadEngine : public ::testing::Test {
  protected:
    ql_test::TempDir dir;
    ql_test::EnvGuard home{"HOME", (dir / "home").string()};
    ql_test::EnvGuard xdg{"XDG_DATA_HOME", std::nullopt};
    ql_test::EnvGuard install{"QUARVELIN_INSTALL_DIR", (dir / "install").string()};
    ql_test::TestServer server;
    std::string old_base = app_lib::config::base_url();
    ql_test::RecordingEmitter emitter;
    app_lib::log::Capture log;
    std::mutex pauses_mutex;
    std::vector<std::chrono::milliseconds> pauses;
    // Retry pauses are recorded and skipped; the reporter's 100 ms tick still runs.
    runtime::SleepOverride sleeps{[this](std::chrono::milliseconds d) {
                                      std::lock_guard lock(pauses_mutex);
                                      pauses.push_back(d);
                                  },
                                  1000ms};

    DownloadEngine() { app_lib::config::override_base_url(server.base_url()); }
    ~DownloadEngine() override { app_lib::config::override_base_url(old_base); }

    // The game data folder below the install folder that QUARVELIN_INSTALL_DIR points to.
    std::filesystem::path game_dir() const { return dir / "install" / "Game" / "data"; }
    // The folder is created if missing. On failure the EXPECT marks the test failed, and an empty
    // lock is returned so the run goes on and fails visibly.
    app_lib::files::InstallLock lock() const {
        auto taken = app_lib::files::lock_installation(game_dir(), app_lib::files::MissingFolder::Create);
        EXPECT_TRUE(taken.has_value());
        return taken ? std::move(*taken) : app_lib::files::InstallLock();
    }

    // Serves data under /linux/data/<path> and returns an entry with the true size and digest, so
    // the entry matches unless a test changes it afterwards.
    FileEntry publish(const std::string& path, const std::string& data, ql_test::Route route = {}) {
        route.body = data;
        server.route("/linux/data/" + path, route); // the server matches decoded paths
        return FileEntry{path, data.size(), sha256_hex(data)};
    }

    std::vector<ql_test::RequestRecord> requests(const std::string& path) {
        return server.requests_for("/linux/data/" + path);
    }

    // The release lists the files and `also_listed`.
    app_lib::Result<void> run_all(std::vector<FileEntry> files,
                                  app_lib::commands::SharedFlag cancel = nullptr,
                                  std::vector<std::string> also_listed = {}) {
        if (!cancel) {
            cancel = app_lib::commands::make_flag();
        }
        const auto held = lock();
        std::vector<std::string> paths = std::move(also_listed);
        for (const auto& file : files) {
            paths.push_back(file.path);
        }
        const download::ListedPaths listed(std::move(paths));
        return runtime::block_on(download::download_all(emitter, held, std::move(files), listed, cancel));
    }

    std::vector<std::string> log_lines_with(const std::string& needle) {
        std::vector<std::string> out;
        for (const auto& l : log.lines()) {
            if (l.find(needle) != std::string::npos) {
                out.push_back(l);
            }
        }
        return out;
    }
};

// Names with a space, a '#', an accented letter, and an empty file are all installed and verified,
// and no temporary is left. The total logged is 18 + 300000 + 5000 + 0 = 305018 bytes, the script
// being 18 bytes.
TEST_F(DownloadEngine, InstallsEveryFileAndReportsEach) {
    std::vector<FileEntry> files = {
        publish("Quarvelin.sh", "#!/bin/sh\necho hi\n"),
        publish("Maps/Town Hall #2.pak", content_of(300'000, 'a')),
        publish("Sons/été.ogg", content_of(5'000, 'b')),
        publish("empty.bin", ""),
    };
    ASSERT_EQ(outcome(run_all(files)), "ok");
    for (const auto& f : files) {
        EXPECT_EQ(sha256_hex(ql_test::read_file(app_lib::files::safe_join_under(game_dir(), f.path))),
                  f.sha256)
            << f.path;
        EXPECT_FALSE(std::filesystem::exists(
            download::temporary_path(app_lib::files::safe_join_under(game_dir(), f.path))))
            << f.path;
    }
    struct stat st {};
    ASSERT_EQ(::stat((game_dir() / "Quarvelin.sh").c_str(), &st), 0);
    // The .sh file ends at exactly 0755 after install, as MarkBinariesExecutable sets it.
    EXPECT_EQ(st.st_mode & 07777, 0755U);
    auto completed = emitter.payloads("file-completed");
    ASSERT_EQ(completed.size(), 4U);
    std::set<std::string> paths;
    for (std::size_t i = 0; i < completed.size(); ++i) {
        auto j = nlohmann::json::parse(completed[i]);
        // files_done counts 1 to 4 in event order, whichever file finished when.
        EXPECT_EQ(j["files_done"], i + 1); // the counter's value after each file, in event order
        EXPECT_EQ(j["files_total"], 4);
        // The payload must start with the path key, so key order in the JSON is part of the check.
        EXPECT_EQ(completed[i].find(R"({"path":)"), 0U);
        paths.insert(j["path"].get<std::string>());
    }
    EXPECT_EQ(paths.size(), 4U);
    auto progress = emitter.payloads("download-progress");
    ASSERT_FALSE(progress.empty());
    // The last progress event shows all four files done and no current file.
    EXPECT_NE(progress.back().find(R"("files_done":4,"files_total":4,"current_file":"")"), std::string::npos)
        << progress.back();
    EXPECT_EQ(log_lines_with("download_all:").size(), 1U);
    EXPECT_TRUE(log.contains("[app_lib::download][INFO] download_all: 4 fichiers, 305018 bytes"));
}

// 503 twice and then 200 gives three requests, with pauses of 1000 ms and then 2000 ms. Two WARN
// lines carry "attempt i/3", and an INFO line reports success on attempt 3.
TEST_F(DownloadEngine, ServerErrorsAreRetriedWithDoublingPauses) {
    auto entry = publish("a.pak", content_of(10'000, 'c'), {.statuses = {503, 503, 200}});
    ASSERT_EQ(outcome(run_all({entry})), "ok");
    EXPECT_EQ(requests("a.pak").size(), 3U);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
    auto warns = log_lines_with("attempt");
    ASSERT_EQ(warns.size(), 3U);
    EXPECT_EQ(warns[0], "[app_lib::download][WARN] download a.pak attempt 1/3 failed: HTTP 503 for " +
                            server.url("/linux/data/a.pak") + " - retry in 1000ms");
    EXPECT_EQ(warns[2], "[app_lib::download][INFO] download a.pak: succeeded on attempt 3");
}

// A 404 is not retried within a phase: no pause at all. Each missing file is still asked for once
// in each of the two phases, and the error reports both failures with the first in list order.
TEST_F(DownloadEngine, NotFoundFailsAtOnceInBothPhases) {
    auto a = FileEntry{"Maps/a.pak", 10, std::string(64, '0')};
    auto b = FileEntry{"Maps/b.pak", 10, std::string(64, '0')};
    auto result = run_all({a, b});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, app_lib::ErrorCode::DownloadFailures);
    EXPECT_EQ(result.error().count, 2U);
    EXPECT_EQ(result.error().first, "Maps/a.pak: HTTP 404 for " + server.url("/linux/data/Maps/a.pak"));
    EXPECT_EQ(requests("Maps/a.pak").size(), 2U); // one per phase
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(log_lines_with("phase 2: retrying 2 failed files").size(), 1U);
}

// The server cuts every response at 120000 bytes, so the first run fails, while its second request
// already resumes with a Range from the kept bytes. After the route is fixed, one request for the
// last 200000 - 120000 = 80000 bytes completes the file.
TEST_F(DownloadEngine, CutBodyResumesWithRange) {
    const auto data = content_of(200'000, 'd');
    auto entry = publish("big.bin", data, {.cut_at = 120'000});
    // The first request is cut; later ones resume from what is on disk.
    auto first = run_all({entry});
    EXPECT_FALSE(first); // every attempt of the cut route fails the same way
    auto reqs = requests("big.bin");
    ASSERT_GE(reqs.size(), 2U);
    EXPECT_FALSE(reqs[0].range.has_value());
    EXPECT_EQ(reqs[1].range.value_or(""), "bytes=120000-");

    server.route("/linux/data/big.bin", {.body = data});
    server.clear_log();
    ASSERT_EQ(outcome(run_all({entry})), "ok");
    reqs = requests("big.bin");
    ASSERT_EQ(reqs.size(), 1U);
    EXPECT_EQ(reqs[0].range.value_or(""), "bytes=120000-");
    EXPECT_EQ(reqs[0].bytes_served, 80'000U);
    EXPECT_EQ(ql_test::read_file(game_dir() / "big.bin"), data);
}

// The temporary file holds the first 20000 bytes. The server answers the ranged request with the
// whole body, so phase 1 ends in a digest mismatch, and phase 2 starts over without a Range
// header. r.bin's temporary is r.dl.tmp: the extension is replaced.
TEST_F(DownloadEngine, RangeIgnoredGivesMismatchThenACleanDownload) {
    const auto data = content_of(50'000, 'e');
    auto entry = publish("r.bin", data, {.ignore_range = true});
    ql_test::write_file(game_dir() / "r.dl.tmp", data.substr(0, 20'000));
    ASSERT_EQ(outcome(run_all({entry})), "ok");
    EXPECT_EQ(ql_test::read_file(game_dir() / "r.bin"), data);
    auto reqs = requests("r.bin");
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[0].range.value_or(""), "bytes=20000-");
    EXPECT_FALSE(reqs[1].range.has_value());
    EXPECT_EQ(log_lines_with("phase 1 fail for r.bin: Hash mismatch for r.bin").size(), 1U);
}

// A digest mismatch installs nothing and removes the temporary file, so neither name exists
// afterwards.
TEST_F(DownloadEngine, WrongContentIsNeverInstalled) {
    auto entry = publish("w.bin", "served bytes");
    entry.sha256 = sha256_hex("other bytes");
    auto result = run_all({entry});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().first, "w.bin: Hash mismatch for w.bin");
    EXPECT_FALSE(std::filesystem::exists(game_dir() / "w.bin"));
    EXPECT_FALSE(std::filesystem::exists(game_dir() / "w.dl.tmp"));
}

// The body runs 64 MiB past the listed 1000 bytes. Each phase makes one request, logs once and
// removes the temporary, and the failed file adds nothing to completed_bytes in the last progress
// event.
TEST_F(DownloadEngine, ABodyLongerThanTheListedSizeStopsThereAndLeavesNoTemporaryFile) {
    const std::string listed = content_of(1'000, 'l');
    const std::string served = listed + std::string(64U << 20U, 'x'); // as good as endless for this file
    server.route("/linux/data/long.bin", {.body = served});
    const FileEntry entry{"long.bin", listed.size(), sha256_hex(listed)};
    auto result = run_all({entry});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().first, "long.bin: Hash mismatch for long.bin");
    EXPECT_FALSE(std::filesystem::exists(game_dir() / "long.bin"));
    EXPECT_FALSE(std::filesystem::exists(game_dir() / "long.dl.tmp"));
    const auto reqs = requests("long.bin");
    ASSERT_EQ(reqs.size(), 2U); // one per phase, as for a digest mismatch
    for (const auto& r : reqs) {
        // The client hangs up once the listed size is passed; only socket buffers hold more.
        EXPECT_LT(r.bytes_served, served.size() / 2);
    }
    EXPECT_EQ(
        log_lines_with("[WARN] long.bin: body longer than the listed 1000 bytes, temporary file removed")
            .size(),
        2U);
    auto progress = emitter.payloads("download-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_NE(progress.back().find(R"("completed_bytes":0,)"), std::string::npos) << progress.back();
}

// Large files take the gathered path (a second thread hashes and writes 256 KiB blocks); the threshold
// is lowered so that small files take it here. Offsets and cuts fall inside blocks.
class LargeFileDownload : public DownloadEngine {
  protected:
    LargeFileDownload() { app_lib::files::override_large_file_threshold(1); }
    ~LargeFileDownload() override {
        app_lib::files::override_large_file_threshold(app_lib::files::LARGE_FILE_THRESHOLD);
    }
};

// The cut at 300000 lies between 262144 and 524288, inside the second 256 KiB block, so resuming
// must start mid-block.
TEST_F(LargeFileDownload, CutBodyResumesFromInsideABlock) {
    const auto data = content_of(700'000, 'l');
    auto entry = publish("big.pak", data, {.cut_at = 300'000});
    EXPECT_FALSE(run_all({entry}));
    auto reqs = requests("big.pak");
    ASSERT_GE(reqs.size(), 2U);
    EXPECT_EQ(reqs[1].range.value_or(""), "bytes=300000-");

    server.route("/linux/data/big.pak", {.body = data});
    server.clear_log();
    ASSERT_EQ(outcome(run_all({entry})), "ok");
    reqs = requests("big.pak");
    ASSERT_EQ(reqs.size(), 1U);
    EXPECT_EQ(reqs[0].range.value_or(""), "bytes=300000-");
    EXPECT_EQ(ql_test::read_file(game_dir() / "big.pak"), data);
}

// The 300000 bytes already in the temporary also end mid-block before the range is ignored and
// phase 2 restarts from zero.
TEST_F(LargeFileDownload, RangeIgnoredGivesMismatchThenACleanDownload) {
    const auto data = content_of(700'000, 'm');
    auto entry = publish("r.pak", data, {.ignore_range = true});
    ql_test::write_file(game_dir() / "r.dl.tmp", data.substr(0, 300'000));
    ASSERT_EQ(outcome(run_all({entry})), "ok");
    EXPECT_EQ(ql_test::read_file(game_dir() / "r.pak"), data);
    auto reqs = requests("r.pak");
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[0].range.value_or(""), "bytes=300000-");
    EXPECT_FALSE(reqs[1].range.has_value());
    EXPECT_EQ(log_lines_with("phase 1 fail for r.pak: Hash mismatch for r.pak").size(), 1U);
}

// The gathered path must clean up its temporary on a mismatch too, with the second thread's writes
// included.
TEST_F(LargeFileDownload, WrongContentIsNeverInstalledAndLeavesNoTemporaryFile) {
    auto entry = publish("w.pak", content_of(600'000, 'n'));
    entry.sha256 = sha256_hex("other bytes");
    auto result = run_all({entry});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().first, "w.pak: Hash mismatch for w.pak");
    EXPECT_FALSE(std::filesystem::exists(game_dir() / "w.pak"));
    EXPECT_FALSE(std::filesystem::exists(game_dir() / "w.dl.tmp"));
}

// The digest comparison ignores letter case.
TEST_F(DownloadEngine, UpperCaseDigestMatches) {
    auto entry = publish("u.bin", "upper");
    std::transform(entry.sha256.begin(), entry.sha256.end(), entry.sha256.begin(), ::toupper);
    ASSERT_EQ(outcome(run_all({entry})), "ok");
}

// A temporary file already at full size with the right digest is installed without any request.
TEST_F(DownloadEngine, FullSizeTemporaryWithValidDigestNeedsNoRequest) {
    const auto data = content_of(1'000, 'f');
    auto entry = publish("t.bin", data);
    ql_test::write_file(game_dir() / "t.dl.tmp", data);
    ASSERT_EQ(outcome(run_all({entry})), "ok");
    EXPECT_TRUE(requests("t.bin").empty());
    EXPECT_EQ(ql_test::read_file(game_dir() / "t.bin"), data);
    EXPECT_EQ(log_lines_with("existing .dl.tmp at full size with valid hash").size(), 1U);
}

// Town.pak and Town.sig share the temporary name Town.dl.tmp. The stalls keep both downloads in
// flight at once, and the correct bytes in both files show they never wrote that file at the same
// time.
TEST_F(DownloadEngine, FilesSharingATemporaryNameAreNotMixed) {
    const auto pak = content_of(400'000, 'g');
    const auto sig = content_of(400'000, 'h');
    std::vector<FileEntry> files = {publish("Town.pak", pak, {.stall_at = 100'000, .stall = 50ms}),
                                    publish("Town.sig", sig, {.stall_at = 100'000, .stall = 50ms})};
    ASSERT_EQ(outcome(run_all(files)), "ok");
    EXPECT_EQ(ql_test::read_file(game_dir() / "Town.pak"), pak);
    EXPECT_EQ(ql_test::read_file(game_dir() / "Town.sig"), sig);
}

// With cancel set from the start, all four files fail as cancelled, the first in list order is
// reported, and the server sees no request.
TEST_F(DownloadEngine, CancelBeforeTheStartDownloadsNothing) {
    std::vector<FileEntry> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(publish("c" + std::to_string(i) + ".bin", "x"));
    }
    auto cancel = app_lib::commands::make_flag();
    cancel->store(true);
    auto result = run_all(files, cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().count, 4U);
    EXPECT_EQ(result.error().first, "c0.bin: Task cancelled");
    EXPECT_TRUE(server.requests().empty());
}

// Stalling 20 files at 50000 bytes for 150 ms keeps many in flight. The current_file "name (+N)"
// shows N others running, so N + 1 is the count at once, which must exceed one and never pass
// twelve.
TEST_F(DownloadEngine, AtMostTwelveDownloadsAtOnce) {
    std::vector<FileEntry> files;
    for (int i = 0; i < 20; ++i) {
        files.push_back(publish("p/" + std::to_string(i) + ".bin",
                                content_of(100'000, static_cast<char>('a' + i)),
                                {.stall_at = 50'000, .stall = 150ms}));
    }
    ASSERT_EQ(outcome(run_all(files)), "ok");
    std::size_t most = 0;
    const std::regex others(R"re("current_file":"[^"]* \(\+(\d+)\)")re");
    for (const auto& p : emitter.payloads("download-progress")) {
        std::smatch m;
        if (std::regex_search(p, m, others)) {
            most = std::max<std::size_t>(most, std::stoul(m[1]) + 1);
        }
    }
    EXPECT_GT(most, 1U);
    EXPECT_LE(most, 12U);
}

// An empty list still sends exactly one progress event, all zeros, with these keys in this order.
TEST_F(DownloadEngine, EmptyListStillReportsOnce) {
    ASSERT_EQ(outcome(run_all({})), "ok");
    auto progress = emitter.payloads("download-progress");
    ASSERT_EQ(progress.size(), 1U);
    EXPECT_EQ(
        progress[0],
        R"({"total_bytes":0,"completed_bytes":0,"files_done":0,"files_total":0,"current_file":"","speed_bps":0})");
}

// The task installs keep.bin and deletes orphan.bin, which the release does not list. It records
// version 2.0.0 with an install time, clears in_progress, and sends download-complete with a null
// payload.
TEST_F(DownloadEngine, TaskRecordsTheVersionAndCleansOrphans) {
    auto entry = publish("keep.bin", "keep");
    ql_test::write_file(game_dir() / "orphan.bin", "old");
    auto cancel = app_lib::commands::make_flag();
    auto in_progress = app_lib::commands::make_flag();
    in_progress->store(true);
    runtime::block_on(app_lib::commands::download_task(emitter, lock(), {entry}, {"keep.bin"}, "2.0.0",
                                                       cancel, in_progress));
    EXPECT_FALSE(in_progress->load());
    EXPECT_EQ(emitter.payloads("download-complete"), std::vector<std::string>{"null"});
    EXPECT_FALSE(std::filesystem::exists(game_dir() / "orphan.bin"));
    auto record = runtime::block_on(app_lib::state::load());
    EXPECT_EQ(record.version.value_or(""), "2.0.0");
    EXPECT_TRUE(record.installed_at.has_value());
}

// A failed task sends one download-error whose message and data name the count and first failure.
// It records no version and still clears in_progress.
TEST_F(DownloadEngine, TaskReportsFailuresInEventOrder) {
    auto in_progress = app_lib::commands::make_flag();
    in_progress->store(true);
    runtime::block_on(app_lib::commands::download_task(emitter, lock(),
                                                       {FileEntry{"gone.bin", 1, std::string(64, 'a')}}, {},
                                                       "2.0.0", app_lib::commands::make_flag(), in_progress));
    EXPECT_FALSE(in_progress->load());
    auto errors = emitter.payloads("download-error");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0],
              R"({"code":"DOWNLOAD_FAILURES","message":"1 file(s) failed: gone.bin: HTTP 404 for )" +
                  server.url("/linux/data/gone.bin") +
                  R"(","data":{"count":1,"first":"gone.bin: HTTP 404 for )" +
                  server.url("/linux/data/gone.bin") + R"("}})");
    EXPECT_FALSE(runtime::block_on(app_lib::state::load()).version.has_value());
}

} // namespace

namespace {

// A copy of a real program started from inside the game folder, stopped at the end.
class RunningFromGameDir {
  public:
    // Copies /bin/sleep into the game folder and runs it as "sleep 30". The child exits with 127
    // if exec fails. The parent polls /proc/<pid>/exe up to 500 times at 2 ms, about 1 s, until it
    // names the copy, because right after fork it still names the test binary.
    explicit RunningFromGameDir(const std::filesystem::path& exe) {
        std::filesystem::create_directories(exe.parent_path());
        std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl(exe.c_str(), exe.filename().c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until the kernel shows the new image, not the forked test binary.
        for (int i = 0; i < 500; ++i) {
            std::error_code ec;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ec) == exe) {
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    // The process is killed and reaped, so no zombie outlives the test.
    ~RunningFromGameDir() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    RunningFromGameDir(const RunningFromGameDir&) = delete;
    RunningFromGameDir& operator=(const RunningFromGameDir&) = delete;

  private:
    pid_t m_pid = -1;
};

class StartDownload : public DownloadEngine {
  protected:
    app_lib::commands::AppState state;

    // Gives "ok null" when the start is accepted, otherwise the serialized error JSON.
    std::string start(std::vector<FileEntry> files, std::vector<std::string> paths = {}) {
        auto answer = runtime::block_on(app_lib::commands::start_download_checked(
            state, emitter, std::move(files), std::move(paths), "9.9"));
        return answer ? std::string("ok null") : app_lib::errors::serialize_error(answer.error()).dump();
    }
};

// A program running from inside the game folder blocks the start with GAME_FILES_IN_USE, naming
// the process. The set cancel flag stays set and in_progress stays clear, so refusing changes no
// state.
TEST_F(StartDownload, RefusesWhileAProgramRunsFromTheGameFolder) {
    RunningFromGameDir game(game_dir() / "Binaries" / "Quarvelin-Game");
    state.cancel_requested->store(true);
    EXPECT_EQ(
        start({publish("a.bin", "a")}),
        R"({"code":"GAME_FILES_IN_USE","data":{"processes":"Quarvelin-Game"},"message":"Game files in use by: Quarvelin-Game"})");
    EXPECT_TRUE(log.contains(
        R"([app_lib::commands][WARN] update blocked, game files in use by: ["Quarvelin-Game"])"));
    EXPECT_FALSE(state.download_in_progress->load());
    EXPECT_TRUE(state.cancel_requested->load()); // a refusal changes no state
}

TEST_F(StartDownload, SecondStartWhileOneRunsIsRefused) {
    // Only the in_progress flag is set; no task runs, and the start must be refused on the flag
    // alone.
    state.download_in_progress->store(true);
    state.cancel_requested->store(true);
    EXPECT_EQ(start({}),
              R"({"code":"DOWNLOAD_IN_PROGRESS","data":null,"message":"Download already in progress"})");
    EXPECT_TRUE(state.cancel_requested->load());
}

// A cancel flag left over from earlier is cleared on start. The task runs in the background, and
// the test waits for download-complete before checking the file and the cleared flag.
TEST_F(StartDownload, StaleCancelIsForgottenAndTheTaskRuns) {
    state.cancel_requested->store(true);
    EXPECT_EQ(start({publish("s.bin", "s")}, {"s.bin"}), "ok null");
    EXPECT_FALSE(state.cancel_requested->load());
    ASSERT_TRUE(emitter.wait_for("download-complete").has_value());
    EXPECT_FALSE(state.download_in_progress->load());
    EXPECT_EQ(ql_test::read_file(game_dir() / "s.bin"), "s");
}

TEST_F(StartDownload, RefusedTargetsEndAsFilesInUseOrLocked) {
    // Switching to an ordinary user requires root, so otherwise the test is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to an ordinary user";
    }
    // Plain HTTP: the ordinary user cannot read the test CA.
    ql_test::TestServer plain(ql_test::TestServer::Mode::Http);
    app_lib::config::override_base_url(plain.base_url());
    const std::string data = "new content";
    plain.route("/linux/data/locked/x.bin", {.body = data});
    FileEntry entry{"locked/x.bin", data.size(), sha256_hex(data)};
    ql_test::write_file(game_dir() / "locked" / "x.bin", "old content");
    // The locked folder becomes 0555, so the ordinary user cannot replace x.bin. The temporary
    // folder becomes 0755, so that user can still reach the game folder.
    std::filesystem::permissions(game_dir() / "locked", std::filesystem::perms(0555));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));

    const std::string ca = app_lib::config::ca_file();
    // The CA file is cleared while the plain HTTP server is in use and restored after the
    // unprivileged run.
    app_lib::config::override_ca_file("");
    std::string locked;
    {
        ql_test::AsNobody nobody;
        auto result = run_all({entry});
        locked = result ? "ok" : app_lib::errors::serialize_error(result.error()).dump();
    }
    app_lib::config::override_ca_file(ca);
    EXPECT_EQ(
        locked,
        R"({"code":"FILES_LOCKED","data":{"count":1,"first":"locked/x.bin"},"message":"1 file(s) blocked (access denied): locked/x.bin"})");
    // Access denied counts as a failure a retry may cure, so attempts go on, yet the old file
    // stays untouched. Six warnings mean three attempts in each of the two phases.
    EXPECT_EQ(ql_test::read_file(game_dir() / "locked" / "x.bin"), "old content");
    EXPECT_EQ(log_lines_with("[WARN] locked/x.bin: access denied").size(),
              6U); // every attempt of both phases
}

} // namespace

namespace {

// Waits (bounded) until `done` holds, polling the file system; never longer than `limit`.
template <class F> bool eventually(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// A missing file reads as size 0, so polling can begin before the temporary exists.
std::uint64_t size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : size;
}

// Four files stall 10 s after 100000 bytes. A second thread waits for k/0.dl.tmp to reach that
// size, sets cancel and stops the server to end the stalls. All four fail as cancelled, the
// partial temporary is kept, and no file is asked for again in phase 2.
TEST_F(DownloadEngine, CancelDuringPhaseOneKeepsTemporaryFilesAndSkipsPhaseTwo) {
    std::vector<FileEntry> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(publish("k/" + std::to_string(i) + ".bin",
                                content_of(400'000, static_cast<char>('k' + i)),
                                {.stall_at = 100'000, .stall = 10s}));
    }
    auto cancel = app_lib::commands::make_flag();
    std::thread canceller([&] {
        eventually([&] { return size_or_zero(game_dir() / "k" / "0.dl.tmp") >= 100'000; });
        cancel->store(true);
        server.stop(); // ends the stalls so the transfers see the cancel at their next chunk
    });
    auto result = run_all(files, cancel);
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, app_lib::ErrorCode::DownloadFailures);
    EXPECT_EQ(result.error().count, 4U);
    EXPECT_TRUE(result.error().first.ends_with("Task cancelled")) << result.error().first;
    EXPECT_GE(size_or_zero(game_dir() / "k" / "0.dl.tmp"), 100'000U);
    for (const auto& f : files) {
        EXPECT_LE(requests(f.path).size(), 1U) << "no phase-2 download of " << f.path;
    }
}

} // namespace

namespace {

// A small tmpfs over the install folder, so a download can fill the disk. Needs the right to mount.
class SmallDisk {
  public:
    // Mounts a 1 MiB tmpfs over the install folder. Without the right to mount, mounted() stays
    // false and the test skips.
    explicit SmallDisk(const std::filesystem::path& where) : m_where(where) {
        std::filesystem::create_directories(where);
        m_mounted =
            std::system(("mount -t tmpfs -o size=1m tmpfs '" + where.string() + "' 2>/dev/null").c_str()) ==
            0;
    }
    ~SmallDisk() {
        if (m_mounted) {
            (void)std::system(("umount '" + m_where.string() + "'").c_str());
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }
    // Remounting with 8 MiB enlarges the disk and keeps its files, so the partial temporary
    // survives for the resume.
    void grow() { (void)std::system(("mount -o remount,size=8m '" + m_where.string() + "'").c_str()); }

  private:
    std::filesystem::path m_where;
    bool m_mounted = false;
};

// 2,000,000 bytes cannot fit on 1 MiB, and the write fails with ENOSPC, os error 28. Nothing is
// installed, the partial temporary stays, and there is one request, no pause and no phase 2. Once
// the disk grows, a single request resumes from the kept size.
TEST_F(DownloadEngine, FullDiskFailsCleanlyAndResumesOnceThereIsSpace) {
    SmallDisk disk(dir / "install");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    const auto data = content_of(2'000'000, 'z');
    auto entry = publish("Paks/big.pak", data);
    auto result = run_all({entry});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, app_lib::ErrorCode::DownloadFailures);
    EXPECT_NE(result.error().first.find("(os error 28)"), std::string::npos) << result.error().first;
    EXPECT_FALSE(std::filesystem::exists(game_dir() / "Paks" / "big.pak")) << "nothing half-installed";
    const auto kept = size_or_zero(game_dir() / "Paks" / "big.dl.tmp");
    EXPECT_GT(kept, 0U);
    // No retry can cure a full disk: one request, no pause, no phase 2.
    EXPECT_EQ(requests("Paks/big.pak").size(), 1U);
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(log_lines_with("phase 2").empty());

    disk.grow();
    server.clear_log();
    ASSERT_EQ(outcome(run_all({entry})), "ok");
    ASSERT_EQ(requests("Paks/big.pak").size(), 1U);
    EXPECT_EQ(requests("Paks/big.pak")[0].range.value_or(""), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(sha256_hex(ql_test::read_file(game_dir() / "Paks" / "big.pak")), entry.sha256);
}

} // namespace

namespace {

// Lowers this process's limit on the size of a written file and ignores SIGXFSZ, so that writes past
// the limit fail with EFBIG (a full disk as far as one file is concerned). Restored at the end.
class FileSizeLimit {
  public:
    // Only the soft limit drops to the given bytes and the hard limit is kept. SIGXFSZ is ignored,
    // so a write past the limit returns EFBIG instead of ending the process; both are restored on
    // destruction.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        const rlimit lowered{bytes, m_old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
        m_old_handler = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit m_old{};
    sighandler_t m_old_handler = SIG_DFL;
};

// Six 600000-byte files under a 262144-byte limit: the first EFBIG stops the whole run. All six
// fail without any being logged as cancelled, one ERROR line is written, and there are no pauses
// and no phase 2.
TEST_F(DownloadEngine, AWriteNoRetryCanCureEndsTheWholeDownloadAtOnceAndTheNextRunResumes) {
    std::vector<FileEntry> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(
            publish("Paks/" + std::to_string(i) + ".pak", content_of(600'000, static_cast<char>('m' + i))));
    }
    app_lib::Result<void> result;
    {
        FileSizeLimit limit(256U << 10U);
        result = run_all(files);
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, app_lib::ErrorCode::DownloadFailures);
    EXPECT_EQ(result.error().count, 6U);
    EXPECT_TRUE(result.error().first.ends_with(": File too large (os error 27)")) << result.error().first;
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(log_lines_with("phase 2").empty());
    EXPECT_TRUE(log_lines_with("Task cancelled").empty());
    EXPECT_EQ(log_lines_with("[ERROR] download stopped, no retry can cure ").size(), 1U);
    std::map<std::string, std::uint64_t> kept;
    for (const auto& f : files) {
        EXPECT_LE(requests(f.path).size(), 1U) << f.path;
        kept[f.path] =
            size_or_zero(download::temporary_path(app_lib::files::safe_join_under(game_dir(), f.path)));
        // No temporary can pass the limit, and at least one reached it exactly, so the write that
        // failed was the one crossing it.
        EXPECT_LE(kept[f.path], 256U << 10U);
    }
    EXPECT_EQ(std::max_element(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.second < b.second; })
                  ->second,
              256U << 10U);

    // Once the cause is gone, every file continues from what its temporary file holds.
    server.clear_log();
    ASSERT_EQ(outcome(run_all(files)), "ok");
    for (const auto& f : files) {
        const auto reqs = requests(f.path);
        ASSERT_EQ(reqs.size(), 1U) << f.path;
        const auto from = kept[f.path];
        // A file whose temporary kept 0 bytes is fetched with no Range header; any other resumes
        // from exactly its kept size.
        EXPECT_EQ(reqs[0].range,
                  from == 0 ? std::nullopt : std::optional("bytes=" + std::to_string(from) + "-"));
        EXPECT_EQ(sha256_hex(ql_test::read_file(app_lib::files::safe_join_under(game_dir(), f.path))),
                  f.sha256)
            << f.path;
    }
}

// Each case makes placement fail at once with one errno and no retry. A listed file stands where a
// folder must go, giving ENOTDIR, and a non-empty folder where a file must go, giving EISDIR. A
// dangling player link is named with its target, and a 300-letter name gives ENAMETOOLONG.
TEST_F(DownloadEngine, APathThatCannotBePlacedEndsTheWholeDownloadAtOnce) {
    enum class Way { File, Folder, DanglingLink, Nothing };
    const std::string too_long = "Maps/" + std::string(300, 'n') + ".pak";
    const struct {
        std::string path;
        std::string in_the_way; // created before the download
        Way way;
        // What stands in the way stays only when the release lists it.
        std::vector<std::string> also_listed;
        std::string error;
    } cases[] = {
        // A listed file where a folder must go, and a folder holding a listed file where a file must go.
        {"Maps/Town.pak", "Maps", Way::File, {"Maps"}, "IO error: Not a directory (os error 20)"},
        {"Maps/Hills.pak",
         "Maps/Hills.pak",
         Way::Folder,
         {"Maps/Hills.pak/kept/a.pak"},
         "IO error: Is a directory (os error 21)"},
        // The player's link to nothing where a folder must go, named. A name longer than the system takes.
        {"Maps/Town.pak",
         "Maps",
         Way::DanglingLink,
         {},
         "IO error: " + (game_dir() / "Maps").string() + ": the folder this link points to, " +
             (dir / "gone").string() + ", is missing"},
        {too_long, "", Way::Nothing, {}, "IO error: File name too long (os error 36)"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty game folder, no pauses and a clear server log, so nothing
        // from the previous case is counted.
        std::filesystem::remove_all(game_dir());
        std::filesystem::create_directories(game_dir());
        pauses.clear();
        server.clear_log();
        switch (c.way) {
        case Way::Folder:
            // The folder gets a "kept" subfolder, so it is not empty where the file must go.
            std::filesystem::create_directories(game_dir() / c.in_the_way / "kept");
            break;
        case Way::File:
            ql_test::write_file(game_dir() / c.in_the_way, "a file");
            break;
        case Way::DanglingLink:
            std::filesystem::create_symlink(dir / "gone", game_dir() / c.in_the_way);
            break;
        case Way::Nothing:
            break;
        }
        const auto blocked = publish(c.path, content_of(2'000, 'p'));
        // also_listed keeps what stands in the way listed in the release, so the download must
        // fail rather than clear it away.
        auto result = run_all({blocked}, nullptr, c.also_listed);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().first, c.path + ": " + c.error);
        EXPECT_LE(requests(c.path).size(), 1U) << c.path;
        EXPECT_TRUE(pauses.empty()) << c.path;
        EXPECT_TRUE(log_lines_with("phase 2").empty()) << c.path;
    }
}

// A part of the game the player moved to another disk and linked back: its files are placed where the
// link leads, and the rest of the installation is placed in the game folder as usual.
TEST_F(DownloadEngine, AFolderThePlayerLinkedElsewhereIsFilledThere) {
    // The Maps folder is a link to a folder elsewhere. Town.pak must be written at the link's
    // target, the link must stay a link, and Quarvelin.sh still goes in the game folder itself.
    std::filesystem::create_directories(game_dir());
    std::filesystem::create_directories(dir / "other-disk/Maps");
    std::filesystem::create_symlink(dir / "other-disk/Maps", game_dir() / "Maps");
    const std::vector<FileEntry> files = {publish("Maps/Town.pak", content_of(3'000, 'm')),
                                          publish("Quarvelin.sh", "#!/bin/sh\n")};
    ASSERT_EQ(outcome(run_all(files)), "ok");
    EXPECT_EQ(ql_test::read_file(dir / "other-disk/Maps/Town.pak"), content_of(3'000, 'm'));
    EXPECT_TRUE(std::filesystem::is_symlink(game_dir() / "Maps"));
    EXPECT_TRUE(std::filesystem::exists(game_dir() / "Quarvelin.sh"));
}

} // namespace
