/*
 * Turns a download's shared counters into progress events, one per interval. Each pass samples
 * bytes and files done and the active paths from the run, and works out a speed from the byte
 * change since the previous pass. The pass that sees a cancel request or the finished flag still
 * emits before it stops, so the last state always reaches the page.
 */
#include "download/progress_reporter.hpp"

#include "platform/bridge/events.hpp"

namespace app_lib::download {

namespace {
// 128 bits so that delta times 1000 cannot overflow: a delta near 2^64 multiplied by 1000 needs
// about 74 bits.
__extension__ using Wide = unsigned __int128;
} // namespace

std::string current_file_text(const std::vector<std::string>& active) {
    if (active.empty()) {
        return "";
    }
    if (active.size() == 1) {
        return active.front();
    }
    return active.front() + " (+" + std::to_string(active.size() - 1) + ")";
}

std::uint64_t speed_bps(std::uint64_t previous_bytes, std::uint64_t bytes, std::uint64_t elapsed_ms) {
    const std::uint64_t delta = bytes > previous_bytes ? bytes - previous_bytes : 0;
    const std::uint64_t ms = elapsed_ms == 0 ? 1 : elapsed_ms;
    // Example: 5,000,000 more bytes over 250 ms gives 5,000,000 * 1000 / 250 = 20,000,000 bytes
    // per second.
    const Wide product = static_cast<Wide>(delta) * 1000U;
    return static_cast<std::uint64_t>(product / ms);
}

runtime::Task<void> progress_reporter(bridge::Emitter& emitter, std::shared_ptr<DownloadRun> run) {
    using Clock = std::chrono::steady_clock;
    std::uint64_t previous_bytes = 0;
    auto previous_instant = Clock::now();
    while (true) {
        co_await runtime::sleep_for(PROGRESS_INTERVAL);
        const std::uint64_t bytes = run->bytes_done.load();
        const std::uint64_t files = run->files_done.load();
        const std::string current = current_file_text(run->active_paths.snapshot());
        const auto now = Clock::now();
        const auto elapsed = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - previous_instant).count());
        // Bytes done is clamped to the total so the page never shows more done than the whole,
        // while the speed uses the unclamped count.
        DownloadProgress progress{
            run->total_bytes, std::min(bytes, run->total_bytes),        files, run->files_total,
            current,          speed_bps(previous_bytes, bytes, elapsed)};
        previous_bytes = bytes;
        previous_instant = now;
        bridge::emit(emitter, progress);
        if (run->cancel_requested->load() || run->finished.load()) {
            co_return;
        }
    }
}

} // namespace app_lib::download
