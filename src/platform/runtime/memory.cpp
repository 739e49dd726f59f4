#include "platform/runtime/memory.hpp"

#include <malloc.h>

namespace app_lib::runtime {

namespace {
// Measured with bench/download/run.sh: 2 arenas keep release A's peak RSS low without slowing it down.
constexpr int MALLOC_ARENAS = 2;
} // namespace

void bound_malloc_arenas() {
    (void)::mallopt(M_ARENA_MAX, MALLOC_ARENAS);
}

} // namespace app_lib::runtime
