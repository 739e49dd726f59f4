#pragma once

namespace app_lib::runtime {

// Bounds what glibc's malloc keeps. By default every thread that allocates under contention gets an
// arena of its own (up to eight per processor), and a 12-way download left ~25 MiB in them; blocks of
// 1 MiB and more are always mapped on their own, so freeing one gives its memory back.
// Call once at process start, before any thread exists.
void bound_malloc_arenas();

} // namespace app_lib::runtime
