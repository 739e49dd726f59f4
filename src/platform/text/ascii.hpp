#pragma once

#include <string>
#include <string_view>

namespace app_lib::text {

// ASCII letters lower-cased, every other byte kept, whatever the process locale: how hexadecimal
// digests, theme colours and words inside error texts are compared.
[[nodiscard]] std::string lower_ascii(std::string_view text);

} // namespace app_lib::text
