// settings.json: whatever the reader accepts, the writer writes back in a form that reads the same
// (a volume that is not finite is written as null).

#include "fuzz_check.hpp"
#include "settings/settings.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace app_lib;
    auto settings = settings::parse_settings(ql_fuzz::text_of(data, size));
    if (!settings) {
        ql_fuzz::check(!settings.error().text().empty(), "a settings fault has a text");
        return 0;
    }
    auto again = settings::parse_settings(settings::serialize(*settings));
    ql_fuzz::check(again.has_value(), "written settings read back");
    settings::Settings expected = *settings;
    if (expected.sound_volume && !std::isfinite(*expected.sound_volume)) {
        expected.sound_volume.reset();
    }
    ql_fuzz::check(*again == expected, "written settings read back unchanged");
    return 0;
}
