/*
 * Formats an instant as RFC 3339 UTC text with the shortest exact fraction.
 */
#include "state/state.hpp"

#include <fmt/format.h>

namespace app_lib::state {

std::string rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> when) {
    using namespace std::chrono;
    // floor, not truncation: for an instant 1 ns before 1970, the day is 1969-12-31 and the time
    // is 23:59:59.999999999.
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> clock{when - day};
    const auto nanos = static_cast<std::uint32_t>(clock.subseconds().count());
    std::string fraction;
    if (nanos == 0) {
        fraction = "";
    } else if (nanos % 1'000'000 == 0) {
        fraction = fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        fraction = fmt::format(".{:06}", nanos / 1'000);
    } else {
        fraction = fmt::format(".{:09}", nanos);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count(), fraction);
}

std::string now_rfc3339() {
    return rfc3339_utc(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

} // namespace app_lib::state
