#pragma once

// A game file is downloaded beside it under its temporary name: the part of its name after the last
// '.' replaced by "dl.tmp", or ".dl.tmp" appended when the name has no '.' or only a leading one
// (Town.pak: Town.dl.tmp; run: run.dl.tmp; .config: .config.dl.tmp; a.tar.gz: a.tar.dl.tmp).

#include <cstddef>
#include <string>
#include <string_view>

namespace app_lib::paths {

std::string temporary_name(std::string_view name);
// Its length, without making it.
std::size_t temporary_name_size(std::string_view name);

} // namespace app_lib::paths
