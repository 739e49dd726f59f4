// make-release: turns a folder of game files into a release as the download server publishes it.
//
//   make-release [--link] --version VERSION SOURCE_DIR OUT_DIR
//
// OUT_DIR receives version.txt, manifest.json (every regular file of SOURCE_DIR with its size and
// SHA-256, '/'-separated paths in byte order) and data/ holding the files. OUT_DIR is what the server
// serves as "{BASE_URL}/linux". With --link the files are hard-linked into data/ instead of copied.

#include "files/digest.hpp"
#include "platform/sys/sha256.hpp"
#include "state/state.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

int usage() {
    std::fprintf(stderr, "usage: make-release [--link] --version VERSION SOURCE_DIR OUT_DIR\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool link = false;
    std::string version;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link") {
            link = true;
        } else if (arg == "--version" && i + 1 < argc) {
            version = argv[++i];
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2 || version.empty()) {
        return usage();
    }
    const fs::path source = positional[0];
    const fs::path out = positional[1];

    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(source, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            paths.push_back(fs::relative(it->path(), source).generic_string());
        }
    }
    if (ec) {
        std::fprintf(stderr, "make-release: %s: %s\n", source.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(paths.begin(), paths.end());

    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    std::string listing;
    for (const auto& path : paths) {
        const fs::path file = source / path;
        auto digest = app_lib::files::sha256_file_blocking(file);
        if (!digest) {
            std::fprintf(stderr, "make-release: %s: %s\n", file.c_str(), digest.error().text.c_str());
            return 1;
        }
        const auto size = fs::file_size(file);
        nlohmann::ordered_json entry;
        entry["path"] = path;
        entry["size"] = size;
        entry["sha256"] = *digest;
        files.push_back(std::move(entry));
        listing += path + " " + std::to_string(size) + " " + *digest + "\n";

        const fs::path target = out / "data" / path;
        fs::create_directories(target.parent_path());
        fs::remove(target, ec);
        if (link) {
            fs::create_hard_link(file, target, ec);
        }
        if (!link || ec) {
            fs::copy_file(file, target, fs::copy_options::overwrite_existing);
        }
    }

    nlohmann::ordered_json manifest;
    manifest["version"] = version;
    manifest["generated_at"] = app_lib::state::now_rfc3339();
    manifest["hash"] = app_lib::sys::sha256_hex(listing);
    manifest["files"] = std::move(files);
    fs::create_directories(out);
    std::ofstream(out / "manifest.json", std::ios::binary | std::ios::trunc) << manifest.dump(2) << "\n";
    std::ofstream(out / "version.txt", std::ios::binary | std::ios::trunc) << version << "\n";
    std::printf("%zu files, version %s\n", paths.size(), version.c_str());
    return 0;
}
