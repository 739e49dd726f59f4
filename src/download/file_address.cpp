/*
 * Builds a file's download address by percent-escaping its manifest path, and names the temporary
 * file beside a target.
 */
#include "download/file_address.hpp"

#include "app_config.hpp"
#include "paths/temporary_name.hpp"

namespace app_lib::download {

namespace {

bool needs_encoding(unsigned char c) {
    return c < 0x20 || c == ' ' || c == '#' || c == '%' || c == '+' || c == '?' || c >= 0x7F;
}

} // namespace

std::string encode_manifest_path(std::string_view manifest_path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(manifest_path.size());
    for (char ch : manifest_path) {
        auto c = static_cast<unsigned char>(ch);
        // Only control bytes, space, '#', '%', '+', '?' and bytes from 0x7F are escaped; '/'
        // stays, so segments survive: "My Map#1" becomes "My%20Map%231".
        if (needs_encoding(c)) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string file_url(std::string_view base_url, std::string_view manifest_path) {
    std::string url(base_url);
    url += '/';
    url += config::TARGET_OS;
    url += "/data/";
    url += encode_manifest_path(manifest_path);
    return url;
}

std::filesystem::path temporary_path(const std::filesystem::path& target) {
    // Only the file name changes, so the temporary file sits in the target's folder.
    return target.parent_path() / paths::temporary_name(target.filename().string());
}

} // namespace app_lib::download
