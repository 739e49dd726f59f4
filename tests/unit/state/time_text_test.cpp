/*
 * Checks rfc3339_utc, which prints a nanosecond time point as UTC text ending in +00:00, and
 * checks that now_rfc3339 gives the same suffix.
 */
#include "state/state.hpp"

#include <gtest/gtest.h>

namespace {

using namespace app_lib;
using namespace std::chrono;

// The fraction uses the fewest groups of three digits that hold it exactly: 123 ms gives .123, 100
// µs needs six digits as .000100, 5 ns needs nine, 500 ms stays .500 rather than .5, and whole
// seconds print none.
TEST(InstalledAt, Rfc3339WithTheShortestExactFraction) {
    const sys_days day = 2025y / March / 1;
    const auto at = [&](nanoseconds since_midnight) { return sys_time<nanoseconds>(day) + since_midnight; };
    const nanoseconds base = 8h + 15min + 2s;
    const struct {
        nanoseconds extra;
        const char* expected;
    } cases[] = {
        {0ns, "2025-03-01T08:15:02+00:00"},           {123ms, "2025-03-01T08:15:02.123+00:00"},
        {1ms, "2025-03-01T08:15:02.001+00:00"},       {123456us, "2025-03-01T08:15:02.123456+00:00"},
        {100us, "2025-03-01T08:15:02.000100+00:00"},  {123456789ns, "2025-03-01T08:15:02.123456789+00:00"},
        {5ns, "2025-03-01T08:15:02.000000005+00:00"}, {500000000ns, "2025-03-01T08:15:02.500+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(state::rfc3339_utc(at(base + c.extra)), c.expected);
    }
    EXPECT_EQ(state::rfc3339_utc(sys_time<nanoseconds>(sys_days(1970y / January / 1))),
              "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(state::rfc3339_utc(sys_time<nanoseconds>(sys_days(2024y / February / 29)) + 23h + 59min + 59s),
              "2024-02-29T23:59:59+00:00");
    EXPECT_TRUE(state::now_rfc3339().ends_with("+00:00"));
}

} // namespace
