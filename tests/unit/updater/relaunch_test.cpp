/*
 * Tests the updater's relaunch and spawn code. A scripted spawner returns error numbers in order,
 * with 0 meaning success, and the tests check the retry count, the recorded pauses, the log lines
 * and the final error that relaunch gives. The error-kind names are checked directly. The
 * spawn_detached tests start a real copy of the fake program and read back the record it writes
 * about its own start.
 */
#include "fake_appimage_record.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "updater/relaunch.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace app_lib;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each call consumes the next queued result, so a test must queue at least as many results as
// relaunch will make attempts.
struct ScriptedSpawner {
    std::deque<int> results;
    int calls = 0;
    int operator()(const updater::ChildCommand&) {
        ++calls;
        int r = results.front();
        results.pop_front();
        return r;
    }
};

struct RelaunchRun {
    Result<void> result;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> lines;
    int calls = 0;
};

// Sleeps are recorded instead of waited, so retry pauses cost no time. The spawner sits behind a
// shared_ptr so that the lambda handed to relaunch and this function see the same call count. The
// program path is never opened because the spawner is scripted.
RelaunchRun run(std::deque<int> results, std::string version = "1.4.0") {
    RelaunchRun out;
    log::Capture capture;
    runtime::SleepOverride sleeps([&](std::chrono::milliseconds d) { out.pauses.push_back(d); });
    auto spawner = std::make_shared<ScriptedSpawner>(ScriptedSpawner{std::move(results)});
    out.result = runtime::block_on(
        updater::relaunch({"/opt/l.AppImage", {}, std::nullopt}, std::move(version),
                          [spawner](const updater::ChildCommand& c) { return (*spawner)(c); }));
    out.lines = capture.lines();
    out.calls = spawner->calls;
    return out;
}

TEST(Relaunch, FirstStartWritesNoLine) {
    auto r = run({0});
    EXPECT_TRUE(r.result.has_value());
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(r.pauses.empty());
}

// Two ETXTBSY results lead to pauses of 500 ms and then 1000 ms. The third attempt succeeds, so
// there are two warnings and one success line.
TEST(Relaunch, BusyExecutableIsTriedAgainWithGrowingPauses) {
    auto r = run({ETXTBSY, ETXTBSY, 0});
    EXPECT_TRUE(r.result.has_value());
    EXPECT_THAT(r.pauses, ElementsAre(500ms, 1000ms));
    EXPECT_THAT(
        r.lines,
        ElementsAre(
            "[app_lib::updater][WARN] spawn launcher update attempt 1/3 failed: Text file busy (os error "
            "26) (kind=ExecutableFileBusy)",
            "[app_lib::updater][WARN] spawn launcher update attempt 2/3 failed: Text file busy (os error "
            "26) (kind=ExecutableFileBusy)",
            "[app_lib::updater][INFO] spawn launcher update: succeeded on attempt 3"));
}

// All three attempts are used. The final error text carries only the last error (EACCES, os error
// 13), while the second log line shows the EPERM. "vv2.0" shows that a "v" is put before the
// version exactly as given.
TEST(Relaunch, GivesUpAfterThreeRefusals) {
    auto r = run({EACCES, EPERM, EACCES}, "v2.0");
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.calls, 3);
    EXPECT_EQ(r.lines.size(), 3U);
    EXPECT_THAT(
        r.lines[1],
        HasSubstr("attempt 2/3 failed: Operation not permitted (os error 1) (kind=PermissionDenied)"));
    EXPECT_EQ(r.result.error().code, ErrorCode::Other);
    EXPECT_EQ(errors::describe_error(r.result.error()),
              "The launcher was updated to vv2.0, but it could not restart (IO error: Permission denied (os "
              "error 13)). "
              "Start it again.");
}

// Errors other than busy or permission end the run after one attempt, with no pause.
TEST(Relaunch, OtherErrorsFailAtOnce) {
    for (int err : {ENOEXEC, ENOENT, ENOMEM}) {
        auto r = run({err});
        ASSERT_FALSE(r.result.has_value());
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.lines.size(), 1U);
        EXPECT_TRUE(r.pauses.empty());
    }
    auto r = run({ENOEXEC});
    EXPECT_THAT(r.lines[0], HasSubstr("failed: Exec format error (os error 8) (kind=Uncategorized)"));
    EXPECT_THAT(r.result.error().text, HasSubstr("(IO error: Exec format error (os error 8))"));
}

