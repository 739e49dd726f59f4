#include "platform/json/lossy_utf8.hpp"

#include <nlohmann/json.hpp>

namespace app_lib::json {

std::string to_lossy_utf8(std::string_view bytes) {
    // The serializer's "replace" handler substitutes U+FFFD for each ill-formed subsequence; reading
    // the quoted form back gives the repaired text.
    const auto quoted =
        nlohmann::json(std::string(bytes)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

} // namespace app_lib::json
