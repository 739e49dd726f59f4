#pragma once

// The logging facility: one process-wide logger with targets ("app_lib::download"), three levels and
// two outputs (standard output and the rotating launcher.log). Before `attach`, records are dropped.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace app_lib::log {

enum class Level { Error, Warn, Info };

void write(Level level, std::string_view target, std::string_view message);

template <class... A> void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    write(Level::Info, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A> void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    write(Level::Warn, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A> void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    write(Level::Error, target, fmt::format(f, std::forward<A>(args)...));
}

// The log folder: "<data home>/<app identifier>/logs"; absent when no home folder can be found.
std::optional<std::filesystem::path> log_folder(std::string_view app_identifier);

// Attaches standard output and launcher.log in `folder` (created with its parents). Answers the
// failure's text when the folder or the file cannot be made.
std::expected<void, std::string> attach(const std::filesystem::path& folder);
// Standard output only (the headless runner).
void attach_stdout_only();

// Records every line written while alive, as "[target][LEVEL] message" (no time stamp), in order.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<std::string> lines() const;
    bool contains(std::string_view needle) const;
};

} // namespace app_lib::log
