#include "settings/data_file.hpp"
#include "support/temp_dir.hpp"
#include "unit/settings/unprivileged.hpp"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

} // namespace
