// clearing_bench: one measurement of clearing a deep tree out of a file's way.
//
//   clearing_bench DIR DEPTH        makes DIR/game/Movies/d/d/.../f (DEPTH folders below Movies), then times
//                              download::clear_file_place for the file "Movies" with the launcher's log
//                              attached (DIR/logs and standard output, sent to /dev/null), and prints
//                              "DEPTH ms extra_KiB": wall time and the peak resident memory above the
//                              resident memory before the removal (VmHWM reset through clear_refs).
//
//   clearing_bench DIR DEPTH make   only makes the tree (for `rm -rf` as the standard tool).
//
// One process per measurement, so every one starts with a fresh heap; bench/clearing/run.sh runs the
// builds compared side by side.

#include "download/in_the_way.hpp"
#include "download/listed_paths.hpp"
#include "paths/pieces.hpp"
#include "platform/log/log.hpp"
#include "platform/sys/unique_fd.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace app_lib;

// The clearing answers an error code in some builds and a result in others.
[[maybe_unused]] bool failed(const std::error_code& ec) {
    return static_cast<bool>(ec);
}
template <class Result> [[maybe_unused]] bool failed(const Result& result) {
    return !result.has_value();
}

// A field of /proc/self/status in KiB.
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

bool make_tree(const fs::path& movies, int depth) {
    fs::create_directories(movies);
    sys::UniqueFd level(::open(movies.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < depth && level.valid(); ++i) {
        if (::mkdirat(level.get(), "d", 0777) != 0) {
            return false;
        }
        level.reset(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    sys::UniqueFd bottom(level.valid() ? ::openat(level.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)
                                       : -1);
    return bottom.valid();
}

int measure(const fs::path& dir, int depth) {
    const fs::path game = dir / "game";
    if (!make_tree(game / "Movies", depth)) {
        std::fprintf(stderr, "cannot make the tree\n");
        return 1;
    }
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int out = ::dup(1);
    ::dup2(quiet, 1);
    if (!log::attach(dir / "logs")) {
        std::fprintf(stderr, "cannot attach the log\n");
        return 1;
    }
    const sys::UniqueFd root(::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const download::ListedPaths listed(std::vector<std::string>{"Movies"});
    const download::Way way{listed, game, "Movies"};
    const paths::Pieces pieces = paths::split_pieces("Movies");
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS");

    const auto start = std::chrono::steady_clock::now();
    const auto cleared = download::clear_file_place(root.get(), pieces, way);
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    const long peak = status_kib("VmHWM");
    log::detach();
    ::dup2(out, 1);
    if (failed(cleared) || fs::exists(game / "Movies")) {
        std::fprintf(stderr, "the tree was not removed\n");
        return 1;
    }
    std::printf("%d %.1f %ld\n", depth, ms, peak - before);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "make")) {
        std::fprintf(stderr, "usage: clearing_bench DIR DEPTH [make]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const int depth = std::atoi(argv[2]);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (argc == 4) {
        return make_tree(dir / "game" / "Movies", depth) ? 0 : 1;
    }
    return measure(dir, depth);
}
