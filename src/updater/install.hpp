#pragma once

#include "errors/launcher_error.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "updater/launcher_update.hpp"

namespace app_lib::updater {

// Downloads `info`'s AppImage beside the running one, verifies its digest, moves it over the running
// AppImage and starts it. The new file is only ever run after its digest matched.
runtime::Task<Result<void>> install_update(http::Client client, LauncherUpdate info);

} // namespace app_lib::updater
