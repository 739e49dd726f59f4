#pragma once

#include "download/listed_paths.hpp"
#include "errors/launcher_error.hpp"
#include "files/install_lock.hpp"
#include "manifest/manifest.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/cancel_token.hpp"
#include "platform/runtime/runtime.hpp"
#include "retry/retry.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace app_lib::download {

// Brings one release file to its place in the locked game folder: resumes a temporary file left by an
// earlier attempt, hashes while the data arrives, installs only a file whose digest and size matched,
// and retries retryable failures with a doubling pause starting at `base_delay_ms`. `halted`
// (optional), like `cancel`, stops the download before the next attempt or chunk with CANCELLED; so does
// a game folder that its path no longer names (setting `halted`). Every file operation works below the
// lock's descriptor; what stands in the file's way and `listed` (the release's paths) does not name is
// removed (download/in_the_way.hpp). The lock and `listed` must outlive the download.
runtime::Task<Result<void>> download_file(http::Client client, const files::InstallLock& lock,
                                          const ListedPaths& listed, manifest::FileEntry entry,
                                          std::atomic<std::uint64_t>& bytes_done, runtime::SharedFlag cancel,
                                          std::uint64_t base_delay_ms, std::uint32_t attempts,
                                          runtime::SharedFlag halted = nullptr);

// Whether the per-file attempt loop tries again after this error: never after one that no retry can
// cure (is_unrecoverable).
bool is_retryable_download_error(const LauncherError& error);
// The per-file attempt loop: `attempts` in all, pauses from `base_delay_ms` doubling.
retry::Policy download_policy(std::uint64_t base_delay_ms, std::uint32_t attempts);

} // namespace app_lib::download
