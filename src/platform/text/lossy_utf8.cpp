/*
 * Copies each valid sequence unchanged and replaces each maximal ill-formed subpart, as measured
 * by ill_formed_length, with one U+FFFD.
 */
#include "platform/text/lossy_utf8.hpp"

#include "platform/text/utf8.hpp"

namespace app_lib::text {

std::string to_lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (auto cp = decode_code_point(bytes, i)) {
            text.append(bytes.substr(i, cp->length));
            i += cp->length;
        } else {
            text += "\xEF\xBF\xBD";
            i += ill_formed_length(bytes, i);
        }
    }
    return text;
}

} // namespace app_lib::text
