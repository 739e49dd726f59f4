#pragma once

#include <atomic>
#include <memory>

namespace app_lib::runtime {

// One atomic boolean in a shared heap cell: a background task keeps its own reference. Used as the
// cancel request of long work and for the process-wide flags.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag make_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

// A cancel request that long work polls between pieces; an empty token is never set.
using CancelToken = SharedFlag;

inline bool cancel_requested(const CancelToken& token) {
    return token && token->load();
}

} // namespace app_lib::runtime
