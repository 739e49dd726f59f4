#pragma once

#include "errors/launcher_error.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "updater/launcher_update.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace app_lib::updater {

// Far above any honest update document (release notes included); the decoded body is counted.
inline constexpr std::uint64_t MAX_UPDATE_DOCUMENT_BYTES = 1024 * 1024;

// "<base URL>/launcher-updates/<target OS>/latest.json"
std::string update_document_url();

// The published update document when it names a launcher newer than this one; nothing when it does
// not or when none is published (404).
runtime::Task<Result<std::optional<LauncherUpdate>>> check_for_update(http::Client client);

} // namespace app_lib::updater
