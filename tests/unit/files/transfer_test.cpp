// The verified transfer on both of its paths: direct (small files) and gathered (large files, here
// made small by lowering the threshold).

#include "config/endpoint.hpp"
#include "files/transfer.hpp"
#include "platform/sys/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using app_lib::ErrorCode;
using app_lib::files::GATHER_BLOCK;
using app_lib::files::TransferRequest;
using app_lib::sys::sha256_hex;

// Not a multiple of the gather block, so the last block is a partial one.
std::string make_body(std::size_t size) {
    std::string body(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : body) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return body;
}

std::uint64_t size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : size;
}

enum class Path { Direct, Gathered };

class Transfer : public ::testing::TestWithParam<Path> {
  protected:
    TransferRequest request(std::uint64_t resume_offset = 0) {
        TransferRequest r;
        r.url = m_server.url("/f.pak");
        r.temporary = m_dir / "f.dl.tmp";
        r.expected_sha256 = sha256_hex(m_body);
        r.size = m_body.size();
        r.resume_offset = resume_offset;
        r.large_threshold = GetParam() == Path::Gathered ? 1 : m_body.size() + 1;
        r.on_written = [this](std::uint64_t n) { m_written += n; };
        return r;
    }

    // What a stopped attempt kept is exactly the body's start, counted as written, and a transfer
    // resumed from there completes the file.
    void expect_resumes_from(std::uint64_t kept) {
        EXPECT_EQ(kept, m_written.load());
        EXPECT_EQ(ql_test::read_file(m_dir / "f.dl.tmp"), m_body.substr(0, kept));

        m_server.route("/f.pak", {.body = m_body});
        const auto resumed = app_lib::files::transfer(m_client, request(kept));
        ASSERT_TRUE(resumed.has_value()) << resumed.error().text;
        EXPECT_TRUE(resumed->matched);
        EXPECT_EQ(ql_test::read_file(m_dir / "f.dl.tmp"), m_body);
    }

    const std::string m_body = make_body(3 * GATHER_BLOCK + 12345);
    ql_test::TestServer m_server;
    ql_test::TempDir m_dir;
    app_lib::http::Client m_client = *app_lib::http::Client::build(
        app_lib::config::with_trust(app_lib::http::ClientSettings::for_requests()));
    std::atomic<std::uint64_t> m_written{0};
};

TEST_P(Transfer, WritesAndVerifiesTheWholeBody) {
    m_server.route("/f.pak", {.body = m_body});
    const auto outcome = app_lib::files::transfer(m_client, request());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_TRUE(outcome->matched);
    EXPECT_EQ(outcome->got, sha256_hex(m_body));
    EXPECT_EQ(ql_test::read_file(m_dir / "f.dl.tmp"), m_body);
    EXPECT_EQ(m_written.load(), m_body.size());
}

// Offsets inside the first block and inside a later one: the digest covers the old bytes and the new.
TEST_P(Transfer, ResumesFromAnOffsetInsideABlock) {
    for (const std::uint64_t offset : {std::uint64_t{1000}, std::uint64_t{GATHER_BLOCK + 777}}) {
        SCOPED_TRACE(offset);
        m_server.clear_log();
        m_written = 0;
        ql_test::write_file(m_dir / "f.dl.tmp", m_body.substr(0, offset));
        m_server.route("/f.pak", {.body = m_body});
        const auto outcome = app_lib::files::transfer(m_client, request(offset));
        ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
        EXPECT_TRUE(outcome->matched);
        EXPECT_EQ(ql_test::read_file(m_dir / "f.dl.tmp"), m_body);
        EXPECT_EQ(m_written.load(), m_body.size() - offset);
        const auto asked = m_server.requests_for("/f.pak");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].range, "bytes=" + std::to_string(offset) + "-");
    }
}

// A server that ignores the range sends the whole body again after the old bytes: the digest fails and
// the temporary file goes, so the next attempt starts afresh.
TEST_P(Transfer, AServerIgnoringTheRangeGivesAMismatchAndNoTemporaryFile) {
    ql_test::write_file(m_dir / "f.dl.tmp", m_body.substr(0, 5000));
    m_server.route("/f.pak", {.body = m_body, .ignore_range = true});
    const auto outcome = app_lib::files::transfer(m_client, request(5000));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_FALSE(outcome->matched);
    EXPECT_TRUE(outcome->overlong) << "stopped where the file would outgrow its size";
    EXPECT_FALSE(std::filesystem::exists(m_dir / "f.dl.tmp"));
}

