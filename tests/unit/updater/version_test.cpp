/*
 * Tests that parse_version keeps only pieces made wholly of digits that fit in 32 bits, after
 * stripping leading lowercase "v"s, and that is_newer compares those pieces as numbers.
 */
#include "updater/version.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using app_lib::updater::is_newer;
using app_lib::updater::parse_version;
using Parts = std::vector<std::uint32_t>;

TEST(ParseVersion, KeepsOnlyPlainNumberPieces) {
    struct Case {
        std::string text;
        Parts parts;
    };
    // "V1.4.0" keeps {4, 0} because only lowercase "v" is stripped. "4294967296" is dropped
    // because it exceeds 32 bits, and "1.3.4-beta" loses its last piece.
    const Case cases[] = {
        {"1.3.4", {1, 3, 4}},
        {"v1.3.4", {1, 3, 4}},
        {"vvv2", {2}},
        {"V1.4.0", {4, 0}},
        {"1.x.5", {1, 5}},
        {"1.3.4-beta", {1, 3}},
        {"1..5", {1, 5}},
        {"1.3.", {1, 3}},
        {"007.+8", {7, 8}},
        {"+.1", {1}},
        {"++1.2", {2}},
        {"-1.2", {2}},
        {" 1.2", {2}},
        {"4294967295.4294967296", {4294967295U}},
        {"4294967296.0.0", {0, 0}},
        {"", {}},
        {"beta", {}},
        {"v", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.parts) << c.text;
    }
}

TEST(IsNewer, ComparesAgainstTheRunningVersion) {
    for (const char* newer :
         {"1.3.5", "v1.3.5", "1.4", "v1.4", "2", "v2", "1.3.4.1", "1.4.0-rc1", "V1.4.0", "1..5"}) {
        EXPECT_TRUE(is_newer(newer, "1.3.4")) << newer;
    }
    for (const char* not_newer : {"1.3.4", "v1.3.4", "1.3.4.0", "1.3", "1.3.4-beta", "1.3.5-rc1",
                                  "4294967296.0.0", "", "beta", "0.9.9", "1.2.99"}) {
        EXPECT_FALSE(is_newer(not_newer, "1.3.4")) << not_newer;
    }
    // Pieces are compared as numbers, not text.
    EXPECT_TRUE(is_newer("1.10.0", "1.9.0"));
    EXPECT_TRUE(is_newer("4294967295", "4294967294"));
}

} // namespace
