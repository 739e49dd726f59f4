#pragma once

// launcher.log with "keep all" rotation: a full file is renamed to a time-stamped name and never
// deleted. base_sink holds the lock, so the size test, the rotation and the append of one record happen
// with no other record between them.

#include "platform/log/log.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <string_view>

namespace app_lib::log {

class KeepAllFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Opens `folder`/launcher.log for appending (creating it) and moves it aside first when it already
    // holds `max_size` bytes or more. `now` names rotated files.
    static std::expected<std::shared_ptr<KeepAllFileSink>, std::string>
    open(const std::filesystem::path& folder, std::uint64_t max_size, Clock now);

    KeepAllFileSink(std::filesystem::path folder, std::uint64_t max_size, Clock now);
    ~KeepAllFileSink() override;
    KeepAllFileSink(const KeepAllFileSink&) = delete;
    KeepAllFileSink& operator=(const KeepAllFileSink&) = delete;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

  private:
    std::expected<void, std::string> open_file();
    void close_file();
    // Moves launcher.log aside and opens a new one; answers why the new one cannot be opened.
    std::expected<void, std::string> rotate();
    void append(std::string_view line);

    std::filesystem::path m_folder;
    std::filesystem::path m_path;
    std::uint64_t m_max_size;
    Clock m_now;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

} // namespace app_lib::log