TEST(ErrorKindName, FollowsTheErrorNumber) {
    EXPECT_EQ(updater::error_kind_name(ENOENT), "NotFound");
    EXPECT_EQ(updater::error_kind_name(EACCES), "PermissionDenied");
    EXPECT_EQ(updater::error_kind_name(E2BIG), "ArgumentListTooLong");
    EXPECT_EQ(updater::error_kind_name(EAGAIN), "WouldBlock");
    EXPECT_EQ(updater::error_kind_name(ENOTDIR), "NotADirectory");
    EXPECT_EQ(updater::error_kind_name(EINVAL), "InvalidInput");
    EXPECT_EQ(updater::error_kind_name(ENAMETOOLONG), "InvalidFilename");
    EXPECT_EQ(updater::error_kind_name(ELOOP), "FilesystemLoop");
    EXPECT_EQ(updater::error_kind_name(EIO), "InputOutputError");
    EXPECT_EQ(updater::error_kind_name(ENOEXEC), "Uncategorized");
}

TEST(SpawnDetached, StartsTheProgramWithEditedEnvironmentInItsFolder) {
    ql_test::TempDir dir;
    auto program = dir / "launcher.AppImage";
    std::filesystem::copy_file(QL_FAKE_APPIMAGE, program);
    auto work = dir / "work";
    std::filesystem::create_directory(work);
    ql_test::EnvGuard keep("QL_TEST_KEEP", "kept");
    ql_test::EnvGuard drop("QL_TEST_DROP", "dropped");
    ql_test::EnvGuard change("QL_TEST_CHANGE", "old");

    updater::ChildCommand command{
        program.string(), {{"QL_TEST_DROP", std::nullopt}, {"QL_TEST_CHANGE", "new"}}, work.string()};
    // Spawned from a runtime thread, whose signals are all blocked, while SIGXFSZ is ignored.
    ::signal(SIGXFSZ, SIG_IGN);
    // The spawn runs inside a runtime task, so it comes from a runtime thread with every signal
    // blocked.
    int err = runtime::block_on(
        [](updater::ChildCommand c) -> runtime::Task<int> { co_return updater::spawn_detached(c); }(command));
    ::signal(SIGXFSZ, SIG_DFL);
    ASSERT_EQ(err, 0);

    auto record = ql_test::wait_for_record(program);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->cwd, work.string());
    EXPECT_TRUE(record->args.empty());
    EXPECT_EQ(record->env["QL_TEST_KEEP"], "kept");
    EXPECT_EQ(record->env.count("QL_TEST_DROP"), 0U);
    EXPECT_EQ(record->env["QL_TEST_CHANGE"], "new");
    // An all-zero blocked mask in the child proves the parent thread's blocked signals were
    // cleared before the program started.
    EXPECT_EQ(record->sigblk, "0000000000000000");
    // The new launcher sets up its own signals; an inherited SIG_IGN would survive its exec. Only the
    // standard signals: glibc's spawn leaves its own internal real-time signals ignored.
    ASSERT_FALSE(record->sigign.empty());
    // In the /proc mask, signal n is bit n-1, so 0x7fffffff covers signals 1 to 31. This includes
    // SIGXFSZ, which was ignored in the parent.
    EXPECT_EQ(std::stoull(record->sigign, nullptr, 16) & 0x7fffffffU, 0U) << record->sigign;
}

TEST(SpawnDetached, ReportsTheSystemError) {
    ql_test::TempDir dir;
    auto not_a_program = dir / "launcher.AppImage";
    ql_test::write_file(not_a_program, "not a program\n");
    std::filesystem::permissions(not_a_program, std::filesystem::perms::owner_all);
    // spawn_detached returns the error number rather than failing some other way. A file that has
    // execute bits but an unknown format gives ENOEXEC, and a missing path gives ENOENT.
    EXPECT_EQ(updater::spawn_detached({not_a_program.string(), {}, std::nullopt}), ENOEXEC);
    EXPECT_EQ(updater::spawn_detached({(dir / "missing").string(), {}, std::nullopt}), ENOENT);
}

} // namespace
