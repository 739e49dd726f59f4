#include "launcher/process.hpp"

#include <csignal>
#include <spawn.h>
#include <system_error>

namespace app_lib::launcher {

namespace {

// Owns the posix_spawn attribute objects for one call.
class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

Result<pid_t> spawn_process(const SpawnRequest& request) {
    pid_t pid = 0;
    if (int err = start_process(request, pid); err != 0) {
        return Unexpected(errors::from_errno(err));
    }
    return pid;
}

int start_process(const SpawnRequest& request, pid_t& pid) {
    // Resolved before the child changes folder, so a relative install folder still names the same file.
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::absolute(request.program, ec);
    if (ec) {
        return ec.value();
    }

    SpawnSetup setup;
    int err = 0;
    if (!request.working_dir.empty()) {
        err = ::posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir.c_str());
    }
    // Nothing the launcher holds open (its log file, sockets, pidfds) reaches the child.
    if (err == 0) {
        err = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    }
    // Whatever the calling thread blocks or the launcher ignores (SIGPIPE, say), the child starts clean:
    // an ignored signal would otherwise stay ignored across exec.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (err == 0) {
        err = ::posix_spawnattr_setsigmask(&setup.attr, &none);
    }
    if (err == 0) {
        err = ::posix_spawnattr_setsigdefault(&setup.attr, &all);
    }
    if (err == 0) {
        err = ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (err != 0) {
        return err;
    }

    std::vector<std::string> argv_texts;
    argv_texts.reserve(request.args.size() + 1);
    argv_texts.push_back(program.string());
    argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
    std::vector<std::string> env_texts = request.environment;
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);

    return ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
}

} // namespace app_lib::launcher
