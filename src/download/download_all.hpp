#pragma once

#include "download/listed_paths.hpp"
#include "errors/launcher_error.hpp"
#include "files/install_lock.hpp"
#include "manifest/manifest.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/cancel_token.hpp"
#include "platform/runtime/runtime.hpp"

#include <filesystem>
#include <vector>

namespace app_lib::download {

// Settings of the client that downloads game files: no whole-request limit, so a long download never
// times out while data keeps arriving.
http::ClientSettings download_client_settings();

// Downloads every file into the locked game folder (phase 1: up to 12 at once; phase 2: the failures
// again, one by one, with longer pauses) and answers one error for what still fails: GAME_FILES_IN_USE or
// FILES_LOCKED when any file was refused by the system, else DOWNLOAD_FAILURES. A game folder moved or
// replaced under the run (checked before each phase and each attempt) ends it with IO (ESTALE). Nothing
// that `listed` (every path of the release) names is removed from a file's way. The lock and `listed`
// must outlive the run.
runtime::Task<Result<void>> download_all(bridge::Emitter& emitter, const files::InstallLock& lock,
                                         std::vector<manifest::FileEntry> files, const ListedPaths& listed,
                                         runtime::SharedFlag cancel_requested);

} // namespace app_lib::download
