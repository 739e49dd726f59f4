#include "platform/runtime/memory.hpp"

#include <malloc.h>

namespace app_lib::runtime {

namespace {
// Measured with bench/download/run.sh: 2 arenas keep release A's peak RSS low without slowing it down.
constexpr int MALLOC_ARENAS = 2;
// Measured with bench/manifest/run.sh: a check of 440,000 entries peaked 40 MiB higher with glibc's
// sliding threshold, which moves up to 32 MiB after large blocks are freed and then keeps later large
// blocks (the lists of a long manifest) in the arenas, where freeing them returns nothing.
constexpr int MMAP_THRESHOLD = 1024 * 1024;
} // namespace

void bound_malloc_arenas() {
    (void)::mallopt(M_ARENA_MAX, MALLOC_ARENAS);
    (void)::mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
}

} // namespace app_lib::runtime
