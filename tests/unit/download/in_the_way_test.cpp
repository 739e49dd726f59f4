#include "download/in_the_way.hpp"
#include "files/mount_point.hpp"
#include "paths/pieces.hpp"
#include "platform/log/log.hpp"
#include "platform/sys/unique_fd.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace app_lib;
namespace fs = std::filesystem;

bool exists_as_name(const fs::path& path) {
    return fs::exists(fs::symlink_status(path));
}

struct WayCase {
    const char* name;
    // Prepares the game folder and a folder outside it.
    std::function<void(const fs::path& game, const fs::path& outside)> arrange;
    std::vector<std::string> listed;
    // The file being placed: its folders are opened (and its place cleared when `place`).
    std::string path;
    bool place;
    int expected_errno;
    // Relative to the game folder, or to the outside folder when starting with "outside/".
    std::vector<std::string> kept;
    std::vector<std::string> gone;
    std::size_t lines;
    // Whether every line also names the folder outside that the player's link led to.
    bool through_link = false;
};

class ClearingTheWay : public ::testing::TestWithParam<WayCase> {};

// Only what the release does not list goes, inside the game folder, and a link goes as a link.
TEST_P(ClearingTheWay, RemovesOnlyWhatTheReleaseDoesNotList) {
    const WayCase& c = GetParam();
    ql_test::TempDir dir;
    const fs::path game = dir / "game";
    const fs::path outside = dir / "outside";
    fs::create_directories(game);
    fs::create_directories(outside);
    c.arrange(game, outside);
    const sys::UniqueFd root(::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const download::ListedPaths listed(c.listed);
    const download::Way way{listed, game, c.path};
    const paths::Pieces pieces = paths::split_pieces(c.path);
    log::Capture capture;

    std::optional<LauncherError> error;
    auto folder = download::open_folders_clearing(root.get(), pieces, way);
    if (!folder) {
        error = folder.error();
    } else if (c.place) {
        if (auto cleared = download::clear_file_place(folder->get(), pieces, way); !cleared) {
            error = cleared.error();
        }
    }

    EXPECT_EQ(error ? error->os_error : 0, c.expected_errno) << (error ? error->text : "");
    const auto where = [&](const std::string& rel) {
        return rel.starts_with("outside/") ? outside / rel.substr(8) : game / rel;
    };
    for (const auto& rel : c.kept) {
        EXPECT_TRUE(exists_as_name(where(rel))) << rel;
    }
    for (const auto& rel : c.gone) {
        EXPECT_FALSE(exists_as_name(where(rel))) << rel;
    }
    EXPECT_EQ(capture.lines().size(), c.lines);
    for (const auto& line : capture.lines()) {
        EXPECT_TRUE(line.starts_with("[app_lib::download][INFO] cleaning in the way of " + c.path + ": " +
                                     game.string() + "/"))
            << line;
        EXPECT_EQ(line.find(" (through a link: " + outside.string() + "/") != std::string::npos,
                  c.through_link)
            << line;
    }
}

void file(const fs::path& path) {
    ql_test::write_file(path, "x");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClearingTheWay,
    ::testing::Values(WayCase{"ListedFileWhereAFolderMustBeStays",
                              [](const fs::path& game, const fs::path&) { file(game / "Paks/global"); },
                              {"Paks/global", "Paks/global/a.pak"},
                              "Paks/global/a.pak",
                              false,
                              ENOTDIR,
                              {"Paks/global"},
                              {},
                              0},
                      WayCase{"LinkToNothingWhereAFolderMustBeStays",
                              [](const fs::path& game, const fs::path&) {
                                  fs::create_directories(game / "Paks");
                                  fs::create_symlink("nowhere", game / "Paks/global");
                              },
                              {"Paks/global/a.pak"},
                              "Paks/global/a.pak",
                              false,
                              EEXIST,
                              {"Paks/global"},
                              {},
                              0},
                      WayCase{"LinkToAFileOutsideGoesAsALink",
                              [](const fs::path& game, const fs::path& outside) {
                                  file(outside / "global");
                                  fs::create_directories(game / "Paks");
                                  fs::create_symlink(outside / "global", game / "Paks/global");
                              },
                              {"Paks/global/a.pak"},
                              "Paks/global/a.pak",
                              false,
                              0,
                              {"outside/global"},
                              {},
                              1},
                      WayCase{"FolderWithAListedFileBelowStays",
                              [](const fs::path& game, const fs::path&) { file(game / "Movies/intro.bik"); },
                              {"Movies", "Movies/intro.bik"},
                              "Movies",
                              true,
                              EISDIR,
                              {"Movies/intro.bik"},
                              {},
                              0},
                      WayCase{"FolderGoesWithEverythingInItButNotWhatItsLinksName",
                              [](const fs::path& game, const fs::path& outside) {
                                  file(outside / "keep/own.txt");
                                  file(game / "Movies/a/b/c.bik");
                                  file(game / "Movies/d.bik");
                                  fs::create_symlink(outside / "keep", game / "Movies/a/linked");
                              },
                              {"Movies"},
                              "Movies",
                              true,
                              0,
                              {"outside/keep/own.txt"},
                              {"Movies"},
                              6},
                      WayCase{"FolderReachedThroughALinkNamesWhereItIs",
                              [](const fs::path& game, const fs::path& outside) {
                                  file(outside / "Movies/intro/a.bik");
                                  fs::create_symlink(outside / "Movies", game / "Movies");
                              },
                              {"Movies/intro"},
                              "Movies/intro",
                              true,
                              0,
                              {"Movies"},
                              {"outside/Movies/intro"},
                              2,
                              true},
                      WayCase{"FileAtThePlaceIsLeftForTheRename",
                              [](const fs::path& game, const fs::path&) { file(game / "Movies"); },
                              {"Movies"},
                              "Movies",
                              true,
                              0,
                              {"Movies"},
                              {},
                              0}),
    [](const ::testing::TestParamInfo<WayCase>& p) { return std::string(p.param.name); });

// A mount point is what the kernel calls one: mount ids decide where statx gives both; devices only
// where it does not, and then for folders alone. (Where the kernel gives ids, the engine's tables show
// each case on a real overlay, btrfs subvolume, bind mount and tmpfs.)
TEST(MountPoint, IsWhatTheKernelCallsOne) {
    const files::Mount parent{true, 70, makedev(0, 42)};
    const files::Mount no_id{false, 0, makedev(0, 42)};
    const struct {
        const char* name;
        files::Seen entry;
        const files::Mount& parent;
        bool mount_point;
    } cases[] = {
        {"overlay file from its layer", {{true, 70, makedev(0, 44)}, 1, false}, parent, false},
        {"btrfs subvolume", {{true, 70, makedev(0, 47)}, 1, true}, parent, false},
        {"bind mount of the same disk", {{true, 71, makedev(0, 42)}, 1, true}, parent, true},
        {"file bind-mounted over a file", {{true, 71, makedev(0, 42)}, 1, false}, parent, true},
        {"no ids: folder on another device", {{false, 0, makedev(0, 43)}, 1, true}, no_id, true},
        {"no ids: file on another device", {{false, 0, makedev(0, 43)}, 1, false}, no_id, false},
        {"no ids: folder on the same device", {{false, 0, makedev(0, 42)}, 1, true}, no_id, false},
        {"only the entry's id: folder on another device", {{true, 71, makedev(0, 43)}, 1, true}, no_id, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::is_mount_point(c.entry, c.parent), c.mount_point) << c.name;
    }
}

// A limit on descriptor numbers that leaves exactly `free` numbers below it unused: the process may open
// that many more, whatever holes earlier work left below its highest descriptor.
rlim_t limit_leaving(int free) {
    int limit = 0;
    for (int left = free; left > 0; ++limit) {
        left -= ::fcntl(limit, F_GETFD) == -1 ? 1 : 0;
    }
    return static_cast<rlim_t>(limit);
}

// How often the folder `watch` watches was opened, by its events since the last call.
std::size_t opens_of_the_folder(int watch) {
    std::size_t opens = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(watch, buffer, sizeof buffer);
        if (length <= 0) {
            return opens;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            opens += (event->mask & IN_OPEN) != 0 && event->len == 0 ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// A tree far deeper than the descriptors the process may still open goes whole: the walk never holds
// one descriptor per level, and never reaches a level again from the top (a walk that does holds few
// descriptors too, but opens the top once per level: the square of the depth in all).
TEST(ClearingTheWayDeep, HoldsAFewDescriptorsWhateverTheDepth) {
    constexpr int DEPTH = 400;
    ql_test::TempDir dir;
    const fs::path game = dir / "game";
    fs::create_directories(game / "Movies");
    {
        sys::UniqueFd level(::open((game / "Movies").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < DEPTH; ++i) {
            ASSERT_EQ(::mkdirat(level.get(), "d", 0777), 0);
            level.reset(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(level.valid());
        }
        sys::UniqueFd last(::openat(level.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(last.valid());
    }
    const sys::UniqueFd root(::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const download::ListedPaths listed(std::vector<std::string>{"Movies"});
    const download::Way way{listed, game, "Movies"};
    const paths::Pieces pieces = paths::split_pieces("Movies");
    log::Capture capture;
    const sys::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    // Closes too: the kernel merges an event into the same event just before it.
    ASSERT_GE(::inotify_add_watch(watch.get(), (game / "Movies").c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit few = before;
    few.rlim_cur = limit_leaving(8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);

    auto cleared = download::clear_file_place(root.get(), pieces, way);

    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_TRUE(cleared.has_value()) << cleared.error().text;
    EXPECT_FALSE(exists_as_name(game / "Movies"));
    EXPECT_EQ(capture.lines().size(), static_cast<std::size_t>(DEPTH + 2));
    // Entered and climbed back to, in each of the two passes.
    EXPECT_LE(opens_of_the_folder(watch.get()), 4U);
}

} // namespace
