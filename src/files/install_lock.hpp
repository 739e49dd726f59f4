#pragma once

// One launcher at a time writes an installation. Every operation that writes, renames or removes game
// files (the download task, the check's clean-up and its full verification) holds this lock for its whole
// length, so a second launcher on the same installation can never install a file the first one is still
// writing or renaming. The lock's descriptor is also the folder the run works in: every file operation
// of the run goes through it (files/folder_walk.hpp), never through the folder's path again.

#include "errors/launcher_error.hpp"
#include "platform/sys/unique_fd.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <utility>

namespace app_lib::files {

// An exclusive flock on the game folder's own descriptor: no file inside the folder, released by the
// system when the descriptor closes (the process ending included), never left behind by a crash.
class InstallLock {
  public:
    InstallLock() = default;
    InstallLock(std::filesystem::path game_dir, sys::UniqueFd fd, bool exclusive = true);
    InstallLock(InstallLock&& other) noexcept;
    InstallLock& operator=(InstallLock&& other) noexcept;
    ~InstallLock() { release(); }

    // The game folder's path as the run resolved it once: for texts and logs, never to reach a file.
    const std::filesystem::path& game_dir() const { return m_game_dir; }
    // The locked folder, or -1 when it did not exist and was not to be made.
    int fd() const { return m_fd.get(); }
    // False when the folder did not exist and was not to be made: there is nothing to clean or verify.
    bool held() const { return m_fd.valid(); }
    // False on a file system that cannot lock (the run then goes on without the lock).
    bool exclusive() const { return m_exclusive; }
    void release();

    // Whether `game_dir` still names the locked folder (a link there is followed: a game folder that was
    // a link from the start stays the same folder). One moved or replaced under the run answers IO
    // (ESTALE) and writes one ERROR line for the run; the run must then end. Blocking.
    Result<void> check_in_place() const;
    // Whether check_in_place has found the folder gone.
    bool moved() const { return m_moved->load(); }

  private:
    std::filesystem::path m_game_dir;
    sys::UniqueFd m_fd;
    bool m_exclusive = false;
    // The folder's identity while this process holds its lock, so the process knows its own holder.
    std::optional<std::pair<dev_t, ino_t>> m_own;
    std::shared_ptr<std::atomic<bool>> m_moved = std::make_shared<std::atomic<bool>>(false);
};

enum class MissingFolder { Create, Leave };

// Takes the lock without waiting (blocking: run it on the blocking pool). A lock held elsewhere answers
// DOWNLOAD_IN_PROGRESS at once; the log tells this launcher's own run from another launcher. The folder
// is made first when asked (`Create`): every launcher then locks the same folder, whereas locking a
// nearer ancestor would let one launcher lock the parent while another, arriving after the folder was
// made, locks the folder itself. With `Leave`, a missing folder answers a lock that is not held. A folder
// that cannot be opened is IO. A lock the file system cannot give (NFS without a writable descriptor or a
// lock daemon, file systems without locks) is written as one WARN line and the run goes on with the
// folder open but not locked.
Result<InstallLock> lock_installation(const std::filesystem::path& game_dir, MissingFolder missing);

// Tests and qlrun: every lock attempt fails with this errno, as on a file system that cannot lock (0:
// the system answers).
void override_lock_failure(int err);

} // namespace app_lib::files
