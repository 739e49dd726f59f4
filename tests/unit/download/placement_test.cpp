/*
 * Tests for the helpers a download relies on to place files. They check how manifest paths are
 * joined under the game folder and how files are hashed in blocks, and that only regular files are
 * read. They also check which binaries get exact 0755 modes, how OS errors become launcher errors,
 * and which errors stop a download outright. The rest covers how a player's dangling folder link
 * is named and how non-UTF-8 paths are shown. Most tests are tables of cases run in a loop, each
 * in its own temporary folder, and each failure message names the failing case.
 */
#include "commands/download_task.hpp"
#include "download/placement.hpp"
#include "files/digest.hpp"
#include "files/folder_walk.hpp"
#include "files/install_error.hpp"
#include "files/safe_join.hpp"
#include "paths/pieces.hpp"
#include "platform/bridge/events.hpp"
#include "platform/log/log.hpp"
#include "platform/sys/unique_fd.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace app_lib;
namespace fs = std::filesystem;

// The table shows every manifest path landing under base: an absolute path is re-rooted, ".." and
// "." and empty pieces are dropped rather than followed, and a piece holding ':' or '\\' is
// dropped with what came before it. Names like "..." and " " are kept as they are, and so is the
// letter case.
TEST(SafeJoin, KeepsEveryPathInsideTheGameFolder) {
    const fs::path base = "/srv/install/Game/data";
    const struct {
        const char* manifest_path;
        const char* expected;
    } cases[] = {
        {"Maps/Town.pak", "/srv/install/Game/data/Maps/Town.pak"},
        {"Quarvelin/Binaries/Linux/Game", "/srv/install/Game/data/Quarvelin/Binaries/Linux/Game"},
        {"/etc/passwd", "/srv/install/Game/data/etc/passwd"},
        {"../../x", "/srv/install/Game/data/x"},
        {"../x", "/srv/install/Game/data/x"},
        {"a/../b", "/srv/install/Game/data/a/b"},
        {"a/./b//c/", "/srv/install/Game/data/a/b/c"},
        {"dir/a:b", "/srv/install/Game/data/dir"},
        {"x\\y/z", "/srv/install/Game/data/z"},
        {"C:\\x", "/srv/install/Game/data"},
        {"", "/srv/install/Game/data"},
        {"..", "/srv/install/Game/data"},
        {".../ /b", "/srv/install/Game/data/.../ /b"},
        {"Maps/TOWN.pak", "/srv/install/Game/data/Maps/TOWN.pak"},
    };
    for (const auto& c : cases) {
        // Both routes must agree, the direct join and the plain_form key appended under the locked
        // folder, so the two ways of reaching a file never point at different places.
        EXPECT_EQ(files::safe_join_under(base, c.manifest_path).native(), c.expected) << c.manifest_path;
        // The walk below the locked folder reaches the same file by the same pieces.
        const std::string key = paths::plain_form(c.manifest_path);
        // An empty key means the folder itself; base / "" would add a trailing separator and no
        // longer equal the expected text.
        EXPECT_EQ((key.empty() ? base : base / key).native(), c.expected) << c.manifest_path;
    }
}

// HASH_BLOCK-sized content ends with a read that returns 0 bytes, and HASH_BLOCK + 1 leaves a
// one-byte tail, so both loop exits of the blocked read are covered alongside empty and short
// files.
TEST(Sha256File, HashesWholeFilesAcrossBlockBoundaries) {
    ql_test::TempDir dir;
    const struct {
        std::string content;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Exactly one block, then a read of 0 bytes; and one byte past a block.
        {std::string(files::HASH_BLOCK, 'a'),
         "b44ffb72fcc259676bd80495fef1b44b808ca8f1ffe1b1706a4d7911b0e31f11"},
        {std::string(files::HASH_BLOCK + 1, 'a'),
         "7e009ea4ef882e385b3c0bcbbfa8d009bb0a633bdd764415c09182ee0e75da73"},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / "f.bin";
        ql_test::write_file(file, c.content);
        // The same file name is reused for every case, so each digest is taken from the content
        // just written.
        auto digest = files::sha256_file_blocking(file);
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(*digest, c.digest) << c.content.size();
    }
}

