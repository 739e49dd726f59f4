/*
 * Copies the text and lower-cases only the bytes A to Z, so UTF-8 multi-byte sequences pass
 * unchanged.
 */
#include "platform/text/ascii.hpp"

namespace app_lib::text {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace app_lib::text
