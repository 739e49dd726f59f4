// Faults around one installation, driven through the headless runner against the loopback server: a
// temporary file removed under a resumed transfer, FIFOs and devices in place of listed files, errors
// no retry can cure, an impossible size, and a second launcher on the same installation.

#include "../check_updates/release_fixture.hpp"
#include "commands/install_commands.hpp"
#include "config/endpoint.hpp"
#include "errors/launcher_error.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sys/sha256.hpp"
#include "platform/sys/unique_fd.hpp"
#include "platform/text/ascii.hpp"
#include "support/child_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using app_lib::sys::sha256_hex;
using nlohmann::json;
namespace fs = std::filesystem;

std::string pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        data[k] = static_cast<char>((k * 31 + seed * 7) % 253);
    }
    return data;
}

struct Output {
    int status = -1;
    std::vector<std::string> lines;

    std::vector<std::string> starting_with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            if (line.starts_with(prefix)) {
                out.push_back(line.substr(prefix.size()));
            }
        }
        return out;
    }
    bool mentions(const std::string& text) const {
        for (const auto& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string all() const {
        std::string text;
        for (const auto& line : lines) {
            text += line + "\n";
        }
        return text;
    }
};

Output read_output(const fs::path& file, int status) {
    Output out;
    out.status = status;
    std::istringstream lines(ql_test::read_file(file));
    for (std::string line; std::getline(lines, line);) {
        out.lines.push_back(line);
    }
    return out;
}

// A file offered to start_download: its listed size may differ from what the server sends.
struct Offered {
    std::string path;
    std::uint64_t size;
    std::string sha256;
};

std::string start_args(const std::vector<Offered>& files) {
    json entries = json::array();
    json paths = json::array();
    for (const auto& f : files) {
        entries.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
        paths.push_back(f.path);
    }
    return json{{"files", entries}, {"manifestPaths", paths}, {"version", "1.0.0"}}.dump();
}

// A release's files by path, with their bytes.
using Files = std::map<std::string, std::string>;

class Faults : public ::testing::Test {
  public:
    fs::path game() const { return install.game_dir(); }
    fs::path state_file() const { return install.state_file(); }
    std::size_t requests_for(const std::string& path) const {
        return server.requests_for("/linux/data/" + path).size();
    }

    Offered serve(const std::string& path, const std::string& data, ql_test::Route route = {}) {
        route.body = data;
        server.route("/linux/data/" + path, std::move(route));
        return Offered{path, data.size(), sha256_hex(data)};
    }

  protected:
    std::vector<std::string> args(const std::string& command, const std::string& arguments, bool wait,
                                  const std::vector<std::string>& options = {}) const {
        std::vector<std::string> a = wrapper;
        a.insert(a.end(), {QLRUN_PATH, "--base-url", server.base_url(), "--ca-file",
                           ql_test::test_certificates().ca_file.string(), "--timeout", "60"});
        if (wait) {
            a.insert(a.end(), {"--wait-for", "download-complete,download-error"});
        }
        a.insert(a.end(), options.begin(), options.end());
        a.insert(a.end(), {command, arguments});
        return a;
    }

    // One run to its end. `wait` waits for the download's last event as well as the answer.
    Output run(const std::string& command, const std::string& arguments, bool wait = false,
               const std::vector<std::string>& options = {}) {
        const fs::path out = outputs / ("run" + std::to_string(++m_runs) + ".out");
        ql_test::ChildRunner runner(args(command, arguments, wait, options), out);
        return read_output(out, runner.wait());
    }

    ql_test::TestServer server;
    ql_test::Installation install;
    ql_test::TempDir outputs;
    // Put in front of qlrun's command line (a mount namespace).
    std::vector<std::string> wrapper;

    // Publishes `files` as `version` and checks as the page does: the check's output, and its one
    // answer when it gave one (a failure is added otherwise).
    std::pair<Output, std::optional<json>> publish_and_check(const Files& files, const std::string& version) {
        ql_test::Release release(server);
        for (const auto& [path, content] : files) {
            release.file(path, content);
            serve(path, content);
        }
        release.publish(version);
        Output check = run("check_updates", "{}");
        const auto answers = check.starting_with("ok ");
        if (answers.size() != 1) {
            ADD_FAILURE() << check.all();
            return {std::move(check), std::nullopt};
        }
        json answer = json::parse(answers[0]);
        return {std::move(check), std::move(answer)};
    }

  private:
    int m_runs = 0;
};

const std::string LOCKED =
    R"({"code":"DOWNLOAD_IN_PROGRESS","data":null,"message":"Download already in progress"})";

// The deterministic form of two launchers: the temporary file goes away (another launcher renamed it
// into place) between the hash of its prefix and the answer to the ranged request. The bytes written
// after it never join another file: the attempt fails, the next starts afresh, and the file installed
// is the right one.
TEST_F(Faults, ATemporaryFileRemovedWhenTheRangedRequestArrivesNeverMixesTwoFiles) {
    const std::string data = pattern(300'000, 1);
    const fs::path temporary = game() / "Paks" / "a.dl.tmp";
    ql_test::write_file(temporary, data.substr(0, 100'000));
    const Offered a =
        serve("Paks/a.pak", data, {.on_ranged_request = [temporary] { fs::remove(temporary); }});

    const Output out = run("start_download", start_args({a}), true);

    ASSERT_EQ(out.status, 0) << out.all();
    EXPECT_EQ(out.starting_with("event download-complete "), std::vector<std::string>{"null"});
    EXPECT_EQ(sha256_hex(ql_test::read_file(game() / "Paks" / "a.pak")), a.sha256);
    const auto asked = server.requests_for("/linux/data/Paks/a.pak");
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked[0].range, "bytes=100000-");
    EXPECT_FALSE(asked[1].range.has_value()) << "the second attempt starts from the first byte";
}

// A FIFO or a link to /dev/zero where a listed empty file belongs, and a FIFO where its temporary file
// would be: the full check lists them instead of reading forever, and the repair replaces them.
TEST_F(Faults, FifosAndDevicesInPlaceOfListedEmptyFilesAreWrongFilesNotEndlessReads) {
    ql_test::Release release(server);
    release.file("empty.bin", "");
    release.file("zero.bin", "");
    release.file("Maps/Town.pak", "town");
    release.publish("1.0.0");
    install.install(release);
    install.record_version("1.0.0");
    fs::remove(game() / "empty.bin");
    ASSERT_EQ(::mkfifo((game() / "empty.bin").c_str(), 0644), 0);
    fs::remove(game() / "zero.bin");
    fs::create_symlink("/dev/zero", game() / "zero.bin");
    ASSERT_EQ(::mkfifo((game() / "empty.dl.tmp").c_str(), 0644), 0);

    // The quick path reads metadata only; it too takes a FIFO for a wrong file.
    for (const char* options : {R"({"fullVerify":true})", R"({"fullVerify":false})"}) {
        const Output check = run("check_updates", options);
        ASSERT_EQ(check.status, 0) << options << "\n" << check.all();
        const auto answers = check.starting_with("ok ");
        ASSERT_EQ(answers.size(), 1U);
        std::set<std::string> listed;
        const json answer = json::parse(answers[0]);
        for (const auto& f : answer["files_to_download"]) {
            listed.insert(f["path"].get<std::string>());
        }
        EXPECT_EQ(listed, (std::set<std::string>{"empty.bin", "zero.bin"})) << options << "\n" << check.all();
    }

    const Output repair =
        run("start_download", start_args({serve("empty.bin", ""), serve("zero.bin", "")}), true);
    ASSERT_EQ(repair.status, 0) << repair.all();
    for (const char* name : {"empty.bin", "zero.bin"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((game() / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_size, 0) << name;
    }
}

struct StopCase {
    const char* name;
    // Prepares the installation and answers the files to offer.
    std::function<std::vector<Offered>(Faults&)> arrange;
    // In the download-error payload, or in the rejection when the run cannot even start.
    std::string error_text;
    // Whether the download starts (and ends with download-error) or start_download itself refuses.
    bool starts;
};

class FailuresNoRetryCures : public Faults, public ::testing::WithParamInterface<StopCase> {};

// A name whose temporary name would be too long for the system (refused with the arguments, naming it,
// before anything is written), and a folder with something in it at a temporary name: the run ends at
// once, without a pause or another attempt.
TEST_P(FailuresNoRetryCures, EndTheRunAtOnce) {
    const auto offered = GetParam().arrange(*this);
    const Output out = run("start_download", start_args(offered), GetParam().starts);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.starting_with("event download-error ").size(), GetParam().starts ? 1U : 0U) << out.all();
    EXPECT_EQ(out.starting_with("err ").size(), GetParam().starts ? 0U : 1U) << out.all();
    EXPECT_TRUE(out.mentions(GetParam().error_text)) << out.all();
    EXPECT_FALSE(out.mentions("retry in")) << out.all();
    EXPECT_FALSE(out.mentions("phase 2")) << out.all();
    EXPECT_TRUE(out.starting_with("event download-complete").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailuresNoRetryCures,
    ::testing::Values(StopCase{"NameTooLong",
                               [](Faults& f) {
                                   return std::vector<Offered>{f.serve(std::string(250, 'n'), "abc")};
                               },
                               "invalid length 257, expected the temporary name of path `" +
                                   std::string(250, 'n') + "` to have at most 255 bytes",
                               false},
                      // Not ours to empty: the player is told where it is.
                      StopCase{"FolderWithSomethingInItAtTheTemporaryName",
                               [](Faults& f) {
                                   ql_test::write_file(f.game() / "Maps/town.dl.tmp/inner.bin", "kept");
                                   return std::vector<Offered>{f.serve("Maps/town.pak", "abc")};
                               },
                               "/Game/data/Maps/town.dl.tmp: Is a directory (os error 21)", true}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

// A listed size no file can have, with the digest of what the server sends: the download never reports
// that file complete (a check would ask for it again at once), and installs nothing.
TEST_F(Faults, ASizeNoFileCanHaveIsNeverReportedComplete) {
    Offered big = serve("big.bin", "abc");
    big.size = UINT64_MAX;
    const Output out = run("start_download", start_args({big}), true);
    EXPECT_EQ(out.status, 1) << out.all();
    const auto errors = out.starting_with("event download-error ");
    ASSERT_EQ(errors.size(), 1U) << out.all();
    EXPECT_EQ(json::parse(errors[0])["message"], "1 file(s) failed: big.bin: Hash mismatch for big.bin");
    EXPECT_TRUE(out.starting_with("event download-complete").empty());
    EXPECT_FALSE(fs::exists(game() / "big.bin"));
    EXPECT_FALSE(fs::exists(game() / "big.dl.tmp"));
}

// Another launcher holds the installation: a download and a check are refused at once, with the error
// the page shows with Retry; once it lets go, the check goes ahead.
TEST_F(Faults, AnInstallationLockedByAnotherLauncherRefusesAtOnce) {
    ql_test::Release release(server);
    release.file("Maps/a.pak", "abc");
    release.publish("1.0.0");
    fs::create_directories(game());
    int held = ::open(game().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const Output download = run("start_download", start_args({serve("Maps/a.pak", "abc")}));
    EXPECT_EQ(download.status, 1);
    EXPECT_EQ(download.starting_with("err "), std::vector<std::string>{LOCKED}) << download.all();
    EXPECT_TRUE(server.requests_for("/linux/data/Maps/a.pak").empty());
    const Output check = run("check_updates", R"({"fullVerify":true})");
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.starting_with("err "), std::vector<std::string>{LOCKED}) << check.all();

    ::close(held);
    const Output later = run("check_updates", R"({"fullVerify":true})");
    EXPECT_EQ(later.status, 0) << later.all();
}

// Two launchers started together on one installation that holds partial temporary files: each either
// finishes or is refused, and whenever one reports completion every file on disk is complete and right.
TEST_F(Faults, TwoLaunchersOnOneInstallationNeverReportAWrongFileComplete) {
    std::vector<Offered> offered;
    std::vector<std::string> contents;
    for (unsigned i = 0; i < 8; ++i) {
        contents.push_back(pattern(200'000 + i * 1000, i));
        offered.push_back(serve("Paks/p" + std::to_string(i) + ".pak", contents.back()));
    }
    const std::string arguments = start_args(offered);
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        fs::remove_all(game());
        for (unsigned i = 0; i < offered.size(); ++i) {
            ql_test::write_file(game() / ("Paks/p" + std::to_string(i) + ".dl.tmp"),
                                contents[i].substr(0, 50'000 + i * 5000));
        }
        const fs::path out_a = outputs / ("a" + std::to_string(trial));
        const fs::path out_b = outputs / ("b" + std::to_string(trial));
        ql_test::ChildRunner a(args("start_download", arguments, true), out_a);
        ql_test::ChildRunner b(args("start_download", arguments, true), out_b);
        // A refused runner has nothing more to wait for once its answer is printed.
        struct Watched {
            ql_test::ChildRunner& runner;
            fs::path file;
            std::optional<int> status;
        };
        Watched watched[] = {{a, out_a, std::nullopt}, {b, out_b, std::nullopt}};
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            bool all_done = true;
            for (auto& w : watched) {
                int status = -1;
                if (w.status) {
                    continue;
                }
                if (w.runner.ended(status)) {
                    w.status = status;
                } else if (read_output(w.file, -1).mentions("err {")) {
                    w.runner.kill_now();
                    w.status = 1;
                } else {
                    all_done = false;
                }
            }
            if (all_done || std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        int completed = 0;
        for (auto& w : watched) {
            ASSERT_TRUE(w.status.has_value()) << "a runner never ended";
            const Output out = read_output(w.file, *w.status);
            if (!out.starting_with("event download-complete").empty()) {
                ++completed;
                EXPECT_EQ(out.status, 0) << out.all();
            } else {
                EXPECT_EQ(out.starting_with("err "), std::vector<std::string>{LOCKED}) << out.all();
            }
        }
        EXPECT_GE(completed, 1);
        for (unsigned i = 0; i < offered.size(); ++i) {
            EXPECT_EQ(sha256_hex(ql_test::read_file(game() / offered[i].path)), offered[i].sha256)
                << offered[i].path;
        }
    }
}

// Every regular file below `root` with its content, by path relative to it.
std::map<std::string, std::string> files_below(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            out[e.path().lexically_relative(root).string()] = ql_test::read_file(e.path());
        }
    }
    return out;
}

// The player's own folder that the game folder is swapped for: a file of theirs, and one under the
// name of a file the release lists.
fs::path fill_elsewhere(Faults& f) {
    const fs::path elsewhere = f.game().parent_path().parent_path() / "elsewhere";
    ql_test::write_file(elsewhere / "mine.txt", "the player's own");
    ql_test::write_file(elsewhere / "Paks" / "p0.pak", "the player's p0");
    return elsewhere;
}

// mv Game/data Game/data.old; ln -s ../elsewhere Game/data, once, at the first call.
std::function<void()> swap_once(const fs::path& game) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [game, done] {
        if (!done->exchange(true)) {
            fs::rename(game, game.string() + ".old");
            fs::create_symlink("../elsewhere", game);
        }
    };
}

const std::string MOVED =
    R"j({"code":"IO","message":"IO error: Stale file handle (os error 116)","data":null})j";

struct PlaceCase {
    const char* name;
    // Prepares the installation and the server; answers the files to offer.
    std::function<std::vector<Offered>(Faults&)> arrange;
    // The download-error payload; empty when the download completes.
    std::string error;
    // What must hold on disk afterwards.
    std::function<void(Faults&, const std::vector<Offered>&)> verify;
};

class WhereARunWorks : public Faults, public ::testing::WithParamInterface<PlaceCase> {};

// A run works inside the folder it locked, whatever happens to the folder's path: a folder swapped for
// a link to the player's own folder ends the run with an error before anything is cleaned or recorded,
// and nothing there is written or removed; a game folder that was a link from the start is the folder
// the run works in; anything but a regular file at a temporary path is removed before the transfer.
TEST_P(WhereARunWorks, OnlyInsideTheFolderItLocked) {
    const auto offered = GetParam().arrange(*this);
    const Output out = run("start_download", start_args(offered), true);
    if (GetParam().error.empty()) {
        EXPECT_EQ(out.status, 0) << out.all();
        EXPECT_EQ(out.starting_with("event download-complete "), std::vector<std::string>{"null"})
            << out.all();
    } else {
        EXPECT_EQ(out.status, 1) << out.all();
        EXPECT_EQ(out.starting_with("event download-error "), std::vector<std::string>{GetParam().error})
            << out.all();
        EXPECT_TRUE(out.starting_with("event download-complete").empty()) << out.all();
    }
    GetParam().verify(*this, offered);
}

void swapped_folder_untouched(Faults& f, const std::vector<Offered>&) {
    const fs::path elsewhere = f.game().parent_path().parent_path() / "elsewhere";
    EXPECT_EQ(files_below(elsewhere), (std::map<std::string, std::string>{{"Paks/p0.pak", "the player's p0"},
                                                                          {"mine.txt", "the player's own"}}));
    EXPECT_FALSE(fs::exists(f.state_file())) << "no version is recorded";
}

INSTANTIATE_TEST_SUITE_P(
    Table, WhereARunWorks,
    ::testing::Values(
        // Swapped while the only file downloads: its file lands in the locked folder, and the run ends
        // before the clean-up.
        PlaceCase{"FolderSwappedDuringTheOnlyDownload",
                  [](Faults& f) {
                      fill_elsewhere(f);
                      fs::create_directories(f.game());
                      return std::vector<Offered>{
                          f.serve("Paks/p0.pak", pattern(50'000, 0), {.on_request = swap_once(f.game())})};
                  },
                  MOVED,
                  [](Faults& f, const std::vector<Offered>& offered) {
                      swapped_folder_untouched(f, offered);
                      EXPECT_EQ(sha256_hex(ql_test::read_file(f.game().string() + ".old/Paks/p0.pak")),
                                offered[0].sha256);
                  }},
        // Swapped at the first request of twelve: the thirteenth file never starts.
        PlaceCase{"FolderSwappedBeforeTheLastFileStarts",
                  [](Faults& f) {
                      fill_elsewhere(f);
                      fs::create_directories(f.game());
                      const auto swap = swap_once(f.game());
                      std::vector<Offered> offered;
                      for (unsigned i = 0; i < 13; ++i) {
                          offered.push_back(f.serve("Paks/p" + std::to_string(i) + ".pak", pattern(20'000, i),
                                                    {.on_request = swap}));
                      }
                      return offered;
                  },
                  MOVED,
                  [](Faults& f, const std::vector<Offered>& offered) {
                      swapped_folder_untouched(f, offered);
                      EXPECT_EQ(f.requests_for("Paks/p12.pak"), 0U);
                  }},
        // A game moved to another disk and linked back: the download, the clean-up and the record work
        // in the folder the link names.
        PlaceCase{"GameFolderALinkFromTheStart",
                  [](Faults& f) {
                      const fs::path elsewhere = fill_elsewhere(f);
                      fs::create_directories(f.game().parent_path());
                      fs::create_symlink("../elsewhere", f.game());
                      return std::vector<Offered>{f.serve("Paks/p0.pak", pattern(50'000, 0))};
                  },
                  "",
                  [](Faults& f, const std::vector<Offered>& offered) {
                      const fs::path elsewhere = f.game().parent_path().parent_path() / "elsewhere";
                      EXPECT_TRUE(fs::is_symlink(f.game()));
                      EXPECT_EQ(files_below(elsewhere),
                                (std::map<std::string, std::string>{{"Paks/p0.pak", pattern(50'000, 0)}}));
                      EXPECT_NE(ql_test::read_file(f.state_file()).find("\"1.0.0\""), std::string::npos);
                      (void)offered;
                  }},
        // A Unix socket cannot even be opened (ENXIO); it goes, and the file is installed.
        PlaceCase{"SocketAtTheTemporaryPath",
                  [](Faults& f) {
                      const fs::path socket_path = f.game() / "Paks" / "p0.dl.tmp";
                      fs::create_directories(socket_path.parent_path());
                      const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
                      sockaddr_un address{};
                      address.sun_family = AF_UNIX;
                      std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
                      EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
                      ::close(sock);
                      EXPECT_TRUE(fs::is_socket(socket_path));
                      return std::vector<Offered>{f.serve("Paks/p0.pak", pattern(50'000, 0))};
                  },
                  "",
                  [](Faults& f, const std::vector<Offered>& offered) {
                      EXPECT_EQ(sha256_hex(ql_test::read_file(f.game() / "Paks" / "p0.pak")),
                                offered[0].sha256);
                      EXPECT_FALSE(fs::exists(fs::symlink_status(f.game() / "Paks" / "p0.dl.tmp")));
                  }}),
    [](const ::testing::TestParamInfo<PlaceCase>& p) { return std::string(p.param.name); });

// A shell in a mount namespace of its own (unshare -m as root, -rm otherwise) that runs the lines the
// test gives it; qlrun joins it through nsenter and the test reads its files through /proc/<pid>/root.
// It runs `at_end` when the test ends; its input is a socket only the test holds, so however the test
// ends the shell reads its end and exits, and the namespace's mounts go with it (a loop device mounted
// with -o loop is detached then, a few moments later).
class MountNamespace {
  public:
    MountNamespace(const fs::path& errors, std::string at_end)
        : m_errors(errors), m_at_end(std::move(at_end)) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return;
        }
        m_shell.reset(ends[0]);
        const app_lib::sys::UniqueFd theirs(ends[1]);
        const bool root = ::geteuid() == 0;
        std::vector<std::string> args = {"/usr/bin/unshare", root ? "-m" : "-rm", "/bin/sh", "-s"};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        const std::string pid = std::to_string(m_pid);
        m_enter = root ? std::vector<std::string>{"/usr/bin/nsenter", "-t", pid, "-m"}
                       : std::vector<std::string>{"/usr/bin/nsenter",      "-t", pid, "-U", "-m",
                                                  "--preserve-credentials"};
    }
    ~MountNamespace() {
        run(m_at_end);
        m_shell.reset();
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    MountNamespace(const MountNamespace&) = delete;
    MountNamespace& operator=(const MountNamespace&) = delete;

    // Runs `line` in the namespace's shell (its variables stay for the next lines); true when it exits
    // with 0. What it writes goes to the errors file.
    bool run(const std::string& line) {
        if (m_pid <= 0) {
            return false;
        }
        const std::string command =
            "{ " + (line.empty() ? ":" : line) + "\n} </dev/null >&2; echo \"status $?\"\n";
        // A shell that could not start must fail the line, not end the test with SIGPIPE.
        if (::send(m_shell.get(), command.data(), command.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(command.size())) {
            return false;
        }
        std::string answer;
        char c = 0;
        while (::read(m_shell.get(), &c, 1) == 1 && c != '\n') {
            answer.push_back(c);
        }
        return answer == "status 0";
    }
    std::string errors() const { return ql_test::read_file(m_errors); }
    // qlrun's command line starts with this to run in the namespace.
    const std::vector<std::string>& enter() const { return m_enter; }
    // `path` as the namespace sees it, for the test to read and write.
    fs::path seen(const fs::path& path) const {
        return fs::path("/proc") / std::to_string(m_pid) / "root" / path.relative_path();
    }

  private:
    fs::path m_errors;
    std::string m_at_end;
    pid_t m_pid = -1;
    // The shell's input and output.
    app_lib::sys::UniqueFd m_shell;
    std::vector<std::string> m_enter;
};

// Where the game folder lives when not on the test's own disk: shell lines run in a mount namespace
// ($GAME the game folder, $SPACE a scratch folder outside it), `before` ahead of version 1 and `between`
// (what the player did to the disk) ahead of version 2.
struct Disk {
    // What the lines need, for the message when it is not allowed here.
    const char* needs;
    std::string before;
    std::string between;
};

struct ReshapeCase {
    const char* name;
    Files v1;
    // What the player did to version 1 (a folder or a file moved to another disk and linked back), given
    // the game folder and a folder outside it.
    std::function<void(const fs::path& game, const fs::path& outside)> player;
    Files v2;
    // Removed from version 2's way, as the log names them (relative to the game folder).
    std::set<std::string> removed;
    // What lies outside the game folder at the end: the targets of the player's links, untouched.
    Files outside;
    std::optional<Disk> disk = std::nullopt;
};

class ReshapedRelease : public Faults, public ::testing::WithParamInterface<ReshapeCase> {
  protected:
    fs::path outside() const { return game().parent_path().parent_path() / "outside"; }

    // Publishes the release and updates to it as the page does: a check, then a download of what it
    // listed. Answers the download's output.
    Output update_to(const Files& files, const std::string& version) {
        const auto [check, checked] = publish_and_check(files, version);
        EXPECT_EQ(check.status, 0) << check.all();
        if (!checked) {
            return check;
        }
        const json& answer = *checked;
        EXPECT_FALSE(answer["up_to_date"].get<bool>()) << check.all();
        const json start = {{"files", answer["files_to_download"]},
                            {"manifestPaths", answer["manifest_paths"]},
                            {"version", version}};
        const Output download = run("start_download", start.dump(), true);
        EXPECT_EQ(download.status, 0) << download.all();
        EXPECT_EQ(download.starting_with("event download-complete "), std::vector<std::string>{"null"})
            << download.all();
        return download;
    }

    std::set<std::string> removed_from_the_way(const Output& out) const {
        std::set<std::string> removed;
        const std::string shown = ": " + game().string() + "/";
        for (const auto& line : out.lines) {
            const auto at = line.find("[app_lib::download][INFO] cleaning in the way of ");
            const auto path = line.find(shown, at == std::string::npos ? line.size() : at);
            if (at != std::string::npos && path != std::string::npos) {
                removed.insert(line.substr(path + shown.size()));
            }
        }
        return removed;
    }
};

// A release that makes a file of a folder or a folder of a file installs: what stands in the way and is
// not listed goes (a link as a link, what it names untouched), and the next check is up to date.
TEST_P(ReshapedRelease, InstallsAndTheNextCheckIsUpToDate) {
    const ReshapeCase& c = GetParam();
    std::optional<MountNamespace> space;
    fs::path seen_game = game();
    if (c.disk) {
        const fs::path scratch = outputs / "space";
        fs::create_directories(game());
        fs::create_directories(scratch);
        // Unmounted here rather than when the namespace ends: a loop device is detached at once.
        space.emplace(outputs / "space.err", "umount -R \"$GAME\"; umount \"$SPACE\"/*; :");
        // Without root, an overlay keeps its marks in user.* attributes (trusted.* are root's).
        const std::string overlay_options = ::geteuid() == 0 ? "" : ",userxattr";
        if (!space->run("GAME='" + game().string() + "' SPACE='" + scratch.string() + "' OVERLAY_OPTIONS='" +
                        overlay_options + "'") ||
            !space->run(c.disk->before)) {
            GTEST_SKIP() << "not allowed here: " << c.disk->needs << "\n" << space->errors();
        }
        wrapper = space->enter();
        seen_game = space->seen(game());
    }
    ASSERT_EQ(update_to(c.v1, "1.0.0").status, 0);
    fs::create_directories(outside());
    if (c.disk) {
        ASSERT_TRUE(space->run(c.disk->between)) << space->errors();
    }
    c.player(seen_game, outside());

    const Output download = update_to(c.v2, "2.0.0");

    EXPECT_EQ(removed_from_the_way(download), c.removed) << download.all();
    EXPECT_EQ(files_below(seen_game), c.v2);
    EXPECT_EQ(files_below(outside()), c.outside);
    const Output check = run("check_updates", R"({"fullVerify":true})");
    ASSERT_EQ(check.starting_with("ok ").size(), 1U) << check.all();
    EXPECT_TRUE(json::parse(check.starting_with("ok ")[0])["up_to_date"].get<bool>()) << check.all();
}

// Moves a file or folder of the game to the outside folder and links it back, as a player whose disk
// filled up would.
std::function<void(const fs::path&, const fs::path&)> moved_and_linked(const std::string& path,
                                                                       const std::string& to) {
    return [path, to](const fs::path& game, const fs::path& outside) {
        fs::rename(game / path, outside / to);
        fs::create_symlink(outside / to, game / path);
    };
}

// Two tmpfs, for an overlay's lower and upper layers.
const std::string TWO_TMPFS =
    "mkdir -p \"$SPACE/lower\" \"$SPACE/upper\" && mount -t tmpfs lower \"$SPACE/lower\" && "
    "mount -t tmpfs upper \"$SPACE/upper\" && mkdir \"$SPACE/upper/u\" \"$SPACE/upper/w\"";

// The overlay of `lower` under the upper tmpfs, mounted at the game folder.
std::string overlay_of(const std::string& lower) {
    return "mount -t overlay game -o \"lowerdir=" + lower +
           ",upperdir=$SPACE/upper/u,workdir=$SPACE/upper/w$OVERLAY_OPTIONS\" \"$GAME\"";
}

// A release that makes a folder of a file and a file of a folder full of folders, on `disk`.
ReshapeCase on_a_disk(const char* name, const char* needs, std::string before, std::string between,
                      std::set<std::string> also_removed = {}) {
    ReshapeCase c{name,
                  {{"Movies/intro/a.bik", "a"},
                   {"Movies/intro/deep/b.bik", "b"},
                   {"Movies/c.bik", "c"},
                   {"Paks/global", "v1 global"},
                   {"Maps/town.pak", "town"}},
                  [](const fs::path&, const fs::path&) {},
                  {{"Movies", "v2 movies"}, {"Paks/global/a.pak", "v2 a"}, {"Maps/town.pak", "town"}},
                  {"Movies/intro/a.bik", "Movies/intro/deep/b.bik", "Movies/intro/deep", "Movies/intro",
                   "Movies/c.bik", "Movies", "Paks/global"},
                  {},
                  Disk{needs, std::move(before), std::move(between)}};
    c.removed.merge(also_removed);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReshapedRelease,
    ::testing::Values(
        ReshapeCase{"FileBecomesAFolder",
                    {{"Content/Paks/global", "v1 global"}, {"Content/Paks/base.pak", "base"}},
                    [](const fs::path&, const fs::path&) {},
                    {{"Content/Paks/global/a.pak", "v2 a"}, {"Content/Paks/base.pak", "base"}},
                    {"Content/Paks/global"},
                    {}},
        ReshapeCase{"FolderWithSubFoldersBecomesAFile",
                    {{"Movies/intro/a.bik", "a"},
                     {"Movies/intro/deep/b.bik", "b"},
                     {"Movies/c.bik", "c"},
                     {"Maps/town.pak", "town"}},
                    [](const fs::path& game, const fs::path&) {
                        ql_test::write_file(game / "Movies/intro/notes.txt", "the player's own");
                    },
                    {{"Movies", "v2 movies"}, {"Maps/town.pak", "town"}},
                    {"Movies/intro/a.bik", "Movies/intro/deep/b.bik", "Movies/intro/deep",
                     "Movies/intro/notes.txt", "Movies/intro", "Movies/c.bik", "Movies"},
                    {}},
        ReshapeCase{"LinkedFolderBecomesAFile",
                    {{"Movies/intro.bik", "intro"}, {"Maps/town.pak", "town"}},
                    moved_and_linked("Movies", "Movies"),
                    {{"Movies", "v2 movies"}, {"Maps/town.pak", "town"}},
                    {"Movies"},
                    {{"Movies/intro.bik", "intro"}}},
        ReshapeCase{"LinkedFileBecomesAFolder",
                    {{"Paks/global", "v1 global"}, {"Maps/town.pak", "town"}},
                    moved_and_linked("Paks/global", "global"),
                    {{"Paks/global/a.pak", "v2 a"}, {"Maps/town.pak", "town"}},
                    {"Paks/global"},
                    {{"global", "v1 global"}}},
        // An overlay's files report their layer's device and its folders the overlay's;
        // the game written through it lands in the upper layer.
        on_a_disk("OverlayUpperLayer", "an overlay of two tmpfs in a mount namespace",
                  TWO_TMPFS + " && " + overlay_of("$SPACE/lower"), ""),
        // Installed on the lower layer, then seen through an overlay: what changes is
        // copied up, what goes is whited out.
        on_a_disk("OverlayLowerLayer", "an overlay of two tmpfs in a mount namespace",
                  TWO_TMPFS +
                      " && mkdir \"$SPACE/lower/data\" && mount --bind \"$SPACE/lower/data\" \"$GAME\"",
                  "umount \"$GAME\" && " + overlay_of("$SPACE/lower/data")),
        // A subvolume has its own device and its parent's mount: no mount point.
        on_a_disk("BtrfsSubvolumeInTheWay", "a btrfs image on a loop device in a mount namespace",
                  "truncate -s 256M \"$SPACE/btrfs.img\" && mkfs.btrfs -q \"$SPACE/btrfs.img\" && "
                  "mount -o loop \"$SPACE/btrfs.img\" \"$GAME\"",
                  "btrfs subvolume create \"$GAME/Movies/intro/saves\" && "
                  "echo mine >\"$GAME/Movies/intro/saves/s.dat\"",
                  {"Movies/intro/saves/s.dat", "Movies/intro/saves"})),
    [](const ::testing::TestParamInfo<ReshapeCase>& p) { return std::string(p.param.name); });

struct LockCase {
    const char* name;
    int err;
    bool refused;
};

class LockFailure : public Faults, public ::testing::WithParamInterface<LockCase> {};

// A lock the file system cannot give (NFS answers EBADF on a folder's descriptor, or ENOLCK without its
// lock daemon; others EOPNOTSUPP or EINVAL) lets the check and the download go on with one WARN line;
// only a lock held by another launcher refuses.
TEST_P(LockFailure, OnlyAnotherLauncherRefuses) {
    ql_test::Release release(server);
    release.file("Maps/a.pak", "abc");
    release.publish("1.0.0");
    fs::create_directories(game());
    const std::vector<std::string> options = {"--lock-fails-with", std::to_string(GetParam().err)};
    const Output check = run("check_updates", R"({"fullVerify":true})", false, options);
    const Output download = run("start_download", start_args({serve("Maps/a.pak", "abc")}), true, options);
    if (GetParam().refused) {
        EXPECT_EQ(check.starting_with("err "), std::vector<std::string>{LOCKED}) << check.all();
        EXPECT_EQ(download.starting_with("err "), std::vector<std::string>{LOCKED}) << download.all();
        EXPECT_TRUE(server.requests_for("/linux/data/Maps/a.pak").empty());
        return;
    }
    ASSERT_EQ(check.status, 0) << check.all();
    EXPECT_NE(check.all().find(R"("files_to_download":[{"path":"Maps/a.pak")"), std::string::npos)
        << check.all();
    ASSERT_EQ(download.status, 0) << download.all();
    EXPECT_EQ(download.starting_with("event download-complete "), std::vector<std::string>{"null"});
    EXPECT_EQ(ql_test::read_file(game() / "Maps" / "a.pak"), "abc");
    const std::string warning = "cannot lock this installation (" +
                                app_lib::errors::os_error_text(GetParam().err) +
                                "), going on without the lock";
    for (const Output* out : {&check, &download}) {
        std::vector<std::string> warnings;
        for (const auto& line : out->lines) {
            if (line.find("][WARN] ") != std::string::npos) {
                warnings.push_back(line);
            }
        }
        ASSERT_EQ(warnings.size(), 1U) << out->all();
        EXPECT_NE(warnings[0].find(warning), std::string::npos) << warnings[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LockFailure,
                         ::testing::Values(LockCase{"EBADF", EBADF, false}, LockCase{"ENOLCK", ENOLCK, false},
                                           LockCase{"EOPNOTSUPP", EOPNOTSUPP, false},
                                           LockCase{"EINVAL", EINVAL, false},
                                           LockCase{"EWOULDBLOCK", EWOULDBLOCK, true}),
                         [](const ::testing::TestParamInfo<LockCase>& p) {
                             return std::string(p.param.name);
                         });

// An emitter that runs `action` at the first verify-progress: the check has locked the folder and is
// reading it.
class SwappingEmitter final : public app_lib::bridge::Emitter {
  public:
    explicit SwappingEmitter(std::function<void()> action) : m_action(std::move(action)) {}
    void emit(std::string_view event, std::string) override {
        if (event == "verify-progress") {
            std::call_once(m_once, m_action);
        }
    }

  private:
    std::function<void()> m_action;
    std::once_flag m_once;
};

// A check whose folder is swapped while it verifies answers the error, and records, cleans and tests
// nothing: the player's folder keeps its files, and the locked one keeps its unlisted file.
TEST_F(Faults, ACheckWhoseFolderIsSwappedAnswersAnErrorAndChangesNothing) {
    ql_test::Release release(server);
    release.file("Paks/p0.pak", "listed");
    release.publish("1.0.0");
    install.install(release);
    install.put("old.bin", "unlisted");
    fill_elsewhere(*this);
    const std::string previous = app_lib::config::base_url();
    app_lib::config::override_base_url(server.base_url());
    app_lib::commands::AppState state;
    SwappingEmitter emitter(swap_once(game()));

    auto answer = app_lib::runtime::block_on(app_lib::commands::check_updates(state, emitter, true));
    app_lib::config::override_base_url(previous);

    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(app_lib::errors::describe_error(answer.error()), "IO error: Stale file handle (os error 116)");
    swapped_folder_untouched(*this, {});
    EXPECT_EQ(ql_test::read_file(game().string() + ".old/old.bin"), "unlisted");
}

struct LinkCase {
    const char* name;
    // The player's link, relative to the game folder's parent ("data" is the game folder itself).
    std::string link;
    // Whether the folder it points to is there (its disk mounted).
    bool mounted;
    // Offered, relative to the game folder; at least one lies below the link.
    std::vector<std::string> files;
};

class PlayersLink : public Faults, public ::testing::WithParamInterface<LinkCase> {};

// A link the player made for a part of the game moved to another disk is followed while its folder is
// there, and is never removed when it is not (the disk not mounted): the download ends with an error
// that names the link and its missing folder, and nothing is made in its place.
TEST_P(PlayersLink, IsFollowedOrNamedNeverReplaced) {
    const LinkCase& c = GetParam();
    const fs::path parent = game().parent_path();
    const fs::path link = parent / c.link;
    const fs::path points_to = parent.parent_path() / "disk2" / link.filename();
    fs::create_directories(link.parent_path());
    if (c.mounted) {
        fs::create_directories(points_to);
        ql_test::write_file(points_to / "player.txt", "the player's own");
    }
    fs::create_symlink(points_to, link);
    std::vector<Offered> offered;
    for (const auto& path : c.files) {
        offered.push_back(serve(path, "content of " + path));
    }

    const Output out = run("start_download", start_args(offered), true);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), points_to);
    EXPECT_FALSE(out.mentions("cleaning in the way")) << out.all();
    if (c.mounted) {
        ASSERT_EQ(out.status, 0) << out.all();
        EXPECT_EQ(out.starting_with("event download-complete "), std::vector<std::string>{"null"});
        for (const auto& f : offered) {
            EXPECT_EQ(ql_test::read_file(game() / f.path), "content of " + f.path);
        }
        EXPECT_EQ(ql_test::read_file(points_to / "player.txt"), "the player's own");
        return;
    }
    EXPECT_EQ(out.status, 1) << out.all();
    EXPECT_TRUE(out.mentions(link.string() + ": the folder this link points to, " + points_to.string() +
                             ", is missing"))
        << out.all();
    EXPECT_TRUE(out.starting_with("event download-complete").empty());
    EXPECT_FALSE(out.mentions("retry in")) << out.all();
    EXPECT_FALSE(fs::exists(points_to.parent_path()));
    const std::string below = fs::relative(link, game()).string();
    for (const auto& f : offered) {
        if (f.path.starts_with(below + "/") || c.link == "data") {
            EXPECT_EQ(requests_for(f.path), 0U) << f.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlayersLink,
    ::testing::Values(LinkCase{"FolderLinkToNothing", "data/Maps", false, {"Maps/a.pak", "Maps/b.pak"}},
                      LinkCase{"DeeperLinkToNothing", "data/Content/Maps/x", false, {"Content/Maps/x/a.pak"}},
                      LinkCase{"GameFolderLinkToNothing", "data", false, {"Maps/a.pak"}},
                      LinkCase{
                          "LinkToAMovedFolder", "data/Maps", true, {"Maps/a.pak", "Maps/b.pak", "base.pak"}}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

struct MountCase {
    const char* name;
    // What the game folder holds before; the mount point is `mount_at`, the release's new file `file`.
    Files before;
    std::string mount_at;
    std::string file;
    // qlrun's exit status, and where the new file lies at the end.
    int status;
    std::string lands_at;
};

class MountInTheWay : public Faults, public ::testing::WithParamInterface<MountCase> {};

// The player's folder bind-mounted in a tree that a new release replaces with a file: nothing of the
// tree is removed, not even beside the mount point, and the download ends at once naming it. Bind-mounted
// below the game folder where the release puts nothing: the download completes, and the orphan clean-up
// removes nothing, across the mount point or beside it, and names it. Runs qlrun in a mount namespace
// of its own (unshare -rm).
TEST_P(MountInTheWay, LeavesTheTreeWholeAndNamesIt) {
    const MountCase& c = GetParam();
    for (const auto& [path, content] : c.before) {
        install.put(path, content);
    }
    const fs::path mine = game().parent_path().parent_path() / "mine";
    ql_test::write_file(mine / "save.dat", "the player's save");
    fs::create_directories(game() / c.mount_at);
    const std::string mount = "mount --bind \"$1\" \"$2\" || exit 97; shift 2; exec \"$@\"";
    const std::vector<std::string> probe = {"/usr/bin/unshare",
                                            "-rm",
                                            "/bin/sh",
                                            "-c",
                                            mount,
                                            "sh",
                                            mine.string(),
                                            (game() / c.mount_at).string(),
                                            "/bin/true"};
    const fs::path probe_out = outputs / "probe.out";
    if (ql_test::ChildRunner(probe, probe_out).wait() != 0) {
        GTEST_SKIP() << "mount namespaces are not allowed here (unshare -rm with mount --bind failed)";
    }
    wrapper = probe;
    wrapper.pop_back();

    const Output out = run("start_download", start_args({serve(c.file, "v2 " + c.file)}), true);

    EXPECT_EQ(out.status, c.status) << out.all();
    EXPECT_EQ(out.starting_with("event download-complete ").size(), c.status == 0 ? 1U : 0U) << out.all();
    EXPECT_TRUE(out.mentions((game() / c.mount_at).string() +
                             ": another file system is mounted here; nothing was removed"))
        << out.all();
    EXPECT_FALSE(out.mentions("cleaning in the way")) << out.all();
    EXPECT_FALSE(out.mentions("cleaning orphan")) << out.all();
    EXPECT_FALSE(out.mentions("retry in")) << out.all();
    EXPECT_EQ(files_below(mine), (Files{{"save.dat", "the player's save"}}));
    Files after = c.before;
    after[c.lands_at] = "v2 " + c.file;
    EXPECT_EQ(files_below(game()), after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MountInTheWay,
    // The verified file waits at its temporary name for a run after the player unmounts.
    ::testing::Values(MountCase{"AtTheTopOfTheTree",
                                {{"Maps/town.pak", "town"}},
                                "Maps/intro",
                                "Maps/intro",
                                1,
                                "Maps/intro.dl.tmp"},
                      MountCase{"DeepInTheTree",
                                {{"Maps/a.pak", "a"}, {"Maps/b/c.pak", "c"}, {"Maps/b/d/e.pak", "e"}},
                                "Maps/b/d/f",
                                "Maps",
                                1,
                                "Maps.dl.tmp"},
                      MountCase{"BelowTheGameFolderForTheOrphanCleanUp",
                                {{"Maps/town.pak", "town"}, {"Mods/readme.txt", "mods"}},
                                "Mods/mine",
                                "Maps/new.pak",
                                0,
                                "Maps/new.pak"}),
    [](const ::testing::TestParamInfo<MountCase>& p) { return std::string(p.param.name); });

struct HardLinkCase {
    const char* name;
    // What the outside file holds, given the file the release lists.
    std::function<std::string(const std::string&)> outside;
};

class HardLinkAtTheTemporaryName : public Faults, public ::testing::WithParamInterface<HardLinkCase> {};

// A leftover temporary file with another name (a hard link to a file outside the game) is neither
// resumed nor written: only the name goes, the file is fetched afresh, and the outside file stays
// byte for byte as it was.
TEST_P(HardLinkAtTheTemporaryName, IsRemovedAsANameAndNeverWritten) {
    const std::string data = pattern(200'000, 3);
    const fs::path outside = game().parent_path().parent_path() / "elsewhere.bin";
    const std::string before = GetParam().outside(data);
    ql_test::write_file(outside, before);
    fs::create_directories(game() / "C");
    ASSERT_EQ(::link(outside.c_str(), (game() / "C/big.dl.tmp").c_str()), 0);

    const Output out = run("start_download", start_args({serve("C/big.pak", data)}), true);

    ASSERT_EQ(out.status, 0) << out.all();
    EXPECT_EQ(out.starting_with("event download-complete "), std::vector<std::string>{"null"});
    EXPECT_EQ(ql_test::read_file(outside), before);
    EXPECT_EQ(ql_test::read_file(game() / "C/big.pak"), data);
    struct stat installed {};
    ASSERT_EQ(::stat((game() / "C/big.pak").c_str(), &installed), 0);
    EXPECT_EQ(installed.st_nlink, 1U);
    struct stat kept {};
    ASSERT_EQ(::stat(outside.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_nlink, 1U);
    const auto asked = server.requests_for("/linux/data/C/big.pak");
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_FALSE(asked[0].range.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HardLinkAtTheTemporaryName,
    ::testing::Values(HardLinkCase{"MatchingPrefix",
                                   [](const std::string& data) { return data.substr(0, 9'000); }},
                      HardLinkCase{"OtherContent", [](const std::string&) { return pattern(9'000, 9); }},
                      HardLinkCase{"WholeFile", [](const std::string& data) { return data; }}),
    [](const ::testing::TestParamInfo<HardLinkCase>& p) { return std::string(p.param.name); });

// A case-insensitive disk (exFAT through exfat-fuse on a loop device) at the install folder's "Game",
// seen only by this test process and what it starts: the first one enters a mount namespace of its
// own, so the mount and the loop device end with the process however it ends (the FUSE server dies
// with the thread that started it, the namespace with its last process, the loop device with its
// last user).
class ExfatDisk {
  public:
    ExfatDisk(const fs::path& at, const fs::path& work) : m_at(at) {
        if (!private_mounts()) {
            m_skip = "mount namespaces are not allowed here (unshare(CLONE_NEWNS) failed)";
            return;
        }
        const fs::path image = work / "exfat.img";
        ql_test::write_file(image, "");
        fs::resize_file(image, 32 << 20);
        if (ql_test::ChildRunner({"/usr/sbin/mkfs.exfat", image.string()}, work / "mkfs.out").wait() != 0) {
            m_skip = "mkfs.exfat (exfatprogs) is missing or failed";
            return;
        }
        const fs::path attached = work / "losetup.out";
        if (ql_test::ChildRunner({"/usr/sbin/losetup", "-f", "--show", image.string()}, attached).wait() !=
            0) {
            m_skip = "loop devices are not allowed here (losetup -f failed)";
            return;
        }
        std::istringstream(ql_test::read_file(attached)) >> m_device;
        fs::create_directories(m_at);
        // In the foreground (-d), so that it ends with the thread that started it.
        const std::string serve = "exec setpriv --pdeathsig KILL /usr/sbin/mount.exfat-fuse -d \"$1\" \"$2\" "
                                  "2>/dev/null";
        m_server.emplace(std::vector<std::string>{"/bin/sh", "-c", serve, "sh", m_device, m_at.string()},
                         work / "fuse.out");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        int status = 0;
        while (!mounted() && !m_server->ended(status) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // Detached now, the loop device goes when the mount lets it go.
        (void)ql_test::ChildRunner({"/usr/sbin/losetup", "-d", m_device}, work / "detach.out").wait();
        if (!mounted()) {
            m_skip = "FUSE mounts are not allowed here (mount.exfat-fuse did not mount " + m_device + ")";
        }
    }
    ~ExfatDisk() {
        if (m_server && mounted()) {
            (void)ql_test::ChildRunner({"/usr/bin/fusermount", "-u", m_at.string()}, "/dev/null").wait();
            if (mounted()) {
                (void)ql_test::ChildRunner({"/usr/bin/umount", "-l", m_at.string()}, "/dev/null").wait();
            }
        }
        if (m_server) {
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!m_server->ended(status) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
        }
    }
    ExfatDisk(const ExfatDisk&) = delete;
    ExfatDisk& operator=(const ExfatDisk&) = delete;

    // Why the disk could not be made here; empty when it is mounted.
    const std::string& skip() const { return m_skip; }

  private:
    static bool private_mounts() {
        static const bool entered =
            ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return entered;
    }
    bool mounted() const {
        std::istringstream table(ql_test::read_file("/proc/self/mountinfo"));
        for (std::string line; std::getline(table, line);) {
            if (line.find(" " + m_at.string() + " ") != std::string::npos &&
                line.find(" fuseblk ") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    fs::path m_at;
    std::string m_device;
    std::string m_skip;
    std::optional<ql_test::ChildRunner> m_server;
};

struct SpellingCase {
    const char* name;
    Files v1;
    Files v2;
    // The download's error message, with the paths it names; empty when the update completes.
    std::string error;
};

class CaseInsensitiveDisk : public Faults, public ::testing::WithParamInterface<SpellingCase> {
  protected:
    // A check of the published release, then a download of what it listed (when it listed anything).
    Output update_to(const Files& files, const std::string& version) {
        const auto [check, checked] = publish_and_check(files, version);
        if (!checked) {
            return check;
        }
        const json& answer = *checked;
        if (answer["up_to_date"].get<bool>()) {
            return check;
        }
        const json start = {{"files", answer["files_to_download"]},
                            {"manifestPaths", answer["manifest_paths"]},
                            {"version", version}};
        // Two names of one file share a temporary file too: one transfer's rename can take the other's.
        Output download = run("start_download", start.dump(), true, {"--skip-retry-pauses"});
        download.lines.insert(download.lines.begin(), check.lines.begin(), check.lines.end());
        return download;
    }
    std::optional<std::string> recorded_version() const {
        if (!fs::exists(state_file())) {
            return std::nullopt;
        }
        const json state = json::parse(ql_test::read_file(state_file()));
        return state.contains("version") && state["version"].is_string()
                   ? std::optional(state["version"].get<std::string>())
                   : std::nullopt;
    }
    // The orphans the clean-up named, lower-cased (as this disk compares them), relative to the game folder.
    std::set<std::string> cleaned(const Output& out) const {
        std::set<std::string> names;
        const std::string shown = "[INFO] cleaning orphan: " + game().string() + "/";
        for (const auto& line : out.lines) {
            if (const auto at = line.find(shown); at != std::string::npos) {
                names.insert(app_lib::text::lower_ascii(line.substr(at + shown.size())));
            }
        }
        return names;
    }

    ExfatDisk disk{game().parent_path(), outputs.path()};
};

// A release that spells a path with other letter case than the one before, on a disk that takes both
// spellings for one file: what a listed path opens is never cleaned as an orphan, and every listed path
// opens with its bytes. Two listed paths the disk takes for one file end the download with an error
// naming both, and no version is recorded.
TEST_P(CaseInsensitiveDisk, KeepsWhatAListedPathOpens) {
    if (!disk.skip().empty()) {
        GTEST_SKIP() << disk.skip();
    }
    const SpellingCase& c = GetParam();
    const Output first = update_to(c.v1, "1.0.0");
    ASSERT_TRUE(first.mentions("event download-complete null")) << first.all();

    const Output second = update_to(c.v2, "2.0.0");

    std::set<std::string> dropped;
    for (const auto& [path, content] : c.v1) {
        dropped.insert(app_lib::text::lower_ascii(path));
    }
    for (const auto& [path, content] : c.v2) {
        dropped.erase(app_lib::text::lower_ascii(path));
    }
    if (!c.error.empty()) {
        const auto errors = second.starting_with("event download-error ");
        ASSERT_EQ(errors.size(), 1U) << second.all();
        EXPECT_EQ(json::parse(errors[0])["code"], "IO") << errors[0];
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        EXPECT_EQ(recorded_version(), "1.0.0");
        EXPECT_EQ(cleaned(second), std::set<std::string>{}) << second.all();
        return;
    }
    EXPECT_FALSE(second.mentions("download-error")) << second.all();
    EXPECT_EQ(cleaned(second), dropped) << second.all();
    for (const auto& [path, content] : c.v2) {
        EXPECT_EQ(ql_test::read_file(game() / path), content) << path;
    }
    std::set<std::string> one_spelling;
    for (const auto& [path, content] : c.v2) {
        one_spelling.insert(app_lib::text::lower_ascii(path));
    }
    if (one_spelling.size() == c.v2.size()) {
        // Spelled on the disk as listed, so the next run meets every listed path and probes nothing.
        EXPECT_EQ(files_below(game()), c.v2);
    } else {
        EXPECT_EQ(files_below(game()).size(), one_spelling.size());
    }
    EXPECT_EQ(recorded_version(), "2.0.0");
    const Output check = run("check_updates", R"({"fullVerify":true})");
    ASSERT_EQ(check.starting_with("ok ").size(), 1U) << check.all();
    EXPECT_TRUE(json::parse(check.starting_with("ok ")[0])["up_to_date"].get<bool>()) << check.all();
    EXPECT_FALSE(check.mentions("cleaning orphan")) << check.all();
}

// `files` with `count` more, numbered, in `folder`.
Files with_numbered(Files files, const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) {
        files[folder + "/" + std::to_string(i) + ".pak"] = "pak " + std::to_string(i);
    }
    return files;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaseInsensitiveDisk,
    ::testing::Values(
        // Something else changes, so the download's clean-up meets the old spelling.
        SpellingCase{
            "FolderRenamedInCase",
            {{"CR2/a.txt", "a"}, {"CR2/b.txt", "b"}, {"Maps/town.pak", "town v1"}, {"old.pak", "old"}},
            {{"cr2/a.txt", "a"}, {"cr2/b.txt", "b"}, {"Maps/town.pak", "town v2"}},
            ""},
        // The old spellings are no orphans, so they do not count against the list's length.
        SpellingCase{
            "ALongListRenamedInCase",
            with_numbered({{"Maps/town.pak", "town v1"}, {"old.pak", "old"}, {"old2.pak", "old"}}, "CR2", 60),
            with_numbered({{"Maps/town.pak", "town v2"}}, "cr2", 60), ""},
        // Nothing to download: the check's own clean-up meets it.
        SpellingCase{"FileRenamedInCaseOnly",
                     {{"Docs/Readme.txt", "read me"}, {"base.pak", "base"}, {"old.pak", "old"}},
                     {{"Docs/README.TXT", "read me"}, {"base.pak", "base"}},
                     ""},
        // What the release asks for: the same bytes under both names.
        SpellingCase{"TwoNamesForOneFileWithTheSameBytes",
                     {{"base.pak", "base"}},
                     {{"base.pak", "base"}, {"c/README.txt", "same"}, {"c/Readme.txt", "same"}},
                     ""},
        SpellingCase{"TwoNamesForOneFile",
                     {{"base.pak", "base"}},
                     {{"base.pak", "base"}, {"c/README.txt", "upper"}, {"c/Readme.txt", "mixed case"}},
                     "this disk holds c/README.txt and c/Readme.txt as one file"},
        // The folder keeps the spelling of the release before, so the walk meets neither listed name.
        SpellingCase{"TwoNamesForOneFileInAFolderSpelledOtherwise",
                     {{"base.pak", "base"}, {"C/x.pak", "x"}},
                     {{"base.pak", "base"}, {"c/README.txt", "upper"}, {"c/Readme.txt", "mixed case"}},
                     "this disk holds c/README.txt and c/Readme.txt as one file"}),
    [](const ::testing::TestParamInfo<SpellingCase>& p) { return std::string(p.param.name); });

// 20,000 levels of folders where the new release puts a file: all goes, one line per entry.
TEST_F(Faults, ADeepTreeInTheWayGoes) {
    constexpr int DEPTH = 20'000;
    install.put("Movies/intro.bik", "v1");
    {
        app_lib::sys::UniqueFd level(::open((game() / "Movies").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < DEPTH; ++i) {
            ASSERT_EQ(::mkdirat(level.get(), "d", 0777), 0);
            level.reset(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(level.valid());
        }
        app_lib::sys::UniqueFd bottom(::openat(level.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(bottom.valid());
    }

    const Output out = run("start_download", start_args({serve("Movies", "v2 movies")}), true);

    ASSERT_EQ(out.status, 0) << out.starting_with("event download-error ").size();
    EXPECT_EQ(ql_test::read_file(game() / "Movies"), "v2 movies");
    std::size_t removed = 0;
    for (const auto& line : out.lines) {
        removed += line.find("[INFO] cleaning in the way of Movies: ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(removed, static_cast<std::size_t>(DEPTH + 3));
}

} // namespace
