/*
 * Builds the launcher error variants that carry several fields and renders any error for the page:
 * a code name indexed by the enum's value, a human message, a data object of the variant's fields,
 * and the rejection object that combines all three. It also turns system error numbers and
 * standard error codes into IO errors that keep the number in os_error.
 */
#include "errors/launcher_error.hpp"

#include <array>
#include <cstring>
#include <fmt/format.h>

namespace app_lib {

LauncherError LauncherError::network_status(std::uint16_t status, std::string url) {
    LauncherError e{ErrorCode::NetworkStatus};
    e.status = status;
    e.url = std::move(url);
    return e;
}

LauncherError LauncherError::hash_mismatch(std::string path, std::string expected, std::string got) {
    LauncherError e{ErrorCode::HashMismatch};
    e.text = std::move(path);
    e.expected = std::move(expected);
    e.got = std::move(got);
    return e;
}

LauncherError LauncherError::download_failures(std::uint64_t count, std::string first_failure) {
    LauncherError e{ErrorCode::DownloadFailures};
    e.count = count;
    e.first = std::move(first_failure);
    return e;
}

LauncherError LauncherError::files_locked(std::uint64_t count, std::string first_failure) {
    LauncherError e{ErrorCode::FilesLocked};
    e.count = count;
    e.first = std::move(first_failure);
    return e;
}

namespace errors {

namespace {
// Indexed by the ErrorCode value, so this order must match the enum's: 19 names for 19 codes.
constexpr std::array<std::string_view, 19> CODE_NAMES = {
    "NETWORK_TIMEOUT",    "NETWORK_CONNECT",      "NETWORK_TLS",       "NETWORK_STATUS",
    "NETWORK_OTHER",      "IO",                   "JSON",              "HASH_MISMATCH",
    "CANCELLED",          "GAME_NOT_FOUND",       "GAME_ALREADY_RUNNING", "DOWNLOAD_IN_PROGRESS",
    "DOWNLOAD_FAILURES",  "ACCESS_DENIED",        "GAME_FILES_IN_USE", "FILES_LOCKED",
    "INSTALL_NOT_WRITABLE", "LAUNCHER_UPDATE_MANUAL", "OTHER",
};
} // namespace

// at() throws std::out_of_range for a value past the last code instead of reading outside the
// array.
std::string_view code_name(ErrorCode code) { return CODE_NAMES.at(static_cast<std::size_t>(code)); }

std::string describe_error(const LauncherError& e) {
    // The switch covers every code, so the return after it is reached only for a value outside the
    // enum.
    switch (e.code) {
    case ErrorCode::NetworkTimeout: return "Network timeout";
    case ErrorCode::NetworkConnect: return fmt::format("DNS/connection error: {}", e.text);
    case ErrorCode::NetworkTls: return fmt::format("TLS error: {}", e.text);
    case ErrorCode::NetworkStatus: return fmt::format("HTTP {} for {}", e.status, e.url);
    case ErrorCode::NetworkOther: return fmt::format("Network error: {}", e.text);
    case ErrorCode::Io: return fmt::format("IO error: {}", e.text);
    case ErrorCode::Json: return fmt::format("JSON parse error: {}", e.text);
    case ErrorCode::HashMismatch: return fmt::format("Hash mismatch for {}", e.text);
    case ErrorCode::Cancelled: return "Task cancelled";
    case ErrorCode::GameNotFound: return fmt::format("Game executable not found: {}", e.text);
    case ErrorCode::GameAlreadyRunning: return "Game already running";
    case ErrorCode::DownloadInProgress: return "Download already in progress";
    case ErrorCode::DownloadFailures: return fmt::format("{} file(s) failed: {}", e.count, e.first);
    case ErrorCode::AccessDenied: return fmt::format("Access denied: {}", e.text);
    case ErrorCode::GameFilesInUse: return fmt::format("Game files in use by: {}", e.text);
    case ErrorCode::FilesLocked: return fmt::format("{} file(s) blocked (access denied): {}", e.count, e.first);
    case ErrorCode::InstallNotWritable: return fmt::format("Game folder not writable: {}", e.text);
    case ErrorCode::LauncherUpdateManual:
        return fmt::format("The launcher cannot update itself ({}). Download it again from the website.", e.text);
    case ErrorCode::Other: return e.text;
    }
    return e.text;
}

nlohmann::json error_data(const LauncherError& e) {
    using nlohmann::json;
    // Variants without fields fall to default and give JSON null; HashMismatch puts the path it
    // keeps in text under "path".
    switch (e.code) {
    case ErrorCode::NetworkStatus: return json{{"status", e.status}, {"url", e.url}};
    case ErrorCode::HashMismatch: return json{{"expected", e.expected}, {"got", e.got}, {"path", e.text}};
    case ErrorCode::GameNotFound:
    case ErrorCode::AccessDenied:
    case ErrorCode::InstallNotWritable: return json{{"path", e.text}};
    case ErrorCode::DownloadFailures:
    case ErrorCode::FilesLocked: return json{{"count", e.count}, {"first", e.first}};
    case ErrorCode::GameFilesInUse: return json{{"processes", e.text}};
    default: return nullptr;
    }
}

nlohmann::json serialize_error(const LauncherError& e) {
    // Example: status 404 for a URL gives code NETWORK_STATUS, data holding status and url, and
    // the message "HTTP 404 for" followed by the URL.
    return nlohmann::json{{"code", code_name(e.code)}, {"data", error_data(e)}, {"message", describe_error(e)}};
}

std::string os_error_text(int err) {
    // strerror_r (GNU form) may return a static string instead of filling the buffer.
    std::array<char, 256> buf{};
    const char* msg = strerror_r(err, buf.data(), buf.size());
    // Example: error 2 gives "No such file or directory (os error 2)" with glibc's messages.
    return fmt::format("{} (os error {})", msg, err);
}

LauncherError from_errno(int err) {
    LauncherError e = LauncherError::io(os_error_text(err));
    // The number is kept apart from the text so callers can branch on it; two errors with the same
    // text but different numbers compare unequal.
    e.os_error = err;
    return e;
}

LauncherError from_io(std::error_code ec) {
    // Only the system and generic categories hold errno values; a number from another category
    // would mean something else, so only its message is kept.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return from_errno(ec.value());
    }
    return LauncherError::io(ec.message());
}

LauncherError from_json(std::string description) { return LauncherError::json(std::move(description)); }

} // namespace errors
} // namespace app_lib
