/*
 * Runs two coroutines that hand lambdas owning heap memory to runtime::blocking, and checks over
 * many rounds that the lambdas arrive intact and that their result or side effect comes back.
 */
#include "platform/runtime/runtime.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace app_lib;

// Functions that own heap memory must cross to the blocking pool and back intact (the GCC 12 rule of
// platform/runtime/runtime.hpp).
runtime::Task<std::size_t> measure(std::filesystem::path path, std::vector<std::string> names) {
    auto fn = [path = std::move(path), names = std::move(names)] {
        // 40 path bytes plus 64 name bytes plus 3 names gives the 107 that the test expects.
        return path.native().size() + names.size();
    };
    co_return co_await runtime::blocking(std::move(fn));
}

runtime::Task<std::string> touch(std::string text) {
    std::string seen;
    // seen lives in the coroutine frame, which stays suspended until blocking ends, so the
    // captured reference stays valid.
    auto fn = [&seen, text = std::move(text)] { seen = text + "!"; };
    co_await runtime::blocking(std::move(fn));
    co_return seen;
}

TEST(Blocking, CarriesOwningFunctionsAndTheirResults) {
    for (int i = 0; i < 200; ++i) {
        const std::string long_name(64, 'n');
        EXPECT_EQ(runtime::block_on(measure("/a/path/long/enough/to/live/on/the/heap/" + long_name,
                                            std::vector<std::string>(3, long_name))),
                  40U + 64U + 3U);
        EXPECT_EQ(runtime::block_on(touch(long_name)), long_name + "!");
    }
}

} // namespace
