#include "settings/data_file.hpp"
#include "support/ended_process.hpp"
#include "support/temp_dir.hpp"
#include "unit/settings/unprivileged.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using app_lib::errors::describe_error;
using app_lib::settings::read_data_file;
using app_lib::settings::write_data_file;

std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(DataFile, CreatesFoldersAndReplacesWholeFiles) {
    ql_test::TempDir dir;
    const auto file = dir / "a/b/settings.json";
    ASSERT_TRUE(write_data_file(file, "first, and longer").has_value());
    EXPECT_EQ(ql_test::read_file(file), "first, and longer");
    ASSERT_TRUE(write_data_file(file, "second").has_value());
    EXPECT_EQ(read_data_file(file), "second");
    EXPECT_EQ(entries(dir / "a/b"), 1U) << "no temporary file is left behind";
}

TEST(DataFile, KeepsTheModeOfTheFileItReplaces) {
    ql_test::TempDir dir;
    const auto file = dir / "settings.json";
    ql_test::write_file(file, "old");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(write_data_file(file, "new").has_value());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(DataFile, WritesThroughASymbolicLink) {
    ql_test::TempDir dir;
    ql_test::write_file(dir / "real.json", "old");
    fs::create_symlink("real.json", dir / "settings.json");
    ASSERT_TRUE(write_data_file(dir / "settings.json", "new").has_value());
    EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));
    EXPECT_EQ(ql_test::read_file(dir / "real.json"), "new");
}

TEST(DataFile, FailuresAreIoWithTheSystemText) {
    ql_test::TempDir dir;
    fs::create_directory(dir / "settings.json");
    auto into_folder = write_data_file(dir / "settings.json", "x");
    ASSERT_FALSE(into_folder.has_value());
    EXPECT_EQ(describe_error(into_folder.error()), "IO error: Is a directory (os error 21)");

    ql_test::write_file(dir / "plain", "");
    auto under_file = write_data_file(dir / "plain/settings.json", "x");
    ASSERT_FALSE(under_file.has_value());
    EXPECT_EQ(describe_error(under_file.error()).rfind("IO error: ", 0), 0U);
    EXPECT_NE(describe_error(under_file.error()).find("(os error "), std::string::npos);
}

TEST(DataFile, UnreadableFilesReadAsNothing) {
    ql_test::TempDir dir;
    EXPECT_EQ(read_data_file(dir / "missing.json"), std::nullopt);
    EXPECT_EQ(read_data_file(dir.path()), std::nullopt);
    ql_test::write_file(dir / "empty.json", "");
    EXPECT_EQ(read_data_file(dir / "empty.json"), "");
}

// Runs `work` on its own thread and gives it a bounded time; when it is still blocked, `unblock` is
// called so that the thread can end, and the answer is nullopt.
template <class T, class F, class U> std::optional<T> within_deadline(F work, U unblock) {
    auto answer = std::async(std::launch::async, std::move(work));
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        unblock();
        answer.wait();
        return std::nullopt;
    }
    return answer.get();
}

TEST(DataFile, AFifoReadsAsNothingWithoutWaitingForAWriter) {
    ql_test::TempDir dir;
    const auto fifo = dir / "settings.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto unblock_reader = [&] { (void)std::ofstream(fifo); };
    const auto read =
        within_deadline<std::optional<std::string>>([&] { return read_data_file(fifo); }, unblock_reader);
    ASSERT_TRUE(read.has_value()) << "the read blocked on the FIFO";
    EXPECT_EQ(*read, std::nullopt);

    // A symbolic link to the FIFO is written in place; with no reader that fails at once.
    fs::create_symlink("settings.json", dir / "linked.json");
    const auto unblock_writer = [&] { (void)std::ifstream(fifo); };
    const auto written = within_deadline<app_lib::Result<void>>(
        [&] { return write_data_file(dir / "linked.json", "{}"); }, unblock_writer);
    ASSERT_TRUE(written.has_value()) << "the write blocked on the FIFO";
    ASSERT_FALSE(written->has_value());
    EXPECT_EQ(describe_error(written->error()), "IO error: No such device or address (os error 6)");
}

