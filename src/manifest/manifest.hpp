#pragma once

// The remote release documents: version.txt and manifest.json, and the types the rest of the game
// installation works with.

#include "errors/launcher_error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::manifest {

struct FileEntry {
    std::string path; // '/'-separated, relative to game_dir; names_game_file holds for every decoded entry
    std::uint64_t size = 0;
    std::string sha256; // hexadecimal, any case

    bool operator==(const FileEntry&) const = default;
};

struct Manifest {
    std::string version;
    std::string generated_at;
    std::string hash;
    std::vector<FileEntry> files;
};

// The longest manifest path, and the longest piece between two '/', that an entry may have.
inline constexpr std::size_t MAX_PATH_BYTES = 4095;
inline constexpr std::size_t MAX_SEGMENT_BYTES = 255;

// Whether a manifest path can name a game file: no NUL (every system call would cut the name there),
// and its last piece other than empty or "." carries a name. Otherwise the safe join would name the
// game folder itself or one of the path's own folders ("", ".", "a\\..\\b", "a/..", "dir/a:b").
bool names_game_file(std::string_view path);

// Strict reading of one entry; a path that fails names_game_file is an invalid value, a path or one of
// its pieces longer than the limits above, or a file name whose temporary name is, an invalid length
// (also the `files` argument of start_download).
json::Status decode(const json::Value& value, FileEntry& out);

// {"path":…,"size":…,"sha256":…} in that order: the one writer of an entry, also inside answers written
// straight to text; to_json is the tree of the same text.
void write_json(json::CompactWriter& out, const FileEntry& entry);
json::Ordered to_json(const FileEntry& entry);

// "{BASE_URL}/{TARGET_OS}/version.txt" and "…/manifest.json".
std::string version_url();
std::string manifest_url();

// The body of version.txt as text: invalid UTF-8 becomes U+FFFD, then Unicode White_Space is trimmed
// from both ends.
std::string version_from_body(std::string_view body);

// One entry, and its size added to `total`: a size that would carry the total past 2^64 - 1 is an
// invalid value (every count of bytes to download is that sum).
json::Status decode_counted(const json::Value& value, FileEntry& out, std::uint64_t& total);

// A list of entries whose sizes add up within u64 (the `files` argument of start_download): the
// element decoder that read_list_value uses for it, and the same over a whole tree.
inline auto list_element_decoder(FileEntry*) {
    return [total = std::uint64_t{0}](const json::Value& v, FileEntry& out) mutable {
        return decode_counted(v, out, total);
    };
}
json::Status decode(const json::Value& value, std::vector<FileEntry>& out);

// Entries that no installation can satisfy together: one file listed twice with another size or
// digest (letter case aside), a file that another entry needs as a folder ("Quarvelin.sh" and
// "Quarvelin.sh/inner"), or a file named as another one's temporary name or lying below it ("a.pak" with
// "a.dl.tmp" or "a.dl.tmp/inner"). Paths are
// compared as the safe join places them ("a//b" is "a/b"); the same file listed twice alike is kept. The
// fault is placed, through `path_offset(i)`, at the path of the entry where reading in order first meets a
// contradiction. O(n log n) time, a few words per entry.
json::Status check_consistent(const std::vector<FileEntry>& files,
                              const std::function<std::size_t(std::size_t)>& path_offset);

// The whole document from a tree: what json::read<Manifest> uses. parse_manifest answers the same
// faults without building the tree.
json::Status decode(const json::Value& value, Manifest& out);

// A manifest.json body; JSON with the reader's description and position on failure. The entries are
// decoded while the text is read: nothing else of the document is kept.
Result<Manifest> parse_manifest(std::string_view body);

// Limits on the decoded bodies, far above any honest document: an endless answer, or a small
// compressed one that inflates without end, fails the attempt instead of filling memory.
inline constexpr std::uint64_t MAX_VERSION_BYTES = 64 * 1024;
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 64 * 1024 * 1024;

// GET of a document with the status test; the body is read whole, up to `max_body_bytes`.
runtime::Task<Result<http::Response>> get_document(const http::Client& client, std::string url,
                                                   std::uint64_t max_body_bytes);
runtime::Task<Result<std::string>> fetch_remote_version(const http::Client& client);
runtime::Task<Result<Manifest>> fetch_manifest(const http::Client& client);

} // namespace app_lib::manifest
