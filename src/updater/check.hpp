#pragma once

#include "errors/launcher_error.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "updater/launcher_update.hpp"

#include <optional>
#include <string>

namespace app_lib::updater {

// "<base URL>/launcher-updates/<target OS>/latest.json"
std::string update_document_url();

// The published update document when it names a launcher newer than this one; nothing when it does
// not or when none is published (404).
runtime::Task<Result<std::optional<LauncherUpdate>>> check_for_update(http::Client client);

} // namespace app_lib::updater
