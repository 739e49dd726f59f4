// Placeholder until the rotating file sink lands: standard output only.
#include "platform/log/log.hpp"

#include <cstdio>

namespace app_lib::log {

void write(Level level, std::string_view target, std::string_view message) {
    const char* name = level == Level::Error ? "ERROR" : level == Level::Warn ? "WARN" : "INFO";
    std::fprintf(stdout, "[%.*s][%s] %.*s\n", static_cast<int>(target.size()), target.data(), name,
                 static_cast<int>(message.size()), message.data());
}

std::optional<std::filesystem::path> log_folder(std::string_view) { return std::nullopt; }
std::expected<void, std::string> attach(const std::filesystem::path&) { return {}; }
void attach_stdout_only() {}
Capture::Capture() = default;
Capture::~Capture() = default;
std::vector<std::string> Capture::lines() const { return {}; }
bool Capture::contains(std::string_view) const { return false; }

} // namespace app_lib::log
