#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::download {

// The paths the release lists, as the download was given them: what may never be removed from the way
// of a file. Keys are the pieces a path keeps, joined by '/' (paths::plain_form). The index is built on
// the first question only, so a download that meets nothing in the way costs nothing more. Safe to ask
// from several threads at once.
class ListedPaths {
  public:
    ListedPaths() = default;
    explicit ListedPaths(std::vector<std::string> manifest_paths) : m_paths(std::move(manifest_paths)) {}

    // Whether the release lists a file with this key.
    bool lists(std::string_view key) const;
    // Whether it lists a file anywhere below the folder with this key.
    bool lists_below(std::string_view key) const;
    // The paths as given (for the clean-up after the download); nothing may be asked afterwards.
    std::vector<std::string> take() { return std::move(m_paths); }

  private:
    const std::vector<std::string>& keys() const;

    std::vector<std::string> m_paths;
    mutable std::once_flag m_indexed;
    mutable std::vector<std::string> m_keys; // sorted
};

} // namespace app_lib::download
