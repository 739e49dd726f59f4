#pragma once

#include "platform/shell/assets.hpp"

#include <span>

namespace app_lib::lib {

// The page's files, compressed at build time by tools/embed-assets (generated source).
std::span<const shell::AssetEntry> page_assets();

} // namespace app_lib::lib
