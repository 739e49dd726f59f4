// Built twice by the test suite: as it stands it must compile; with QL_DROP_RESULT it must not, because
// a Result that nobody reads is a lost failure.

#include "errors/launcher_error.hpp"

namespace {

app_lib::Result<int> parse_count() {
    return 3;
}

} // namespace

int read_count() {
#ifdef QL_DROP_RESULT
    parse_count();
#endif
    auto count = parse_count();
    return count ? *count : 0;
}
