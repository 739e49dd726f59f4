#pragma once

#include "download/download_run.hpp"
#include "platform/bridge/events.hpp"
#include "platform/runtime/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace app_lib::download {

inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// "" for no file, the path for one, "{first} (+{others})" for more.
std::string current_file_text(const std::vector<std::string>& active);

// Bytes per second over an interval; 0 ms counts as 1, a shrinking count as no progress.
std::uint64_t speed_bps(std::uint64_t previous_bytes, std::uint64_t bytes, std::uint64_t elapsed_ms);

using DownloadProgress = bridge::events::DownloadProgress;

// Emits download-progress every 100 ms until the pass that finds `finished` or a cancel request.
runtime::Task<void> progress_reporter(bridge::Emitter& emitter, std::shared_ptr<DownloadRun> run);

} // namespace app_lib::download
