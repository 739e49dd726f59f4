/*
 * One process-wide logger. `write` drops debug and trace, escapes control characters, and then,
 * under the facility mutex, copies the line to every live Capture and hands one spdlog message to
 * each installed sink. `attach`, `attach_stdout_only` and `detach` each replace the whole sink
 * list, giving every sink its own line formatter. Time comes from `now`, which a ClockOverride can
 * redirect under a separate mutex; the file sink also uses it to name rotated files. `log_folder`
 * resolves the folder from HOME, XDG_DATA_HOME or the account entry.
 */
#include "platform/log/log.hpp"

#include "platform/log/keep_all_file_sink.hpp"
#include "platform/text/debug_quoted.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/types.h>
#include <unistd.h>

namespace app_lib::log {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

std::string_view level_text(Level level) {
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    // This is reached only for a value outside the enumerators.
    return "INFO";
}

spdlog::level::level_enum spdlog_level(Level level) {
    switch (level) {
    case Level::Error:
        return spdlog::level::err;
    case Level::Warn:
        return spdlog::level::warn;
    case Level::Info:
        return spdlog::level::info;
    case Level::Debug:
        return spdlog::level::debug;
    case Level::Trace:
        return spdlog::level::trace;
    }
    return spdlog::level::info;
}

// The spdlog levels with no counterpart here (info, critical, off) all show as INFO.
std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::err:
        return level_text(Level::Error);
    case spdlog::level::warn:
        return level_text(Level::Warn);
    case spdlog::level::debug:
        return level_text(Level::Debug);
    case spdlog::level::trace:
        return level_text(Level::Trace);
    default:
        return level_text(Level::Info);
    }
}

// spdlog's own level names are lower case ("warning"); the log shows "WARN".
class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view text = level_text(msg.level);
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Time stamps are in UTC, each line ends with "\n", and "%*" is filled in by LevelFlag.
// set_formatter takes ownership, so each sink needs a fresh formatter.
std::unique_ptr<spdlog::formatter> line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

struct Facility {
    // One record at a time through every output, so all outputs see the same order.
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks;
    // These are pointers to the lines of each live Capture. They are added and removed only under
    // `mutex`.
    std::vector<std::vector<std::string>*> captures;
    // Apart from `mutex`: the file sink reads the clock while a record holds that.
    std::mutex clock_mutex;
    // std::mutex is not recursive, so reading the clock under `mutex` again from the same thread
    // would deadlock.
    Clock clock_override;
};

// Never destroyed: threads may still log while the process exits.
Facility& facility() {
    static auto* instance = new Facility;
    return *instance;
}

TimePoint now() {
    auto& f = facility();
    std::lock_guard lock(f.clock_mutex);
    return f.clock_override ? f.clock_override() : std::chrono::system_clock::now();
}

// Formatters are built before the lock is taken. The assignment replaces every earlier output, so
// a second attach leaves no trace of the first.
void install(std::vector<spdlog::sink_ptr> sinks) {
    for (auto& sink : sinks) {
        sink->set_formatter(line_formatter());
    }
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.sinks = std::move(sinks);
}

spdlog::sink_ptr stdout_sink() {
    return std::make_shared<spdlog::sinks::stdout_sink_mt>();
}

} // namespace

void write(Level level, std::string_view target, std::string_view message) {
    // Level is ordered from Error to Trace, so this drops Debug and Trace, even for captures.
    if (level > Level::Info) {
        return;
    }
    auto& f = facility();
    try {
        // Messages carry versions, paths and errors from outside: none of them may break or forge a line.
        const std::string shown = text::escape_controls(message);
        // The message is escaped before the lock is taken, so other threads do not wait on it.
        std::lock_guard lock(f.mutex);
        for (auto* lines : f.captures) {
            lines->push_back(fmt::format("[{}][{}] {}", target, level_text(level), shown));
        }
        // Captures still receive the line when no output is attached.
        if (f.sinks.empty()) {
            return;
        }
        // One message, with one time stamp, goes to every sink. now() takes `clock_mutex` while
        // `mutex` is held, always in that order.
        const spdlog::details::log_msg msg(now(), spdlog::source_loc{}, target, spdlog_level(level), shown);
        for (auto& sink : f.sinks) {
            sink->log(msg);
        }
    } catch (...) {
        // Logging never takes its caller down; at worst the line is lost.
    }
}

std::optional<fs::path> account_home() {
    // sysconf answers -1 when it has no fixed size, and 512 is used instead. A buffer that is too
    // small makes getpwuid_r fail, which also answers nullopt.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 0) {
        size = 512;
    }
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        entry.pw_dir == nullptr || *entry.pw_dir == '\0') {
        return std::nullopt;
    }
    return fs::path(entry.pw_dir);
}

std::optional<fs::path> log_folder(std::string_view app_identifier,
                                   const std::function<std::optional<fs::path>()>& account_home_lookup) {
    std::optional<fs::path> home;
    // An empty HOME counts as unset.
    if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') {
        home = fs::path(value);
    } else {
        home = account_home_lookup();
    }
    if (!home) {
        return std::nullopt;
    }
    fs::path data_home;
    // A relative XDG_DATA_HOME is ignored, as the XDG convention requires. With HOME=/home/u and
    // no XDG_DATA_HOME, the result is /home/u/.local/share/<identifier>/logs.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        data_home = xdg;
    } else {
        data_home = *home / ".local/share";
    }
    return data_home / app_identifier / "logs";
}

std::optional<fs::path> log_folder(std::string_view app_identifier) {
    return log_folder(app_identifier, account_home);
}

std::expected<void, std::string> attach(const fs::path& folder) {
    // The file is opened before anything is installed, so on failure the earlier outputs stay in
    // place. Passing `now` makes rotated names follow any ClockOverride.
    auto file = KeepAllFileSink::open(folder, MAX_FILE_SIZE, now);
    if (!file) {
        return std::unexpected(std::move(file.error()));
    }
    install({stdout_sink(), std::move(*file)});
    return {};
}

void attach_stdout_only() {
    install({stdout_sink()});
}

void detach() {
    install({});
}

ClockOverride::ClockOverride(Clock clock) {
    auto& f = facility();
    std::lock_guard lock(f.clock_mutex);
    f.clock_override = std::move(clock);
}

ClockOverride::~ClockOverride() {
    auto& f = facility();
    std::lock_guard lock(f.clock_mutex);
    f.clock_override = nullptr;
}

Capture::Capture() {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    // Copying is deleted and no move is declared, so the registered address stays that of this
    // object until the destructor removes it.
    f.captures.push_back(&m_lines);
}

Capture::~Capture() {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    std::erase(f.captures, &m_lines);
}

// The copy is made under the same lock `write` appends under, so it never sees a half-added line.
std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(facility().mutex);
    return m_lines;
}

bool Capture::contains(std::string_view needle) const {
    std::lock_guard lock(facility().mutex);
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&](const std::string& line) { return line.find(needle) != std::string::npos; });
}

} // namespace app_lib::log
