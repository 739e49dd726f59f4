#pragma once

#include "platform/log/log.hpp"

namespace ql_test {

// Whether log::Capture records lines in this build; line checks are skipped while it does not.
inline bool log_capture_works() {
    app_lib::log::Capture probe;
    app_lib::log::info("probe", "capture probe");
    return probe.contains("capture probe");
}

} // namespace ql_test
