#include "manifest/manifest.hpp"
#include "paths/pieces.hpp"
#include "paths/temporary_name.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <fmt/format.h>
#include <limits>
#include <optional>

namespace app_lib::manifest {

namespace {

// '/' sorts before every other byte, so everything below a folder follows its own key directly:
// "a", "a/x", "a.txt" (in byte order "a.txt" would come between).
unsigned rank(char c) {
    return c == '/' ? 0U : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1U;
}
bool key_less(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return rank(a[i]) < rank(b[i]);
        }
    }
    return a.size() < b.size();
}
bool is_below(std::string_view folder, std::string_view key) {
    return key.size() > folder.size() && key[folder.size()] == '/' && key.starts_with(folder);
}

bool same_contents(const FileEntry& a, const FileEntry& b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size == b.size && a.sha256.size() == b.sha256.size() &&
           std::equal(a.sha256.begin(), a.sha256.end(), b.sha256.begin(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

// A manifest (64 MiB at most) lists far fewer than 2^32 entries; four bytes each keep the sort small.
struct Keyed {
    std::string_view key;
    std::uint32_t index;
};

// The smallest entry index over a range of sorted positions, for folders with many entries below them.
class RangeMin {
  public:
    explicit RangeMin(const std::vector<Keyed>& sorted) : m_size(sorted.size()), m_tree(2 * sorted.size()) {
        for (std::size_t i = 0; i < m_size; ++i) {
            m_tree[m_size + i] = sorted[i].index;
        }
        for (std::size_t i = m_size - 1; i > 0; --i) {
            m_tree[i] = std::min(m_tree[2 * i], m_tree[2 * i + 1]);
        }
    }
    std::uint32_t over(std::size_t from, std::size_t to) const {
        std::uint32_t out = std::numeric_limits<std::uint32_t>::max();
        for (from += m_size, to += m_size; from < to; from /= 2, to /= 2) {
            if (from % 2 == 1) {
                out = std::min(out, m_tree[from++]);
            }
            if (to % 2 == 1) {
                out = std::min(out, m_tree[--to]);
            }
        }
        return out;
    }

  private:
    std::size_t m_size;
    std::vector<std::uint32_t> m_tree;
};

} // namespace

json::Status check_consistent(const std::vector<FileEntry>& files,
                              const std::function<std::size_t(std::size_t)>& path_offset) {
    std::deque<std::string> rewritten;
    std::vector<Keyed> sorted;
    sorted.reserve(files.size());
    // An entry's key is its plain form; most paths already are in it, and then the key is a view of it.
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string_view key = files[i].path;
        if (!paths::is_plain(key)) {
            key = rewritten.emplace_back(paths::plain_form(key));
        }
        sorted.push_back(Keyed{key, static_cast<std::uint32_t>(i)});
    }
    std::sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
        return key_less(a.key, b.key) || (a.key == b.key && a.index < b.index);
    });

    // Of every contradiction, the one that reading the entries in order meets first: at the later of
    // its two entries.
    struct Found {
        std::size_t at;
        std::string description;
    };
    std::optional<Found> first;
    std::optional<RangeMin> range_min;
    for (std::size_t g = 0; g < sorted.size();) {
        std::size_t end = g + 1;
        while (end < sorted.size() && sorted[end].key == sorted[g].key) {
            ++end;
        }
        const std::size_t listed = sorted[g].index;
        for (std::size_t k = g + 1; k < end; ++k) {
            const std::size_t again = sorted[k].index;
            if (!same_contents(files[listed], files[again])) {
                if (!first || again < first->at) {
                    first = Found{again, fmt::format("duplicate path `{}` with a different size or digest",
                                                     files[again].path)};
                }
                break;
            }
        }
        // The entry with the smallest index among the keys below `folder`, from sorted position `from`
        // on (they follow it directly), or none.
        const auto first_below = [&](std::string_view folder,
                                     std::size_t from) -> std::optional<std::size_t> {
            if (from == sorted.size() || !is_below(folder, sorted[from].key)) {
                return std::nullopt;
            }
            const auto below_end =
                std::partition_point(sorted.begin() + static_cast<std::ptrdiff_t>(from), sorted.end(),
                                     [&](const Keyed& k) { return is_below(folder, k.key); });
            if (!range_min) {
                range_min.emplace(sorted);
            }
            return range_min->over(from, static_cast<std::size_t>(below_end - sorted.begin()));
        };
        // One entry's download would land on another entry's file, or on a folder another entry needs.
        const std::string_view key = sorted[g].key;
        const std::size_t slash = key.rfind('/');
        const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
        std::string temporary(key.substr(0, name_at));
        temporary += paths::temporary_name(key.substr(name_at));
        const auto taken =
            std::lower_bound(sorted.begin(), sorted.end(), temporary,
                             [](const Keyed& k, const std::string& t) { return key_less(k.key, t); });
        if (taken != sorted.end() && taken->key == temporary) {
            const std::size_t met = std::max<std::size_t>(listed, taken->index);
            if (!first || met < first->at) {
                first = Found{met, fmt::format("path `{}` is the temporary name of `{}`",
                                               files[taken->index].path, files[listed].path)};
            }
        }
        auto after = taken;
        while (after != sorted.end() && after->key == temporary) {
            ++after;
        }
        if (const auto inside = first_below(temporary, static_cast<std::size_t>(after - sorted.begin()))) {
            const std::size_t met = std::max<std::size_t>(listed, *inside);
            if (!first || met < first->at) {
                first = Found{met, fmt::format("path `{}` needs the temporary name of `{}` as a folder",
                                               files[*inside].path, files[listed].path)};
            }
        }
        if (const auto below = first_below(key, end)) {
            const std::size_t met = std::max<std::size_t>(listed, *below);
            if (!first || met < first->at) {
                first = Found{met, fmt::format("path `{}` is both a file and a folder", files[listed].path)};
            }
        }
        g = end;
    }
    if (first) {
        return std::unexpected(json::Error{std::move(first->description), 0, 0, path_offset(first->at)});
    }
    return {};
}

} // namespace app_lib::manifest
