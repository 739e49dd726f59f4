#pragma once

// The page's events: one type per event, carrying its name and its payload's fields, and one emit
// function that writes the payload. The bytes of each payload (key order, compact form, number forms)
// are what the page reads; they are written in events.cpp only.
//
//   bridge::emit(emitter, bridge::events::FileCompleted{"Maps/Town.pak", 2, 7});

#include "platform/bridge/bridge.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace app_lib::bridge {

namespace events {

// One manifest entry checked: `done` rises by one per event up to `total`.
struct VerifyProgress {
    static constexpr std::string_view NAME = "verify-progress";
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

struct DownloadProgress {
    static constexpr std::string_view NAME = "download-progress";
    std::uint64_t total_bytes = 0;
    std::uint64_t completed_bytes = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::string current_file;
    std::uint64_t speed_bps = 0;
};

struct FileCompleted {
    static constexpr std::string_view NAME = "file-completed";
    std::string path;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
};

struct DownloadComplete {
    static constexpr std::string_view NAME = "download-complete";
};

// A failed run, as the error's code name, its text and its data (null or an object).
struct DownloadError {
    static constexpr std::string_view NAME = "download-error";
    std::string code;
    std::string message;
    nlohmann::json data;
};

struct GameStarted {
    static constexpr std::string_view NAME = "game-started";
};

// The game's exit code; none when it was ended by a signal or its end could not be read.
struct GameExited {
    static constexpr std::string_view NAME = "game-exited";
    std::optional<int> code;
};

} // namespace events

using Event =
    std::variant<events::VerifyProgress, events::DownloadProgress, events::FileCompleted,
                 events::DownloadComplete, events::DownloadError, events::GameStarted, events::GameExited>;

[[nodiscard]] std::string_view event_name(const Event& event);
// Compact JSON text; texts that are not UTF-8 are written with U+FFFD.
[[nodiscard]] std::string event_payload(const Event& event);

// The one way modules send an event to the page.
void emit(Emitter& emitter, const Event& event);

} // namespace app_lib::bridge
