// verify_bench: the update check's file verification against the standard tools.
//
//   verify_bench full  DIR   generates (once) a 1 GiB release of 1,000 files, one of them 256 MiB, under
//                            DIR/Game/data, then times the full verification (8 files at once, 128 KiB
//                            reads, SHA-256) against `find | xargs -P8 -n16 sha256sum`.
//   verify_bench full-cold DIR   the same with the page cache dropped before each run.
//   verify_bench quick DIR   generates (once) 10,000 small files and times the quick path (one metadata
//                            query per file, no content read).
//
// Both run on a warm page cache (the files were just written or read); `full-cold` drops the page
// cache before every run of the full verification (root only). Each measurement is repeated and the
// best and median are reported.

#include "download/verify.hpp"
#include "files/digest.hpp"
#include "platform/sys/unique_fd.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace app_lib;
using Clock = std::chrono::steady_clock;

class NullEmitter final : public bridge::Emitter {
  public:
    void emit(std::string_view, std::string) override { ++count; }
    std::size_t count = 0;
};

void write_random(const fs::path& path, std::uint64_t size, std::mt19937_64& rng) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    while (size > 0) {
        for (auto& w : block) {
            w = rng();
        }
        const auto n = std::min<std::uint64_t>(size, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// Writes the files when they are missing; answers the manifest entries (digests computed here).
std::vector<manifest::FileEntry> release(const fs::path& game,
                                         const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    std::mt19937_64 rng(42);
    std::vector<manifest::FileEntry> entries;
    for (const auto& [path, size] : files) {
        const fs::path file = game / path;
        std::error_code ec;
        if (fs::file_size(file, ec) != size || ec) {
            write_random(file, size, rng);
        }
        entries.push_back({path, size, *files::sha256_file_blocking(file)});
    }
    return entries;
}

bool g_cold = false;

void drop_page_cache() {
    if (std::system("sync && echo 3 > /proc/sys/vm/drop_caches") != 0) {
        std::fprintf(stderr, "cannot drop the page cache (root only)\n");
        std::exit(1);
    }
}

template <class F> std::vector<double> measure(int runs, F fn) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        if (g_cold) {
            drop_page_cache();
        }
        const auto start = Clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

void report(const char* what, const std::vector<double>& ms, double bytes) {
    const double median = ms[ms.size() / 2];
    if (bytes > 0) {
        fmt::print("{:<44} best {:8.1f} ms  median {:8.1f} ms  ({:.0f} MB/s at the median)\n", what,
                   ms.front(), median, bytes / 1e6 / (median / 1e3));
    } else {
        fmt::print("{:<44} best {:8.2f} ms  median {:8.2f} ms\n", what, ms.front(), median);
    }
}

int full(const fs::path& dir) {
    const fs::path game = dir / "Game" / "data";
    std::vector<std::pair<std::string, std::uint64_t>> files;
    const std::uint64_t big = 256ULL << 20;
    const std::uint64_t rest = (1ULL << 30) - big;
    files.emplace_back("Content/Paks/Big.pak", big);
    for (int i = 0; i < 999; ++i) {
        const std::uint64_t size = rest / 999 + (i < static_cast<int>(rest % 999) ? 1 : 0);
        files.emplace_back(fmt::format("Content/Part{:02}/File{:04}.bin", i / 50, i), size);
    }
    setenv("QUARVELIN_INSTALL_DIR", dir.c_str(), 1);
    const auto entries = release(game, files);
    const double bytes = 1ULL << 30;

    NullEmitter emitter;
    const sys::UniqueFd root(::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto ours = measure(5, [&] {
        auto needed = runtime::block_on(download::verify_files(emitter, root.get(), entries));
        if (!needed.empty()) {
            std::abort();
        }
    });
    const std::string cmd =
        fmt::format("find '{}' -type f -print0 | xargs -0 -P8 -n16 sha256sum > /dev/null", game.string());
    auto theirs = measure(5, [&] {
        if (std::system(cmd.c_str()) != 0) {
            std::abort();
        }
    });
    report("verify_files (8 at once, 128 KiB reads)", ours, bytes);
    report("find | xargs -0 -P8 -n16 sha256sum", theirs, bytes);
    return 0;
}

int quick(const fs::path& dir) {
    const fs::path game = dir / "Game" / "data";
    std::vector<manifest::FileEntry> entries;
    for (int i = 0; i < 10000; ++i) {
        const std::string path = fmt::format("Content/Dir{:03}/File{:05}.dat", i / 100, i);
        const fs::path file = game / path;
        if (!fs::exists(file)) {
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary)
                << std::string(static_cast<std::size_t>(100 + i % 900), 'q');
        }
        entries.push_back({path, static_cast<std::uint64_t>(100 + i % 900), "unused"});
    }
    setenv("QUARVELIN_INSTALL_DIR", dir.c_str(), 1);
    const sys::UniqueFd root(::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto ms = measure(20, [&] {
        if (!download::sizes_match(root.get(), entries)) {
            std::abort();
        }
    });
    report("quick path, 10,000 files", ms, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: verify_bench full|full-cold|quick DIR\n");
        return 2;
    }
    const std::string mode = argv[1];
    g_cold = mode == "full-cold";
    return mode == "full" || g_cold ? full(argv[2]) : mode == "quick" ? quick(argv[2]) : 2;
}