// A missing file is not an empty digest but an Io error, whose text is the system message followed
// by "(os error N)".
TEST(Sha256File, MissingFileIsIoWithTheSystemText) {
    ql_test::TempDir dir;
    auto digest = files::sha256_file_blocking(dir / "missing");
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().code, ErrorCode::Io);
    EXPECT_EQ(digest.error().text, "No such file or directory (os error 2)");
}

// Reading a FIFO or a device could last forever: only regular files are read, links to them followed.
TEST(Sha256File, ReadsRegularFilesOnly) {
    // The FIFO, the link to /dev/zero and the folder must all fail with EINVAL before any read,
    // since a read would block or never end; a link to a regular file is still followed.
    ql_test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directories(dir / "folder");
    ql_test::write_file(dir / "abc", "abc");
    fs::create_symlink(dir / "abc", dir / "to-abc");
    for (const char* name : {"fifo", "zero", "folder"}) {
        auto digest = files::sha256_file_blocking(dir / name);
        ASSERT_FALSE(digest.has_value()) << name;
        EXPECT_EQ(digest.error().text, "Invalid argument (os error 22)") << name;
    }
    EXPECT_EQ(files::sha256_file_blocking(dir / "to-abc").value_or(""),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A temporary file is never opened through a link.
    auto linked = files::open_regular(dir / "to-abc", {.follow_links = false, .writable = true});
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().os_error, ELOOP);
}

// Marks `file` from inside its folder, as the download does.
void mark(const fs::path& file) {
    // mark_binaries_executable works relative to an open folder descriptor, so the helper opens
    // the file's parent with O_DIRECTORY, as the download does from inside the game folder.
    const sys::UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    runtime::block_on(download::mark_binaries_executable(folder.get(), file));
}

// Files under a Binaries folder of any case, two levels down, and names ending in .sh of any case
// get exactly 0755, whatever they had before: 0700 gains bits and 0777 loses them. A .pak file and
// a file named Linux directly inside Binaries keep 0600.
TEST(MarkBinariesExecutable, SetsExactly755OnScriptsAndBinaryTrees) {
    ql_test::TempDir dir;
    const struct {
        const char* path;
        fs::perms before;
        fs::perms after;
    } cases[] = {
        {"Game/data/Quarvelin/Binaries/Linux/Game", fs::perms(0700), fs::perms(0755)},
        {"Game/data/Quarvelin/binaries/mac/Game", fs::perms(0644), fs::perms(0755)},
        {"Game/data/Tools/setup.SH", fs::perms(0644), fs::perms(0755)},
        {"Game/data/Quarvelin.sh", fs::perms(0777), fs::perms(0755)},
        {"Game/data/Maps/Town.pak", fs::perms(0600), fs::perms(0600)},
        {"Game/data/Binaries/Linux", fs::perms(0600), fs::perms(0600)},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / c.path;
        ql_test::write_file(file, "x");
        fs::permissions(file, c.before);
        mark(file);
        EXPECT_EQ(fs::status(file).permissions(), c.after) << c.path;
    }
    // Set-id and sticky bits are cleared too.
    const fs::path suid = dir / "run.sh";
    ql_test::write_file(suid, "x");
    // 04777 adds set-uid to all permission bits; the result must still be exactly 0755, so marking
    // sets the whole mode rather than adding bits.
    ASSERT_EQ(::chmod(suid.c_str(), 04777), 0);
    mark(suid);
    struct stat st {};
    ASSERT_EQ(::stat(suid.c_str(), &st), 0);
    // Masking with 07777 keeps the set-id and sticky bits in the comparison, so a leftover set-uid
    // bit would fail it.
    EXPECT_EQ(st.st_mode & 07777, 0755U);
    // A missing file is passed over silently.
    mark(dir / "gone.sh");
}

