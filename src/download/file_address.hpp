#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib::download {

// Percent-encodes each '/'-separated segment with the path-segment set; empty segments stay.
std::string encode_manifest_path(std::string_view manifest_path);

// "{base}/{os}/data/{encoded path}".
std::string file_url(std::string_view base_url, std::string_view manifest_path);

// The target with its last extension replaced by "dl.tmp" (".dl.tmp" appended when there is none).
std::filesystem::path temporary_path(const std::filesystem::path& target);

} // namespace app_lib::download