// Without a known size (the launcher update) nothing caps the body; the digest alone decides.
TEST_P(Transfer, WithoutASizeTheDigestAloneDecides) {
    ql_test::write_file(m_dir / "f.dl.tmp", m_body.substr(0, 5000));
    m_server.route("/f.pak", {.body = m_body, .ignore_range = true});
    auto r = request(5000);
    r.size.reset();
    const auto outcome = app_lib::files::transfer(m_client, r);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_FALSE(outcome->matched);
    EXPECT_FALSE(outcome->overlong);
    EXPECT_EQ(outcome->got, sha256_hex(m_body.substr(0, 5000) + m_body));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "f.dl.tmp"));
}

TEST_P(Transfer, AWrongDigestRemovesTheTemporaryFile) {
    m_server.route("/f.pak", {.body = m_body});
    auto r = request();
    r.expected_sha256 = std::string(64, '0');
    const auto outcome = app_lib::files::transfer(m_client, r);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_FALSE(outcome->matched);
    EXPECT_EQ(outcome->got, sha256_hex(m_body));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "f.dl.tmp"));
}

TEST_P(Transfer, AStatusErrorLeavesNoFile) {
    m_server.route("/f.pak", {.body = m_body, .statuses = {404}});
    const auto outcome = app_lib::files::transfer(m_client, request());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, ErrorCode::NetworkStatus);
    EXPECT_EQ(outcome.error().status, 404);
    EXPECT_EQ(outcome.error().url, m_server.url("/f.pak"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "f.dl.tmp"));
}

// A body cut short keeps every byte that arrived, in order; the next attempt completes the file.
TEST_P(Transfer, ABrokenBodyLeavesAResumablePrefix) {
    const std::size_t cut = 2 * GATHER_BLOCK + 4321;
    m_server.route("/f.pak", {.body = m_body, .cut_at = cut});
    const auto broken = app_lib::files::transfer(m_client, request());
    ASSERT_FALSE(broken.has_value());
    const std::uint64_t kept = size_or_zero(m_dir / "f.dl.tmp");
    expect_resumes_from(kept);
}

// A full disk: the write error ends the transfer with IO and its system text.
TEST_P(Transfer, AWriteErrorEndsTheTransfer) {
    m_server.route("/f.pak", {.body = m_body});
    auto r = request();
    r.temporary = "/dev/full";
    const auto outcome = app_lib::files::transfer(m_client, r);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, ErrorCode::Io);
    EXPECT_EQ(outcome.error().text, "No space left on device (os error 28)");
}

// A cancel request ends the transfer with CANCELLED before the next piece; the bytes accepted before it
// (on the gathered path, a block only partly filled) are in the file, and a later transfer resumes
// from them.
TEST_P(Transfer, ACancelKeepsEveryAcceptedByteAndResumes) {
    const std::size_t stall_at = GATHER_BLOCK + 9999;
    m_server.route("/f.pak", {.body = m_body, .stall_at = stall_at, .stall = 400ms});
    auto r = request();
    r.cancel = app_lib::runtime::make_flag();
    std::optional<app_lib::Result<app_lib::files::TransferOutcome>> cancelled;
    std::thread running([&] { cancelled = app_lib::files::transfer(m_client, r); });
    // The cancel lands while the server holds the rest back: after the first block's worth reached the
    // file, and a moment for the bytes up to the stall to arrive.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (m_written.load() < GATHER_BLOCK && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(50ms);
    r.cancel->store(true);
    running.join();
    ASSERT_TRUE(cancelled.has_value());
    ASSERT_FALSE(cancelled->has_value());
    EXPECT_EQ(cancelled->error().code, ErrorCode::Cancelled);
    const std::uint64_t kept = size_or_zero(m_dir / "f.dl.tmp");
    EXPECT_GE(kept, GATHER_BLOCK);
    EXPECT_LE(kept, stall_at);
    expect_resumes_from(kept);
}

