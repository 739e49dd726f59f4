#pragma once

// The page's files compiled into the executable, each one complete brotli stream keyed by its URL path,
// and the answer the custom scheme gives for one request of the page.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::shell {

struct AssetEntry {
    std::string_view key; // URL path beginning with "/"
    std::span<const unsigned char> data;
    std::size_t plain_size;
};

class AssetTable {
  public:
    AssetTable() = default;
    // `entries` must outlive the table (the generated table is static).
    explicit AssetTable(std::span<const AssetEntry> entries);

    // The plain bytes of the entry, decompressed anew; nothing when the key is absent or its data is broken.
    std::optional<std::vector<unsigned char>> get(std::string_view key) const;
    std::span<const AssetEntry> entries() const { return m_entries; }

  private:
    std::span<const AssetEntry> m_entries;
    // Indices of m_entries ordered by key, for lookup by binary search.
    std::vector<std::size_t> m_sorted;
};

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<unsigned char> body;
};

// Decompresses one complete brotli stream; nothing when it is not one.
std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> data,
                                                            std::size_t size_hint);

// The asset path of a request: query and fragment cut, `origin` removed, one trailing "/" removed,
// percent-decoded (invalid UTF-8 becomes U+FFFD), "index.html" when empty, one leading "/" removed.
std::string request_path(std::string_view url, std::string_view origin);

// The key of a path: "/" followed by the path, without doubling a leading "/".
std::string asset_key(std::string_view path);

// The Content-Type for `body` requested as `path`: the bytes' recognised signature (never for ".svg"),
// else the type of the path's extension.
std::string content_type_for(std::string_view path, std::span<const unsigned char> body);

// The response to a request of the page served from `origin` (e.g. "ql://localhost").
AssetResponse serve(const AssetTable& table, std::string_view url, std::string_view origin);

} // namespace app_lib::shell
