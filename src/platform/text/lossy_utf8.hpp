#pragma once

#include <string>
#include <string_view>

namespace app_lib::text {

// Decodes bytes as UTF-8, replacing each ill-formed subsequence with U+FFFD, so the result is
// always valid UTF-8 (file names and server texts are bytes; messages and the page need text).
[[nodiscard]] std::string to_lossy_utf8(std::string_view bytes);

} // namespace app_lib::text