// Another hand removes or replaces the temporary file between the digest of its prefix and the answer
// to the ranged request. The rest of the body goes to the file whose prefix was hashed, never to a new
// one; the transfer then finds its file no longer at the path and fails without touching what is there.
TEST_P(Transfer, ATemporaryFileChangedUnderneathNeverMixesTwoFiles) {
    const std::uint64_t offset = GATHER_BLOCK + 777;
    const std::string stranger = "another launcher's file";
    const struct {
        const char* name;
        bool replaced; // by another file, else removed
        int error;
    } cases[] = {{"removed", false, ENOENT}, {"replaced", true, ESTALE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto temporary = m_dir / "f.dl.tmp";
        ql_test::write_file(temporary, m_body.substr(0, offset));
        const auto other = m_dir / "other";
        ql_test::write_file(other, stranger);
        m_server.route("/f.pak", {.body = m_body, .on_ranged_request = [&] {
                                      if (c.replaced) {
                                          std::filesystem::rename(other, temporary);
                                      } else {
                                          std::filesystem::remove(temporary);
                                      }
                                  }});
        const auto outcome = app_lib::files::transfer(m_client, request(offset));
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().code, ErrorCode::Io);
        EXPECT_EQ(outcome.error().os_error, c.error);
        if (c.replaced) {
            EXPECT_EQ(ql_test::read_file(temporary), stranger);
        } else {
            EXPECT_FALSE(std::filesystem::exists(temporary));
        }
        std::filesystem::remove(temporary);
    }
}

// A body longer than the limit (endless, or a small compressed answer that decodes to more) stops at
// the limit and leaves no temporary file.
TEST_P(Transfer, ABodyPastTheLimitStopsThereAndLeavesNothing) {
    const std::uint64_t limit = 5 * GATHER_BLOCK;
    const struct {
        const char* name;
        ql_test::Route route;
    } cases[] = {
        {"endless", {.body = m_body, .endless = true}},
        {"compressed", {.body = ql_test::gzip_repeated(m_body.substr(0, 4096), 2048), .precompressed = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_written = 0;
        m_server.route("/f.pak", c.route);
        auto r = request();
        r.size.reset();
        r.limit = limit;
        const auto outcome = app_lib::files::transfer(m_client, r);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
        EXPECT_TRUE(outcome->overlong);
        EXPECT_FALSE(outcome->matched);
        EXPECT_LE(m_written.load(), limit);
        EXPECT_FALSE(std::filesystem::exists(m_dir / "f.dl.tmp"));
    }
}

// A file that ends before its listed size is not the listed file, even with the listed digest: a check
// would never accept it, so the transfer does not either.
TEST_P(Transfer, ABodyShorterThanTheListedSizeNeverMatches) {
    for (const std::uint64_t listed : {std::uint64_t{m_body.size() + 1}, UINT64_MAX}) {
        SCOPED_TRACE(listed);
        m_server.route("/f.pak", {.body = m_body});
        auto r = request();
        r.size = listed;
        const auto outcome = app_lib::files::transfer(m_client, r);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
        EXPECT_EQ(outcome->got, sha256_hex(m_body));
        EXPECT_TRUE(outcome->short_body);
        EXPECT_FALSE(outcome->matched);
        EXPECT_EQ(outcome->bytes, m_body.size());
        EXPECT_FALSE(std::filesystem::exists(m_dir / "f.dl.tmp"));
    }
}

// What stands at the temporary path when a transfer resumes must be a regular file of ours: a FIFO is
// refused at once instead of read forever, and a link is never followed.
TEST_P(Transfer, ResumesOnlyARegularFile) {
    ASSERT_EQ(::mkfifo((m_dir / "f.dl.tmp").c_str(), 0644), 0);
    auto fifo = app_lib::files::transfer(m_client, request(1000));
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().os_error, EINVAL);
    std::filesystem::remove(m_dir / "f.dl.tmp");
    ql_test::write_file(m_dir / "real", m_body.substr(0, 1000));
    std::filesystem::create_symlink(m_dir / "real", m_dir / "f.dl.tmp");
    auto linked = app_lib::files::transfer(m_client, request(1000));
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().os_error, ELOOP);
    EXPECT_TRUE(m_server.requests_for("/f.pak").empty());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, Transfer, ::testing::Values(Path::Direct, Path::Gathered),
                         [](const ::testing::TestParamInfo<Path>& p) {
                             return p.param == Path::Direct ? "Direct" : "Gathered";
                         });

} // namespace
