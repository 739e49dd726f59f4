// version.txt: any bytes give valid UTF-8 without white space at either end, and reading the answer
// again changes nothing.

#include "fuzz_check.hpp"
#include "manifest/manifest.hpp"
#include "platform/text/utf8.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace app_lib;
    const std::string version = manifest::version_from_body(ql_fuzz::text_of(data, size));
    ql_fuzz::check(text::is_valid_utf8(version), "the version is valid UTF-8");
    ql_fuzz::check(text::trim_white_space(version) == version, "the version has no white space at its ends");
    ql_fuzz::check(manifest::version_from_body(version) == version, "reading a version again keeps it");
    return 0;
}
