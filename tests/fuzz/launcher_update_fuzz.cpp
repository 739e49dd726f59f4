// The launcher update document: an accepted document reads back unchanged from the form the command
// answers with (and the page hands back as `info`); a refused one is a JSON error.

#include "errors/launcher_error.hpp"
#include "fuzz_check.hpp"
#include "updater/launcher_update.hpp"
#include "updater/version.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace app_lib;
    auto update = updater::parse_launcher_update(ql_fuzz::text_of(data, size));
    if (!update) {
        ql_fuzz::check(update.error().code == ErrorCode::Json, "a document fault is a JSON error");
        return 0;
    }
    auto again = updater::parse_launcher_update(updater::to_json(*update).dump());
    ql_fuzz::check(again.has_value() && *again == *update, "the answered form reads back unchanged");
    (void)updater::parse_version(update->version);
    return 0;
}