// EPERM, EACCES, EBUSY, ETXTBSY and EROFS count as refusals: each becomes access_denied naming the
// manifest path, plus one WARN line with the system text. Any other errno maps through from_errno
// and logs nothing.
TEST(MapInstallError, RefusalsBecomeAccessDeniedWithTheManifestPath) {
    const struct {
        int err;
        bool refused;
    } cases[] = {{EPERM, true}, {EACCES, true},  {EBUSY, true},  {ETXTBSY, true},
                 {EROFS, true}, {ENOSPC, false}, {EXDEV, false}, {ENOENT, false}};
    for (const auto& c : cases) {
        // A fresh capture per case makes the log-line count belong to this single call.
        log::Capture capture;
        const auto error = files::map_install_error("Maps/Town.pak", {c.err, std::system_category()});
        if (c.refused) {
            EXPECT_EQ(error, LauncherError::access_denied("Maps/Town.pak")) << c.err;
            ASSERT_EQ(capture.lines().size(), 1U);
            EXPECT_EQ(capture.lines()[0],
                      fmt::format("[app_lib::download][WARN] Maps/Town.pak: access denied ({})",
                                  errors::os_error_text(c.err)));
        } else {
            EXPECT_EQ(error, errors::from_errno(c.err)) << c.err;
            EXPECT_TRUE(capture.lines().empty());
        }
    }
    // Without an errno, only the kind counts.
    EXPECT_TRUE(files::is_refusal_error(std::make_error_code(std::errc::permission_denied)));
}

// ENOSPC, EDQUOT, EFBIG, EROFS, ENOTDIR, EISDIR, EEXIST, ENAMETOOLONG and EXDEV are unrecoverable;
// EACCES, EBUSY, EIO and ENOENT are not. install_error decides this first: an unrecoverable errno
// becomes a plain errno error with no log line, even EROFS, which map_install_error alone would
// call a refusal.
TEST(InstallError, FailuresNoRetryCanCureAreIoAndKnownAsSuch) {
    const struct {
        int err;
        bool unrecoverable;
    } cases[] = {{ENOSPC, true}, {EDQUOT, true},  {EFBIG, true},        {EROFS, true},   {ENOTDIR, true},
                 {EISDIR, true}, {EEXIST, true},  {ENAMETOOLONG, true}, {EACCES, false}, {EBUSY, false},
                 {EIO, false},   {ENOENT, false}, {EXDEV, true}};
    for (const auto& c : cases) {
        const std::error_code ec{c.err, std::system_category()};
        EXPECT_EQ(files::is_unrecoverable_error(ec), c.unrecoverable) << c.err;
        log::Capture capture;
        const auto error = files::install_error("Maps/Town.pak", ec);
        EXPECT_EQ(files::is_unrecoverable(error), c.unrecoverable) << c.err;
        if (c.unrecoverable) {
            // A read-only file system too: it is not a refusal that a closed game would lift.
            EXPECT_EQ(error, errors::from_errno(c.err)) << c.err;
            EXPECT_TRUE(capture.lines().empty());
        } else {
            // For errors a retry might cure, install_error gives the same result as
            // map_install_error, so refusals still surface as access denied.
            EXPECT_EQ(error, files::map_install_error("Maps/Town.pak", ec)) << c.err;
        }
    }
    EXPECT_TRUE(files::is_unrecoverable_error(std::make_error_code(std::errc::not_a_directory)));
    // An error built from text alone carries no number, so it never counts as unrecoverable,
    // whatever its code or wording.
    EXPECT_FALSE(
        files::is_unrecoverable(LauncherError::access_denied("No space left on device (os error 28)")));
    EXPECT_FALSE(files::is_unrecoverable(LauncherError::io("Input/output error (os error 5)")));
}

