#pragma once

// One launcher at a time writes an installation. Every operation that writes, renames or removes game
// files (the download task, the check's clean-up and its full verification) holds this lock for its whole
// length, so a second launcher on the same installation can never install a file the first one is still
// writing or renaming.

#include "errors/launcher_error.hpp"
#include "platform/sys/unique_fd.hpp"

#include <filesystem>

namespace app_lib::files {

// An exclusive flock on the game folder's own descriptor: no file inside the folder, released by the
// system when the descriptor closes (the process ending included), never left behind by a crash.
class InstallLock {
  public:
    InstallLock() = default;
    InstallLock(std::filesystem::path game_dir, sys::UniqueFd fd)
        : m_game_dir(std::move(game_dir)), m_fd(std::move(fd)) {}

    // The game folder this run works in, resolved once.
    const std::filesystem::path& game_dir() const { return m_game_dir; }
    // False when the folder did not exist and was not to be made: there is nothing to clean or verify.
    bool held() const { return m_fd.valid(); }
    void release() { m_fd.reset(); }

  private:
    std::filesystem::path m_game_dir;
    sys::UniqueFd m_fd;
};

enum class MissingFolder { Create, Leave };

// Takes the lock without waiting (blocking: run it on the blocking pool). A lock held elsewhere answers
// DOWNLOAD_IN_PROGRESS at once. The folder is made first when asked (`Create`): every launcher then locks
// the same folder, whereas locking a nearer ancestor would let one launcher lock the parent while another,
// arriving after the folder was made, locks the folder itself. With `Leave`, a missing folder answers a
// lock that is not held. Another failure to open or lock the folder is IO.
Result<InstallLock> lock_installation(const std::filesystem::path& game_dir, MissingFolder missing);

} // namespace app_lib::files
