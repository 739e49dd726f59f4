#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace app_lib::updater {

// The numeric pieces of a version text: leading lower-case 'v's are dropped, the rest is split at
// '.', and every piece that is not a plain unsigned 32-bit decimal ("+7" and "007" are) is skipped.
std::vector<std::uint32_t> parse_version(std::string_view text);

// True when `candidate` names a later release than `current`; a piece one side lacks counts as 0.
bool is_newer(std::string_view candidate, std::string_view current);

} // namespace app_lib::updater
