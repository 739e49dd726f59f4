#include "download/listed_paths.hpp"

#include "paths/pieces.hpp"

#include <algorithm>

namespace app_lib::download {

const std::vector<std::string>& ListedPaths::keys() const {
    std::call_once(m_indexed, [this] {
        m_keys.reserve(m_paths.size());
        for (const auto& path : m_paths) {
            m_keys.push_back(paths::plain_form(path));
        }
        std::sort(m_keys.begin(), m_keys.end());
    });
    return m_keys;
}

bool ListedPaths::lists(std::string_view key) const {
    const auto& sorted = keys();
    return std::binary_search(sorted.begin(), sorted.end(), key, std::less<>());
}

bool ListedPaths::lists_below(std::string_view key) const {
    // Everything below "a/b" starts with "a/b/", and in byte order the first of them is the first key
    // not less than that prefix.
    std::string prefix(key);
    prefix.push_back('/');
    const auto& sorted = keys();
    const auto found = std::lower_bound(sorted.begin(), sorted.end(), prefix);
    return found != sorted.end() && found->starts_with(prefix);
}

} // namespace app_lib::download
