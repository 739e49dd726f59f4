#pragma once

namespace app_lib::runtime {

// Bounds glibc's per-thread malloc arenas. By default every thread that allocates under contention
// gets an arena of its own (up to eight per processor), and a 12-way download left ~25 MiB in them.
// Call once at process start, before any thread exists.
void bound_malloc_arenas();

} // namespace app_lib::runtime
