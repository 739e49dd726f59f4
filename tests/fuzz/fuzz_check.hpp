#pragma once

// A broken property stops the fuzzer with a message; libFuzzer keeps the input that did it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ql_fuzz {

inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

inline std::string_view text_of(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace ql_fuzz
