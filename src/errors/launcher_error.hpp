#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

namespace app_lib {

// Variant numbers are part of the contract: keep the order.
enum class ErrorCode : std::uint8_t {
    NetworkTimeout,
    NetworkConnect,
    NetworkTls,
    NetworkStatus,
    NetworkOther,
    Io,
    Json,
    HashMismatch,
    Cancelled,
    GameNotFound,
    GameAlreadyRunning,
    DownloadInProgress,
    DownloadFailures,
    AccessDenied,
    GameFilesInUse,
    FilesLocked,
    InstallNotWritable,
    LauncherUpdateManual,
    Other,
};

// The one error type of the native side. Only the fields of the variant named by `code` are meaningful;
// `text` holds the single text field of the variants that have one (`path`, `processes`, the
// manual-update reason, the description of the network, IO, JSON and OTHER variants).
struct LauncherError {
    LauncherError(ErrorCode c = ErrorCode::Other) : code(c) {} // NOLINT(google-explicit-constructor)

    ErrorCode code;
    std::string text;
    std::uint16_t status = 0;
    std::string url;
    std::string expected;
    std::string got;
    std::uint64_t count = 0;
    std::string first;
    // The system's error number behind an IO error (0 when none): decisions read it, never the text. No
    // JSON form and no message shows it.
    int os_error = 0;

    static LauncherError network_timeout() { return {ErrorCode::NetworkTimeout}; }
    static LauncherError network_connect(std::string t) {
        return with_text(ErrorCode::NetworkConnect, std::move(t));
    }
    static LauncherError network_tls(std::string t) { return with_text(ErrorCode::NetworkTls, std::move(t)); }
    static LauncherError network_status(std::uint16_t status, std::string url);
    static LauncherError network_other(std::string t) {
        return with_text(ErrorCode::NetworkOther, std::move(t));
    }
    static LauncherError io(std::string t) { return with_text(ErrorCode::Io, std::move(t)); }
    static LauncherError json(std::string t) { return with_text(ErrorCode::Json, std::move(t)); }
    static LauncherError hash_mismatch(std::string path, std::string expected, std::string got);
    static LauncherError cancelled() { return {ErrorCode::Cancelled}; }
    static LauncherError game_not_found(std::string path) {
        return with_text(ErrorCode::GameNotFound, std::move(path));
    }
    static LauncherError game_already_running() { return {ErrorCode::GameAlreadyRunning}; }
    static LauncherError download_in_progress() { return {ErrorCode::DownloadInProgress}; }
    static LauncherError download_failures(std::uint64_t count, std::string first_failure);
    static LauncherError access_denied(std::string path) {
        return with_text(ErrorCode::AccessDenied, std::move(path));
    }
    static LauncherError game_files_in_use(std::string processes) {
        return with_text(ErrorCode::GameFilesInUse, std::move(processes));
    }
    static LauncherError files_locked(std::uint64_t count, std::string first_failure);
    static LauncherError install_not_writable(std::string path) {
        return with_text(ErrorCode::InstallNotWritable, std::move(path));
    }
    static LauncherError launcher_update_manual(std::string reason) {
        return with_text(ErrorCode::LauncherUpdateManual, std::move(reason));
    }
    static LauncherError other(std::string t) { return with_text(ErrorCode::Other, std::move(t)); }

    // Field accessors named as the page sees them.
    const std::string& path() const { return text; }
    const std::string& processes() const { return text; }

    // Every field, `os_error` included: two errors that decisions tell apart are not equal.
    bool operator==(const LauncherError& other) const = default;

  private:
    static LauncherError with_text(ErrorCode c, std::string t) {
        LauncherError e{c};
        e.text = std::move(t);
        return e;
    }
};

// What a function that can fail answers. Marked nodiscard so a dropped result fails the build: every
// failure is either handled or passed on, never lost.
template <class T> class [[nodiscard]] Result : public std::expected<T, LauncherError> {
  public:
    using Base = std::expected<T, LauncherError>;
    using Base::Base;

    // Without it GCC 12 takes the other result for a value to compare with and recurses. A template, so
    // that a plain value never converts to a Result to use it.
    template <std::same_as<Result> Other> friend bool operator==(const Result& a, const Other& b) {
        return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    }
    // A result against a value or an unexpected error, as std::expected compares them.
    template <class Value>
    requires(!std::derived_from<Value, Base>) friend bool operator==(const Result& a, const Value& v) {
        return static_cast<const Base&>(a) == v;
    }
};
using Unexpected = std::unexpected<LauncherError>;

namespace errors {

// "NETWORK_TIMEOUT", "IO", ...
std::string_view code_name(ErrorCode code);
// The variant's message template filled from its fields.
std::string describe_error(const LauncherError& e);
// The `data` member: null, or an object of the variant's fields.
nlohmann::json error_data(const LauncherError& e);
// The rejection object; nlohmann::json keeps keys sorted, so it reads code, data, message.
nlohmann::json serialize_error(const LauncherError& e);

// "{} (os error {})" for an operating-system error number, which the error also carries as `os_error`.
LauncherError from_io(std::error_code ec);
LauncherError from_errno(int err);
std::string os_error_text(int err);
// The JSON reader's description, already carrying its " at line {} column {}" suffix where it has one.
LauncherError from_json(std::string description);

} // namespace errors
} // namespace app_lib
