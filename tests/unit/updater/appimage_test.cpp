/*
 * Checks the self-update helpers for the AppImage file. locate_appimage splits an absolute path
 * into folder and file name or refuses it, and temp_file_path names a hidden file beside it.
 * replacement_mode derives the new file's mode, and create_temp_file makes the temporary file,
 * turning a read-only folder into a manual-update error and other failures into I/O errors.
 */
#include "read_only_folder.hpp"
#include "support/temp_dir.hpp"
#include "updater/appimage.hpp"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

using namespace app_lib;
using updater::AppImageTarget;

// Null, empty and relative values are refused, and so are paths whose last part is the root, "."
// or ".."; each gives the same message and no data field when serialized.
TEST(LocateAppImage, RefusesWhatCannotNameTheFile) {
    for (const char* value : {static_cast<const char*>(nullptr), "", "launcher.AppImage",
                              "./launcher.AppImage", "/", "//", "/opt/..", "/opt/apps/../", "/."}) {
        auto target = updater::locate_appimage(value);
        ASSERT_FALSE(target.has_value()) << (value ? value : "(unset)");
        EXPECT_EQ(
            errors::describe_error(target.error()),
            "The launcher cannot update itself (it was not started from its AppImage). Download it again "
            "from the website.");
        EXPECT_EQ(errors::serialize_error(target.error())["data"], nullptr);
    }
}

TEST(LocateAppImage, SplitsFolderAndName) {
    struct Case {
        const char* value;
        const char* folder;
        const char* name;
    };
    // The path is kept exactly as given; a trailing slash is dropped before the split, doubled
    // slashes inside the folder stay, and a file at the root gets "/" as its folder.
    for (const Case& c : {Case{"/opt/apps/launcher.AppImage", "/opt/apps", "launcher.AppImage"},
                          Case{"/launcher.AppImage", "/", "launcher.AppImage"},
                          Case{"/opt//apps//x.AppImage", "/opt//apps", "x.AppImage"},
                          Case{"/opt/apps/x.AppImage/", "/opt/apps", "x.AppImage"}}) {
        auto target = updater::locate_appimage(c.value);
        ASSERT_TRUE(target.has_value()) << c.value;
        EXPECT_EQ(target->path, c.value);
        EXPECT_EQ(target->folder, c.folder);
        EXPECT_EQ(target->file_name, c.name);
    }
}

TEST(TempFilePath, SitsBesideTheAppImageUnderAHiddenName) {
    auto target = updater::locate_appimage("/opt/apps/launcher.AppImage");
    ASSERT_TRUE(target.has_value());
    // The form is the folder, then "." and the file name, then ".update-" and the two numbers; the
    // second number prints as unsigned, up to 4294967295.
    EXPECT_EQ(updater::temp_file_path(*target, 4242, 0), "/opt/apps/.launcher.AppImage.update-4242-0");
    EXPECT_EQ(updater::temp_file_path(*target, 7, 4294967295U),
              "/opt/apps/.launcher.AppImage.update-7-4294967295");

    auto root = updater::locate_appimage("/l.AppImage");
    EXPECT_EQ(updater::temp_file_path(*root, 1, 2), "/.l.AppImage.update-1-2");

    // A name that is not UTF-8 is repaired in the temporary name only.
    auto odd = updater::locate_appimage("/opt/la\xff\xe2\x82.AppImage");
    ASSERT_TRUE(odd.has_value());
    // The lone byte 0xFF and the cut-short run after it each become one copy of the sequence EF BF
    // BD.
    EXPECT_EQ(updater::temp_file_path(*odd, 3, 4), "/opt/.la\xef\xbf\xbd\xef\xbf\xbd.AppImage.update-3-4");
}

TEST(TempCounter, WrapsAtThirtyTwoBits) {
    std::atomic<std::uint32_t> counter{4294967295U};
    EXPECT_EQ(counter.fetch_add(1), 4294967295U);
    EXPECT_EQ(counter.load(), 0U);
    // The static_assert makes TEMP_COUNTER's value type 32 bits, so it wraps from 4294967295 to 0
    // as the local counter does.
    static_assert(std::is_same_v<decltype(updater::TEMP_COUNTER)::value_type, std::uint32_t>);
}

TEST(ReplacementMode, KeepsPermissionBitsAndAddsOwnerExecute) {
    struct Case {
        mode_t current;
        mode_t expected;
    };
    // Setuid, setgid, sticky and file-type bits are dropped and owner execute is added: 04755
    // gives 0755, S_IFREG | 0600 gives 0700, and 0 gives 0100.
    for (const Case& c : {Case{0644, 0744}, Case{0755, 0755}, Case{0640, 0740}, Case{04755, 0755},
                          Case{02750, 0750}, Case{01777, 0777}, Case{0, 0100}, Case{S_IFREG | 0600, 0700}}) {
        EXPECT_EQ(updater::replacement_mode(c.current), c.expected) << std::oct << c.current;
    }
}

// The first call creates the file fresh. Each case then plants something at the name, and the call
// must leave an empty regular file, not follow a link, and keep "outside" unchanged.
TEST(CreateTempFile, MakesTheFileNewWhateverStoodAtItsName) {
    ql_test::TempDir dir;
    const auto temp = dir / ".x.update-1-0";
    const auto outside = dir / "outside";
    ASSERT_TRUE(updater::create_temp_file(temp.string(), dir.path().string()).has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(temp));
    using Plant = void (*)(const std::filesystem::path& at, const std::filesystem::path& outside);
    const struct {
        const char* name;
        Plant plant;
    } cases[] = {
        {"a file left over", [](const auto& at, const auto&) { ql_test::write_file(at, "left over"); }},
        {"a symbolic link", [](const auto& at, const auto& to) { std::filesystem::create_symlink(to, at); }},
        {"a hard link", [](const auto& at, const auto& to) { std::filesystem::create_hard_link(to, at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ql_test::write_file(outside, "kept");
        // The old temporary file goes first because making a symbolic or hard link fails when the
        // name is taken.
        std::filesystem::remove(temp);
        c.plant(temp, outside);
        ASSERT_TRUE(updater::create_temp_file(temp.string(), dir.path().string()).has_value());
        EXPECT_FALSE(std::filesystem::is_symlink(temp));
        EXPECT_EQ(std::filesystem::file_size(temp), 0U);
        EXPECT_EQ(ql_test::read_file(outside), "kept");
    }
}

TEST(CreateTempFile, ReadOnlyFolderIsAManualUpdate) {
    ql_test::TempDir dir;
    auto folder = dir / "apps";
    std::filesystem::create_directory(folder);
    ql_test::ReadOnlyFolder read_only(folder);
    if (!read_only.active()) {
        GTEST_SKIP() << "cannot make a folder read-only here";
    }
    auto result = updater::create_temp_file((folder / ".x.update-1-0").string(), folder.string());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::LauncherUpdateManual);
    // The error code marks the update as one to do by hand, and the text names the folder.
    EXPECT_EQ(result.error().text, "its folder " + folder.string() + " is not writable");
}

TEST(CreateTempFile, OtherFailuresAreIoErrors) {
    ql_test::TempDir dir;
    auto missing = dir / "gone";
    auto result = updater::create_temp_file((missing / ".x.update-1-0").string(), missing.string());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::Io);
    // A missing folder gives code Io, with the system's message followed by the errno.
    EXPECT_EQ(result.error().text, "No such file or directory (os error 2)");
}

} // namespace
