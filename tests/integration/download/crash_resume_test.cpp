// A launcher killed in the middle of a download resumes from its temporary files when started again.

#include "download/file_address.hpp"
#include "platform/sys/sha256.hpp"
#include "support/child_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using app_lib::sys::sha256_hex;

// Returns 0 when the file is missing or cannot be read, so the polling below treats a temporary
// file that does not exist yet as empty instead of throwing.
std::uint64_t size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : size;
}

using Runner = ql_test::ChildRunner;

// Builds start_download's JSON argument from the release's files. Each entry gives the path, the
// size and the SHA-256 of the content, and every path is also listed in manifestPaths.
struct Release {
    std::vector<std::pair<std::string, std::string>> files; // path, content
    // The sum of all file sizes, added up by the test as files are made. It bounds how many bytes
    // the second run may fetch.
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
    // There are four files of 1,500,000, 1,501,000, 1,502,000 and 1,503,000 bytes, 6,006,000 in
    // all. Each byte is (k*31 + i*7) mod 253, so every file's content differs from the others.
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
        // The stall lasts 30 s, longer than the 20 s wait below, so no transfer finishes before
        // the kill.
        server.route("/linux/data/" + path, {.body = data, .stall_at = GetParam().stall_at, .stall = 30s});
    }
    // Both the install folder and HOME lie inside the temporary directory.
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
    // A threshold of 1 sends every file down the gathered path.
    if (GetParam().large_file_threshold) {
        args.insert(args.end(), {"--large-file-threshold", std::to_string(*GetParam().large_file_threshold)});
    }
    args.insert(args.end(), {"start_download", release.start_args()});
    {
        // This scope ends the first runner before the routes are replaced. For Moment{600'000,
        // 524'288, 1}, the gathered path writes whole 262,144-byte blocks, so two blocks are on
        // disk while the transfer is stalled at 600,000 bytes.
        Runner first(args, dir / "first.out");
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Checks every 5 ms until part0's temporary file holds kill_after bytes or 20 s pass.
        while (size_or_zero(game / "Paks" / "part0.dl.tmp") < kill_after &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        first.kill_now();
    }
    // This fails when the deadline ended the wait rather than the size, because then the kill did
    // not land where the case meant.
    ASSERT_GE(size_or_zero(game / "Paks" / "part0.dl.tmp"), kill_after);

    // The same routes without the stall, so the second run can finish.
    for (const auto& [path, data] : release.files) {
        server.route("/linux/data/" + path, {.body = data});
    }
    // Clears the log so that requests() counts only the second run.
    server.clear_log();
    Runner second(args, dir / "second.out");
    ASSERT_EQ(second.wait(), 0) << ql_test::read_file(dir / "second.out");
    EXPECT_NE(ql_test::read_file(dir / "second.out").find("event download-complete null"), std::string::npos);

    std::uint64_t served = 0;
    for (const auto& r : server.requests()) {
        served += r.bytes_served;
    }
    // After a resume, the bytes already in part0's temporary file are not sent again. For
    // kill_after 1,200,000, at most 6,006,000 − 1,200,000 = 4,806,000 bytes may be served.
    EXPECT_LE(served, release.total - kill_after) << "the second run resumed";
    for (const auto& [path, data] : release.files) {
        // A matching digest shows that the kept prefix and the fetched rest joined correctly.
        EXPECT_EQ(sha256_hex(ql_test::read_file(game / path)), sha256_hex(data)) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(AtSeveralMoments, CrashResume,
                         ::testing::Values(Moment{1, 1, std::nullopt}, Moment{300'000, 300'000, std::nullopt},
                                           Moment{1'200'000, 1'200'000, std::nullopt},
                                           Moment{600'000, 2 * 262'144, 1}),
                         [](const ::testing::TestParamInfo<Moment>& p) {
                             // Gives names such as DirectAt300000 or GatheredAt524288.
                             return std::string(p.param.large_file_threshold ? "GatheredAt" : "DirectAt") +
                                    std::to_string(p.param.kill_after);
                         });

} // namespace
