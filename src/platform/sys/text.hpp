#pragma once

#include <string>
#include <string_view>

namespace app_lib::sys {

// ASCII letters lower-cased, every other byte kept: how hexadecimal digests are compared.
std::string lower_ascii(std::string_view text);

} // namespace app_lib::sys
