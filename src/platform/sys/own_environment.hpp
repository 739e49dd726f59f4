#pragma once

// Variables the launcher puts into its own environment for the toolkit it runs on. They are the
// launcher's business only: the programs it starts get the environment the user gave it.

#include <string>
#include <string_view>
#include <vector>

namespace app_lib::sys {

// Sets NAME=VALUE in this process unless NAME is already set (a user's own value wins), and then
// counts NAME among the launcher's own variables. Call before threads that read the environment start.
void set_own_default(std::string_view name, std::string_view value);

// The names set by set_own_default, in the order they were set.
std::vector<std::string> own_variables();

} // namespace app_lib::sys
