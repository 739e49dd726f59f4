#pragma once

#include <filesystem>
#include <string_view>

namespace app_lib::files {

// The manifest path as a path that always lies inside `base`: empty, ".", ".." pieces and pieces
// holding '\' or ':' are dropped, never resolved.
std::filesystem::path safe_join_under(const std::filesystem::path& base, std::string_view manifest_path);

} // namespace app_lib::files
