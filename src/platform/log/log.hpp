#pragma once

// The logging facility: one process-wide logger with targets ("app_lib::download"), levels and two
// outputs (standard output and the rotating launcher.log). Before `attach`, records are dropped.
// Lines read "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC; debug and trace are never written.
// A message's control characters and line separators show escaped ("\n", "\u{1b}"): a record is one line.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::log {

// Ordered from most to least severe; everything after Info is dropped.
enum class Level { Error, Warn, Info, Debug, Trace };

// A write that would take a non-empty launcher.log past this size moves the file aside first.
inline constexpr std::uint64_t MAX_FILE_SIZE = 2'000'000;
inline constexpr std::string_view FILE_NAME = "launcher.log";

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
template <class... A> void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    write(Level::Debug, target, fmt::format(f, std::forward<A>(args)...));
}

// The log folder: "<data home>/<app identifier>/logs"; absent when no home folder can be found.
// The data home is XDG_DATA_HOME when absolute, else "<home>/.local/share"; the home is HOME when set and
// not empty, else the account entry's home folder.
std::optional<std::filesystem::path> log_folder(std::string_view app_identifier);
// The same with the account-entry lookup supplied (tests).
std::optional<std::filesystem::path>
log_folder(std::string_view app_identifier,
           const std::function<std::optional<std::filesystem::path>()>& account_home);
// The home folder of the process's account entry (getpwuid_r); absent when there is none.
std::optional<std::filesystem::path> account_home();

// Attaches standard output and launcher.log in `folder` (created with its parents), replacing any
// outputs attached before. Answers the failure's text when the folder or the file cannot be made.
std::expected<void, std::string> attach(const std::filesystem::path& folder);
// Standard output only (the headless runner).
void attach_stdout_only();
// Drops every output: records are discarded again (tests).
void detach();

using Clock = std::function<std::chrono::system_clock::time_point()>;

// While alive, line prefixes and rotated file names take their time from `now` (tests).
class ClockOverride {
  public:
    explicit ClockOverride(Clock now);
    ~ClockOverride();
    ClockOverride(const ClockOverride&) = delete;
    ClockOverride& operator=(const ClockOverride&) = delete;
};

// Records every line written while alive, as "[target][LEVEL] message" (no time stamp), in order,
// whether or not outputs are attached.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<std::string> lines() const;
    bool contains(std::string_view needle) const;

  private:
    std::vector<std::string> m_lines;
};

} // namespace app_lib::log