// The decision reads the number the error carries: a text that merely looks like one decides nothing,
// and the number changes neither the message nor the JSON forms.
TEST(InstallError, TheStopDecisionReadsTheCarriedNumberNotTheText) {
    // Text that reads like ENOSPC but carries no number does not stop the download. The reworded
    // from_errno error still does, because the decision reads os_error.
    EXPECT_FALSE(files::is_unrecoverable(LauncherError::io("No space left on device (os error 28)")));
    LauncherError reworded = errors::from_errno(ENOSPC);
    reworded.text = "the disk is full";
    EXPECT_TRUE(files::is_unrecoverable(reworded));
    // For each errno, the carried number must leave the serialized JSON, the download-error event
    // payload and the described text identical to an error built from the same text alone.
    for (const int err : {ENOSPC, ENAMETOOLONG, EACCES}) {
        const LauncherError carried = errors::from_errno(err);
        const LauncherError plain = LauncherError::io(errors::os_error_text(err));
        EXPECT_EQ(carried.os_error, err);
        EXPECT_EQ(errors::serialize_error(carried).dump(), errors::serialize_error(plain).dump()) << err;
        EXPECT_EQ(bridge::event_payload(commands::download_error_event(carried)),
                  bridge::event_payload(commands::download_error_event(plain)))
            << err;
        EXPECT_EQ(errors::describe_error(carried), errors::describe_error(plain)) << err;
    }
    // from_io keeps the number even from generic_category, not only from system_category.
    EXPECT_EQ(errors::from_io({EFBIG, std::generic_category()}).os_error, EFBIG);
}

// The player's link to a missing folder is named with where it points, a relative target read from the
// link's folder; a link that cannot be read (gone, or replaced by a file) is named with why.
TEST(MissingLinkFolder, SaysWhereTheLinkPointsOrWhyItCannotBeRead) {
    // An absolute target is shown as stored, and a relative one is shown joined to the link's
    // folder without normalising. A regular file in place of the link makes reading it fail with
    // EINVAL, and a missing name makes it fail with ENOENT.
    ql_test::TempDir dir;
    fs::create_symlink("/mnt/disk2/Maps", dir / "absolute");
    fs::create_symlink("../disk2/Maps", dir / "relative");
    ql_test::write_file(dir / "file", "x");
    const sys::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"absolute", ": the folder this link points to, /mnt/disk2/Maps, is missing"},
        {"relative",
         ": the folder this link points to, " + (dir / "../disk2/Maps").string() + ", is missing"},
        {"file", ": the folder this link points to is missing (the link cannot be read: " +
                     errors::os_error_text(EINVAL) + ")"},
        {"gone", ": the folder this link points to is missing (the link cannot be read: " +
                     errors::os_error_text(ENOENT) + ")"},
    };
    for (const auto& c : cases) {
        const fs::path shown = dir / c.name;
        // Every case runs twice, once with the open folder and the bare name and once with
        // AT_FDCWD and the full path, and the text must not depend on which form was used.
        for (const int at : {folder.get(), static_cast<int>(AT_FDCWD)}) {
            const auto error = files::missing_link_folder(at, at == AT_FDCWD ? shown.c_str() : c.name, shown);
            EXPECT_EQ(error.code, ErrorCode::Io);
            EXPECT_EQ(error.text, shown.string() + c.text);
            // The carried number is EEXIST in all four cases; the reason the link could not be
            // read appears only in the text.
            EXPECT_EQ(error.os_error, EEXIST);
        }
    }
}

// A byte that is not valid UTF-8 becomes the replacement character U+FFFD (encoded EF BF BD),
// while valid multi-byte UTF-8 passes through unchanged.
TEST(PathText, ShowsInvalidBytesAsReplacementCharacters) {
    EXPECT_EQ(files::path_text(fs::path("Maps/T\xFFown")), "Maps/T\xEF\xBF\xBDown");
    EXPECT_EQ(files::path_text(fs::path("Jeu/\xC3\xA9t\xC3\xA9")), "Jeu/\xC3\xA9t\xC3\xA9");
}

} // namespace
