#include "updater/relaunch.hpp"

#include "platform/log/log.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string_view>
#include <unistd.h>

namespace app_lib::updater {

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::updater";
constexpr int MAX_SPAWN_ATTEMPTS = 3;

class SpawnAttributes {
  public:
    SpawnAttributes() {
        posix_spawnattr_init(&m_attr);
        posix_spawn_file_actions_init(&m_actions);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    posix_spawnattr_t m_attr{};
    posix_spawn_file_actions_t m_actions{};
};

} // namespace

int spawn_detached(const ChildCommand& command) {
    SpawnAttributes spawn;
    // Runtime threads block every signal; the new launcher must start with a clean mask and defaults.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&spawn.m_attr, &none);
    posix_spawnattr_setsigdefault(&spawn.m_attr, &defaults);
    posix_spawnattr_setflags(&spawn.m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (command.working_folder) {
        if (int err =
                posix_spawn_file_actions_addchdir_np(&spawn.m_actions, command.working_folder->c_str())) {
            return err;
        }
    }

    std::vector<std::string> env = launcher::child_environment(command.edits);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = command.program;
    std::vector<char*> argv{program.data(), nullptr};

    pid_t pid = 0;
    // posix_spawn never falls back to a shell: a file that is not a program fails with ENOEXEC.
    return posix_spawn(&pid, program.c_str(), &spawn.m_actions, &spawn.m_attr, argv.data(), envp.data());
}

std::string_view error_kind_name(int err) {
    switch (err) {
    case ENOENT:
        return "NotFound";
    case EPERM:
    case EACCES:
        return "PermissionDenied";
    case ETXTBSY:
        return "ExecutableFileBusy";
    case E2BIG:
        return "ArgumentListTooLong";
    case EAGAIN:
        return "WouldBlock";
    case ENOMEM:
        return "OutOfMemory";
    case ENOTDIR:
        return "NotADirectory";
    case EISDIR:
        return "IsADirectory";
    case EINVAL:
        return "InvalidInput";
    case ENAMETOOLONG:
        return "InvalidFilename";
    case ELOOP:
        return "FilesystemLoop";
    case EIO:
        return "InputOutputError";
    case EEXIST:
        return "AlreadyExists";
    case EROFS:
        return "ReadOnlyFilesystem";
    case ENOSPC:
        return "StorageFull";
    default:
        return "Uncategorized";
    }
}

runtime::Task<Result<void>> relaunch(ChildCommand command, std::string version, Spawner spawner) {
    auto pause = std::chrono::milliseconds(500);
    for (int attempt = 1;; ++attempt) {
        int err = spawner(command);
        if (err == 0) {
            if (attempt >= 2) {
                log::info(LOG_TARGET, "spawn launcher update: succeeded on attempt {}", attempt);
            }
            co_return Result<void>{};
        }
        auto text = errors::os_error_text(err);
        log::warn(LOG_TARGET, "spawn launcher update attempt {}/{} failed: {} (kind={})", attempt,
                  MAX_SPAWN_ATTEMPTS, text, error_kind_name(err));
        bool passing = err == EACCES || err == EPERM || err == ETXTBSY;
        if (attempt >= MAX_SPAWN_ATTEMPTS || !passing) {
            co_return Unexpected(LauncherError::other(
                fmt::format("The launcher was updated to v{}, but it could not restart ({}). Start it again.",
                            version, errors::describe_error(errors::from_errno(err)))));
        }
        co_await runtime::sleep_for(pause);
        pause *= 2;
    }
}

} // namespace app_lib::updater
