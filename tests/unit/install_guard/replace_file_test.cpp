/*
 * Tests replacing a file by renaming its downloaded temporary over it, inside a folder held open
 * as a descriptor. When that rename is refused with EBUSY, ETXTBSY, EACCES, EPERM or EROFS and a
 * target exists, the old file is renamed aside to "<name>.<nanoseconds>.old" in the same folder.
 * The new one is then renamed in, the aside copy is removed, and one warning is logged; other
 * errors come back unchanged. ScriptedOps wraps the real folder operations so chosen renames fail,
 * which lets each step of that sequence be forced.
 */
#include "errors/launcher_error.hpp"
#include "files/replace_file.hpp"
#include "platform/log/log.hpp"
#include "platform/sys/unique_fd.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace app_lib;
namespace fs = std::filesystem;

// Real file operations, except that the renames listed in `failures` fail once each, in order.
struct ScriptedOps {
    // Opens the folder read-only as a directory; the UniqueFd owns the descriptor that the real
    // operations work relative to.
    ScriptedOps(const fs::path& dir, std::vector<std::pair<int, int>> f)
        : folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), failures(std::move(f)) {}
    sys::UniqueFd folder;
    std::vector<std::pair<int, int>> failures; // (rename number, errno), numbered from 1
    int renames = 0;
    // Every attempted rename, failed or not, in call order.
    std::vector<std::pair<fs::path, fs::path>> log;

    files::FileOps ops() {
        auto real = files::folder_file_ops(folder.get());
        // The real rename is copied into the lambda before being replaced, so forwarding does not
        // call back into the wrapper. The lambda holds this, so the returned ops must not outlive
        // the ScriptedOps.
        real.rename = [this, inner = real.rename](const fs::path& from,
                                                  const fs::path& to) -> std::error_code {
            // Counted before the check, so the first rename is number 1, matching the numbering in
            // failures.
            ++renames;
            log.emplace_back(from, to);
            for (const auto& [n, err] : failures) {
                if (n == renames) {
                    return {err, std::system_category()};
                }
            }
            return inner(from, to);
        };
        return real;
    }
};

class ReplaceFile : public ::testing::Test {
  protected:
    // Also called by hand in a loop to restore "new" and "old" between rounds.
    void SetUp() override {
        ql_test::write_file(m_tmp, "new");
        ql_test::write_file(m_target, "old");
    }
    // Sorted, since directory order is unspecified.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(m_dir.path())) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    ql_test::TempDir m_dir;
    fs::path m_tmp = m_dir / "Town.dl.tmp";
    fs::path m_target = m_dir / "Town.pak";
};

TEST_F(ReplaceFile, PlainRenameWhenTheSystemAllowsIt) {
    log::Capture capture;
    const sys::UniqueFd folder(::open(m_dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // replace_file runs asynchronously; a result that tests false means the replace succeeded.
    EXPECT_FALSE(runtime::block_on(files::replace_file(folder.get(), m_tmp, m_target)));
    EXPECT_EQ(ql_test::read_file(m_target), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"Town.pak"});
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ReplaceFile, RefusedTargetIsMovedAsideThenRemoved) {
    for (int err : {EBUSY, ETXTBSY, EACCES, EPERM, EROFS}) {
        SetUp();
        ScriptedOps script(m_dir.path(), {{1, err}});
        log::Capture capture;
        EXPECT_FALSE(files::replace_file_with(script.ops(), m_tmp, m_target));
        EXPECT_EQ(ql_test::read_file(m_target), "new");
        EXPECT_EQ(names(), std::vector<std::string>{"Town.pak"}) << err;
        // The three renames are new over target (refused), target to aside, and new over target;
        // the aside copy is then removed, as names() shows.
        ASSERT_EQ(script.log.size(), 3U);
        const std::string aside = script.log[1].second.filename().string();
        EXPECT_TRUE(aside.starts_with("Town.pak.") && aside.ends_with(".old")) << aside;
        EXPECT_EQ(script.log[1].second.parent_path(), m_dir.path());
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{fmt::format(
                      "[app_lib::install_guard][WARN] {}: replace refused ({}), moving the old file aside",
                      m_target.string(), errors::os_error_text(err))});
    }
}

TEST_F(ReplaceFile, OrdinaryErrorsComeBackUnchanged) {
    // No SetUp is needed between rounds: the failed first rename leaves both files as they were,
    // and no second rename is tried.
    for (int err : {ENOSPC, EXDEV}) {
        ScriptedOps script(m_dir.path(), {{1, err}});
        log::Capture capture;
        EXPECT_EQ(files::replace_file_with(script.ops(), m_tmp, m_target).value(), err);
        EXPECT_EQ(script.renames, 1);
        EXPECT_TRUE(capture.lines().empty());
        EXPECT_EQ(ql_test::read_file(m_target), "old");
    }
}

TEST_F(ReplaceFile, RefusalWithoutATargetAnswersTheFirstError) {
    fs::remove(m_target);
    ScriptedOps script(m_dir.path(), {{1, EACCES}});
    log::Capture capture;
    // With no target there is nothing to move aside, so the first error returns without a warning.
    EXPECT_EQ(files::replace_file_with(script.ops(), m_tmp, m_target).value(), EACCES);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ReplaceFile, TargetThatCannotBeMovedAsideStaysInPlace) {
    // Rename 2, target to aside, also fails.
    ScriptedOps script(m_dir.path(), {{1, EBUSY}, {2, EACCES}});
    log::Capture capture;
    // The first error is returned, not the second, and both files stay where they were.
    EXPECT_EQ(files::replace_file_with(script.ops(), m_tmp, m_target).value(), EBUSY);
    EXPECT_EQ(ql_test::read_file(m_target), "old");
    EXPECT_EQ(ql_test::read_file(m_tmp), "new");
    ASSERT_EQ(capture.lines().size(), 2U);
    EXPECT_EQ(capture.lines()[1],
              fmt::format("[app_lib::install_guard][WARN] {}: cannot move it aside either ({})",
                          m_target.string(), errors::os_error_text(EACCES)));
}

TEST_F(ReplaceFile, FailedSecondRenameBringsTheOldFileBack) {
    // Rename 3, new into place, fails after the old file was moved aside.
    ScriptedOps script(m_dir.path(), {{1, EBUSY}, {3, ENOSPC}});
    EXPECT_EQ(files::replace_file_with(script.ops(), m_tmp, m_target).value(), ENOSPC);
    EXPECT_EQ(ql_test::read_file(m_target), "old");
    EXPECT_EQ(ql_test::read_file(m_tmp), "new");
    // The old file was renamed back from its aside name and the temporary was kept, so no .old
    // file is left.
    EXPECT_EQ(names(), (std::vector<std::string>{"Town.dl.tmp", "Town.pak"}));
}

TEST(MovedAsideName, FileNameThenNanosecondsThenOld) {
    EXPECT_EQ(files::moved_aside_name("/g/Game-Linux.pak", 1718000000500000000ULL),
              "Game-Linux.pak.1718000000500000000.old");
    EXPECT_EQ(files::moved_aside_name("/g/run", 0), "run.0.old");
    // A path ending in '/' has an empty file name, which leaves only ".7.old".
    EXPECT_EQ(files::moved_aside_name("/g/", 7), ".7.old");
    EXPECT_EQ(files::moved_aside_name("/g/T\xFF", 7), "T\xEF\xBF\xBD.7.old");
    // A lower bound that a reading in seconds or milliseconds would miss by far.
    EXPECT_GT(files::now_nanos(), 1'700'000'000'000'000'000ULL);
}

} // namespace
