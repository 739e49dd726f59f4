#pragma once

#include "platform/runtime/runtime.hpp"

#include <cstddef>
#include <exception>
#include <functional>

namespace app_lib::runtime {

// Runs work(0) … work(count - 1) on the awaiting task's executor, at most `limit` at once: the first
// `limit` start together, each further one, in index order, as soon as a running one ends. Returns when
// all have ended. Only the running ones exist at any time, so a list of any length costs `limit` tasks.
// An exception that ends one goes to `failed` with its index (from any worker thread); the others go on.
// Should `failed` itself throw, the rest of the work still runs, and run_bounded then throws the first
// such exception.
Task<void> run_bounded(std::size_t count, std::size_t limit, std::function<Task<void>(std::size_t)> work,
                       std::function<void(std::size_t, std::exception_ptr)> failed);

} // namespace app_lib::runtime
