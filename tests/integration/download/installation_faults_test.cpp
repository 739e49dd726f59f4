// Faults around one installation, driven through the headless runner against the loopback server: a
// temporary file removed under a resumed transfer, FIFOs and devices in place of listed files, errors
// no retry can cure, an impossible size, and a second launcher on the same installation.

#include "../check_updates/release_fixture.hpp"
#include "platform/sys/sha256.hpp"
#include "support/child_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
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

class Faults : public ::testing::Test {
  public:
    fs::path game() const { return install.game_dir(); }

    Offered serve(const std::string& path, const std::string& data, ql_test::Route route = {}) {
        route.body = data;
        server.route("/linux/data/" + path, std::move(route));
        return Offered{path, data.size(), sha256_hex(data)};
    }

  protected:
    std::vector<std::string> args(const std::string& command, const std::string& arguments, bool wait) const {
        std::vector<std::string> a = {QLRUN_PATH,
                                      "--base-url",
                                      server.base_url(),
                                      "--ca-file",
                                      ql_test::test_certificates().ca_file.string(),
                                      "--timeout",
                                      "60"};
        if (wait) {
            a.insert(a.end(), {"--wait-for", "download-complete,download-error"});
        }
        a.insert(a.end(), {command, arguments});
        return a;
    }

    // One run to its end. `wait` waits for the download's last event as well as the answer.
    Output run(const std::string& command, const std::string& arguments, bool wait = false) {
        const fs::path out = outputs / ("run" + std::to_string(++m_runs) + ".out");
        ql_test::ChildRunner runner(args(command, arguments, wait), out);
        return read_output(out, runner.wait());
    }

    ql_test::TestServer server;
    ql_test::Installation install;
    ql_test::TempDir outputs;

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

// A name whose temporary name is too long for the system (longer names are refused with the arguments),
// and something other than a folder (a dangling link) where the game folder must be: the run ends at
// once with the system's words, without a pause or another attempt.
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
                               "File name too long (os error 36)", true},
                      StopCase{"DanglingGameFolderLink",
                               [](Faults& f) {
                                   fs::create_directories(f.game().parent_path());
                                   fs::create_symlink(f.game().parent_path() / "gone", f.game());
                                   return std::vector<Offered>{f.serve("Maps/a.pak", "abc")};
                               },
                               "File exists (os error 17)", false}),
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

} // namespace
