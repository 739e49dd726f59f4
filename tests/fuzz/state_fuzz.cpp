// state.json: any bytes give a record (damage reads as the default one), and a record written to its
// file text reads back unchanged.

#include "fuzz_check.hpp"
#include "state/state.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace app_lib;
    const state::LocalState record = state::from_file_bytes(ql_fuzz::text_of(data, size));
    ql_fuzz::check(state::from_file_bytes(state::to_file_text(record)) == record,
                   "a written record reads back unchanged");
    return 0;
}