// In a child process whose memory is bounded, so that a reader without a limit fails instead of
// filling the machine.
void read_in_bounded_child(const fs::path& file) {
#ifndef __SANITIZE_ADDRESS__
    const rlimit memory{512UL << 20U, 512UL << 20U};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    const auto read = read_data_file(file);
    std::fprintf(stderr, "%s", read ? "read" : "nothing");
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(DataFile, DevicesAndOversizedFilesReadAsNothing) {
    ql_test::TempDir dir;
    fs::create_symlink("/dev/zero", dir / "state.json");
    EXPECT_EXIT(read_in_bounded_child(dir / "state.json"), ::testing::ExitedWithCode(0), "^nothing$");

    const std::string at_limit(app_lib::settings::MAX_DATA_FILE_BYTES, ' ');
    ql_test::write_file(dir / "full.json", at_limit);
    EXPECT_EQ(read_data_file(dir / "full.json"), at_limit);
    ql_test::write_file(dir / "over.json", at_limit + " ");
    EXPECT_EQ(read_data_file(dir / "over.json"), std::nullopt);
}

// What the writer cannot hand back to the reader it does not write: the old file stays, whole.
TEST(DataFile, WritesNothingTheReaderWouldRefuse) {
    ql_test::TempDir dir;
    const auto file = dir / "settings.json";
    const std::string at_limit(app_lib::settings::MAX_DATA_FILE_BYTES, 'x');
    ASSERT_TRUE(write_data_file(file, at_limit).has_value());
    EXPECT_EQ(read_data_file(file), at_limit);

    const auto over = write_data_file(file, at_limit + "x");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(describe_error(over.error()), "IO error: File too large (os error 27)");
    EXPECT_EQ(read_data_file(file), at_limit);
    EXPECT_EQ(entries(dir.path()), 1U);

    // Not even the folder is made for it.
    EXPECT_FALSE(write_data_file(dir / "new/settings.json", at_limit + "x").has_value());
    EXPECT_FALSE(fs::exists(dir / "new"));
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// Saves killed before their rename left their temporary files; the next save clears those of writers
// that are gone, and never one a live writer may still rename.
TEST(DataFile, ASaveRemovesTemporaryFilesThatKilledSavesLeft) {
    ql_test::TempDir dir;
    const std::string dead = std::to_string(ql_test::ended_process());
    const std::string own = std::to_string(::getpid());
    const std::string live = std::to_string(::getppid());
    const std::pair<std::string, bool> cases[] = {
        {".settings.json." + dead + "-3.tmp", true},
        {".settings.json." + dead + "-0.tmp", true},
        {".settings.json." + own + "-0.tmp", true},                     // an earlier process with our pid
        {".settings.json." + own + "-18446744073709551615.tmp", false}, // a later save of ours
        {".settings.json." + live + "-0.tmp", false},                   // a live writer's
        {".state.json." + dead + "-0.tmp", false},                      // another file's
        {"settings.json." + dead + "-0.tmp", false},
        {".settings.json." + dead + ".tmp", false},
        {".settings.json." + dead + "-1.tmp.bak", false},
        {".settings.json.-" + dead + "-1.tmp", false},
        {".settings.json.+" + dead + "-1.tmp", false},
        {".settings.json.0-1.tmp", false}, // kill(0) would name our own process group
        {".settings.json.99999999999-1.tmp", false},
        {".settings.json." + dead + "-x.tmp", false},
        {".settings.json.tmp", false},
        {".settings.json..tmp", false},
    };
    std::set<std::string> kept = {"settings.json"};
    for (const auto& [name, stale] : cases) {
        ql_test::write_file(dir / name, "half a record");
        if (!stale) {
            kept.insert(name);
        }
    }
    // Only regular files: we never make anything else by these names.
    const std::string folder = ".settings.json." + dead + "-7.tmp";
    const std::string link = ".settings.json." + dead + "-8.tmp";
    fs::create_directory(dir / folder);
    fs::create_symlink("settings.json", dir / link);
    kept.insert({folder, link});

    ASSERT_TRUE(write_data_file(dir / "settings.json", "new").has_value());
    EXPECT_EQ(names_in(dir.path()), kept);
    EXPECT_EQ(read_data_file(dir / "settings.json"), "new");
}

// The child reports the outcome on stderr; the parent matches it.
void save_as_nobody(const fs::path& file, const char* text) {
    ql_test::drop_root();
    auto written = write_data_file(file, text);
    std::fprintf(stderr, "%s", written ? "written" : describe_error(written.error()).c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

class DataFileModes : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        fs::permissions(dir.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    }
    ql_test::TempDir dir;
};

TEST_F(DataFileModes, AReadOnlyFileIsRefusedAndKept) {
    const auto file = dir / "settings.json";
    ql_test::write_file(file, "old");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EXIT(save_as_nobody(file, "new"), ::testing::ExitedWithCode(0),
                "^IO error: Permission denied \\(os error 13\\)$");
    EXPECT_EQ(ql_test::read_file(file), "old");
}

TEST_F(DataFileModes, NoFileInAFolderThatCannotBeWritten) {
    EXPECT_EXIT(save_as_nobody(dir / "settings.json", "new"), ::testing::ExitedWithCode(0),
                "^IO error: Permission denied \\(os error 13\\)$");
    EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST_F(DataFileModes, AWritableFileInAFolderThatCannotBeWrittenIsWrittenInPlace) {
    const auto file = dir / "settings.json";
    ql_test::write_file(file, "old");
    fs::permissions(file, fs::perms::all &
                              ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    EXPECT_EXIT(save_as_nobody(file, "new"), ::testing::ExitedWithCode(0), "^written$");
    EXPECT_EQ(ql_test::read_file(file), "new");
}

// Runs `body` in a child process; answers what it wrote to standard error.
std::string output_of_child(const std::function<void()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return "no pipe";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        body();
        std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

// In its own mount namespace, so the file system goes with the child: a folder on a new mount that only
// root may add to, holding a settings.json that anyone may write. Then, as "nobody", the saves can only be
// written in place.
struct InPlaceCase {
    const char* what;
    const char* type;               // the file system
    const char* options;            // its mount options
    bool fill;                      // filled up before the saves
    std::vector<std::string> texts; // saved in turn
    const char* expected;           // what the child reports
};

void save_in_place_on(const fs::path& dir, const InPlaceCase& c) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(c.type, dir.c_str(), c.type, 0, c.options) != 0) {
        std::fprintf(stderr, "cannot mount a %s here", c.type);
        return;
    }
    const auto file = dir / "settings.json";
    const std::string old_text = R"({"locale": "fr", "theme": "blue"})";
    ql_test::write_file(file, old_text);
    ::chmod(file.c_str(), 0666);
    if (c.fill) {
        std::ofstream filler(dir / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    ql_test::drop_root();
    std::string before = old_text;
    for (const auto& text : c.texts) {
        auto written = write_data_file(file, text);
        const auto now = read_data_file(file);
        std::fprintf(stderr, "%s, file %s\n", written ? "written" : describe_error(written.error()).c_str(),
                     now == before ? "old"
                     : now == text ? "new"
                                   : "damaged");
        before = now.value_or("");
    }
}

TEST(DataFile, InPlaceSavesKeepTheOldFileOnAFullDiskAndWorkWithoutFallocate) {
    const InPlaceCase cases[] = {
        // A 64 KiB tmpfs: the first text needs blocks the disk has not got, the second fits where the old
        // was.
        {"a full disk",
         "tmpfs",
         "size=64k,mode=0755",
         true,
         {std::string(3 * 4096, 'x'), R"({"locale": "de"})"},
         "IO error: No space left on device (os error 28), file old\nwritten, file new\n"},
        // ramfs has no fallocate: longer and shorter texts, across a block and within one.
        {"no fallocate",
         "ramfs",
         "mode=0755",
         false,
         {R"({"theme": "blue"})", std::string(5000, 'y'), R"({"theme": "red"})", std::string(9000, 'z'),
          std::string(4100, 'w')},
         "written, file new\nwritten, file new\nwritten, file new\nwritten, file new\nwritten, file new\n"},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ql_test::TempDir dir;
        const auto out = output_of_child([&] { save_in_place_on(dir.path(), c); });
        if (out.starts_with("cannot mount")) {
            skipped += fmt::format("{}: {} (a mount namespace needs root); ", c.what, out);
            continue;
        }
        EXPECT_EQ(out, c.expected);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

} // namespace
