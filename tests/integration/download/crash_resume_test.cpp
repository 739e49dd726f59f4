// A launcher killed in the middle of a download resumes from its temporary files when started again.

#include "download/file_address.hpp"
#include "platform/sys/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

using app_lib::sys::sha256_hex;

std::uint64_t size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : size;
}

// qlrun started with its output in a file; killed or awaited.
class Runner {
  public:
    Runner(const std::vector<std::string>& args, const std::filesystem::path& output) {
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Runner() {
        if (m_pid > 0) {
            kill_now();
        }
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    void kill_now() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    int wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
};

struct Release {
    std::vector<std::pair<std::string, std::string>> files; // path, content
    std::uint64_t total = 0;

    std::string start_args() const {
        nlohmann::json entries = nlohmann::json::array();
        nlohmann::json paths = nlohmann::json::array();
        for (const auto& [path, data] : files) {
            entries.push_back({{"path", path}, {"size", data.size()}, {"sha256", sha256_hex(data)}});
            paths.push_back(path);
        }
        return nlohmann::json{{"files", entries}, {"manifestPaths", paths}, {"version", "1.0.0"}}.dump();
    }
};

struct Moment {
    std::size_t stall_at;   // where the first run's transfers stop sending
    std::size_t kill_after; // bytes of the first file on disk before the kill
    // Files from this size take the gathered path: it writes whole 256 KiB blocks while the data flows,
    // and the block in hand dies with the process.
    std::optional<std::uint64_t> large_file_threshold;
};

class CrashResume : public ::testing::TestWithParam<Moment> {};

TEST_P(CrashResume, KilledRunnerResumesFromTemporaryFiles) {
    const std::size_t kill_after = GetParam().kill_after;
    ql_test::TempDir dir;
    ql_test::TestServer server;
    Release release;
    for (int i = 0; i < 4; ++i) {
        std::string data(1'500'000 + static_cast<std::size_t>(i) * 1000, '\0');
        for (std::size_t k = 0; k < data.size(); ++k) {
            data[k] = static_cast<char>((k * 31 + static_cast<std::size_t>(i) * 7) % 253);
        }
        release.total += data.size();
        release.files.emplace_back("Paks/part" + std::to_string(i) + ".pak", std::move(data));
    }
    // The first run's transfers stall part-way, so the kill lands in the middle of them.
    for (const auto& [path, data] : release.files) {
        server.route("/linux/data/" + path, {.body = data, .stall_at = GetParam().stall_at, .stall = 30s});
    }
    ql_test::EnvGuard install("QUARVELIN_INSTALL_DIR", (dir / "install").string());
    ql_test::EnvGuard home("HOME", (dir / "home").string());
    const auto game = dir / "install" / "Game" / "data";
    std::vector<std::string> args = {QLRUN_PATH,
                                     "--base-url",
                                     server.base_url(),
                                     "--ca-file",
                                     ql_test::test_certificates().ca_file.string(),
                                     "--wait-for",
                                     "download-complete,download-error",
                                     "--timeout",
                                     "60"};
    if (GetParam().large_file_threshold) {
        args.insert(args.end(), {"--large-file-threshold", std::to_string(*GetParam().large_file_threshold)});
    }
    args.insert(args.end(), {"start_download", release.start_args()});
    {
        Runner first(args, dir / "first.out");
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (size_or_zero(game / "Paks" / "part0.dl.tmp") < kill_after &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        first.kill_now();
    }
    ASSERT_GE(size_or_zero(game / "Paks" / "part0.dl.tmp"), kill_after);

    for (const auto& [path, data] : release.files) {
        server.route("/linux/data/" + path, {.body = data});
    }
    server.clear_log();
    Runner second(args, dir / "second.out");
    ASSERT_EQ(second.wait(), 0) << ql_test::read_file(dir / "second.out");
    EXPECT_NE(ql_test::read_file(dir / "second.out").find("event download-complete null"), std::string::npos);

    std::uint64_t served = 0;
    for (const auto& r : server.requests()) {
        served += r.bytes_served;
    }
    EXPECT_LE(served, release.total - kill_after) << "the second run resumed";
    for (const auto& [path, data] : release.files) {
        EXPECT_EQ(sha256_hex(ql_test::read_file(game / path)), sha256_hex(data)) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(AtSeveralMoments, CrashResume,
                         ::testing::Values(Moment{1, 1, std::nullopt}, Moment{300'000, 300'000, std::nullopt},
                                           Moment{1'200'000, 1'200'000, std::nullopt},
                                           Moment{600'000, 2 * 262'144, 1}),
                         [](const ::testing::TestParamInfo<Moment>& p) {
                             return std::string(p.param.large_file_threshold ? "GatheredAt" : "DirectAt") +
                                    std::to_string(p.param.kill_after);
                         });

} // namespace
