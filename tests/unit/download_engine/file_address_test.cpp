/*
 * Checks the download helpers through their visible outputs: how manifest paths become URL
 * segments and temporary file names, and how progress becomes a label, a speed and a JSON event
 * payload. Each table-driven test streams the failing input into the assertion message.
 */
#include <gtest/gtest.h>

#include "download/file_address.hpp"
#include "download/progress_reporter.hpp"

namespace {

using namespace app_lib::download;

// Only some characters are escaped: space, '#', '+', '?', '%', tab, DEL and each UTF-8 byte of 'é'
// become %XX with uppercase hex, while slashes, '&', '=' and the other listed punctuation pass
// through unchanged.
TEST(FileAddress, SegmentsArePercentEncoded) {
    const std::pair<const char*, const char*> cases[] = {
        {"Maps/Town Hall #2.pak", "Maps/Town%20Hall%20%232.pak"},
        {"Sons/été.ogg", "Sons/%C3%A9t%C3%A9.ogg"},
        {"a+b?.txt", "a%2Bb%3F.txt"},
        {"100%.txt", "100%25.txt"},
        {"a\tb", "a%09b"},
        {"a&b=c.txt", "a&b=c.txt"},
        {"x;:!$'()*,[]{}<>\\^|\"`@", "x;:!$'()*,[]{}<>\\^|\"`@"},
        {"/lead//double/trail/", "/lead//double/trail/"},
        {"del\x7f", "del%7F"},
    };
    for (const auto& [path, encoded] : cases) {
        EXPECT_EQ(encode_manifest_path(path), encoded) << path;
    }
    // file_url joins the base, the fixed "/linux/data/" prefix and the encoded path.
    EXPECT_EQ(file_url("https://h", "Maps/Town Hall #2.pak"), "https://h/linux/data/Maps/Town%20Hall%20%232.pak");
}

// A name whose only dot is leading, like ".config", counts as having no extension, so the suffix
// is appended instead.
TEST(FileAddress, TemporaryNameReplacesTheLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/g/Maps/Town.pak", "/g/Maps/Town.dl.tmp"},
        {"/g/run", "/g/run.dl.tmp"},
        {"/g/.config", "/g/.config.dl.tmp"},
        {"/g/a.tar.gz", "/g/a.tar.dl.tmp"},
        {"/g/trailing.", "/g/trailing.dl.tmp"},
    };
    for (const auto& [target, temporary] : cases) {
        EXPECT_EQ(temporary_path(target).string(), temporary) << target;
    }
}

TEST(Progress, CurrentFileNamesTheOldestAndCountsTheRest) {
    EXPECT_EQ(current_file_text({}), "");
    EXPECT_EQ(current_file_text({"Maps/Town.pak"}), "Maps/Town.pak");
    EXPECT_EQ(current_file_text({"Maps/Town.pak", "b", "c"}), "Maps/Town.pak (+2)");
}

// Speed is bytes gained times 1000 over elapsed milliseconds: 250,000 bytes in 100 ms gives
// 2,500,000 per second. It is 0 when the count falls and saturates at UINT64_MAX.
TEST(Progress, SpeedOverTheInterval) {
    struct Case {
        std::uint64_t previous, now, elapsed_ms, expected;
    };
    const Case cases[] = {
        {0, 250'000, 100, 2'500'000},
        {500, 500, 100, 0},
        {900, 100, 100, 0},             // a digest failure took bytes back
        {0, 1'000, 0, 1'000'000},       // 0 ms counts as 1
        {0, UINT64_MAX, 1000, UINT64_MAX}, // the product needs more than 64 bits
        {0, 1'000'000, 100, 10'000'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(speed_bps(c.previous, c.now, c.elapsed_ms), c.expected);
    }
}

TEST(Progress, PayloadKeysInOrder) {
    DownloadProgress p{10, 4, 1, 3, "a", 99};
    EXPECT_EQ(
        app_lib::bridge::event_payload(p),
        R"({"total_bytes":10,"completed_bytes":4,"files_done":1,"files_total":3,"current_file":"a","speed_bps":99})");
}

} // namespace
