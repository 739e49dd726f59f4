#include "runtime.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile pid_t app;

static const int forwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
#define FORWARDED_COUNT (sizeof forwarded / sizeof forwarded[0])

// Sent with every signal passed on: the launcher (src/platform/shell/end_signals.cpp) tells a copy from
// a signal sent to it directly by this value from its parent, so one that reached both counts once.
#define FORWARDED_MARK 0x514c5246

// A signal sent to the runtime by another process is meant for the application. One that the
// terminal sent (Ctrl+C) reached the application already: the whole foreground group gets it.
static void forward(int sig, siginfo_t* info, void* context) {
    (void)context;
    if (info->si_code <= 0 && app > 0)
        sigqueue(app, sig, (union sigval){.sival_int = FORWARDED_MARK});
}

int run_app(const struct appimage* ai, const char* appdir, int argc, char** argv, const char* argv0,
            int keeper) {
    char cwd[PATH_MAX];
    setenv("APPIMAGE", ai->path, 1);
    setenv("APPDIR", appdir, 1);
    if (getcwd(cwd, sizeof cwd))
        setenv("OWD", cwd, 1);
    else
        unsetenv("OWD");
    setenv("ARGV0", argv0, 1);

    char entry[PATH_MAX];
    if ((size_t)snprintf(entry, sizeof entry, "%s/AppRun", appdir) >= sizeof entry) {
        say("the folder %s is too deep", appdir);
        return 127 << 8;
    }
    char** args = calloc((size_t)argc + 2, sizeof *args);
    if (!args) {
        say("out of memory");
        return 127 << 8;
    }
    args[0] = entry;
    for (int i = 0; i < argc; ++i)
        args[i + 1] = argv[i];

    sigset_t block, previous;
    sigemptyset(&block);
    for (size_t i = 0; i < FORWARDED_COUNT; ++i)
        sigaddset(&block, forwarded[i]);
    sigprocmask(SIG_BLOCK, &block, &previous);

    pid_t runtime = getpid();
    pid_t child = fork();
    if (child < 0) {
        say("cannot start %s: %s", entry, strerror(errno));
        sigprocmask(SIG_SETMASK, &previous, NULL);
        free(args);
        return 127 << 8;
    }
    if (child == 0) {
        // Without its runtime the mount is gone, and the application with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != runtime)
            _exit(127);
        sigprocmask(SIG_SETMASK, &previous, NULL);
        execv(entry, args);
        say("cannot start %s: %s", entry, strerror(errno));
        _exit(127);
    }
    free(args);
    keeper_watch(keeper, child);
    app = child;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = forward;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < FORWARDED_COUNT; ++i)
        sigaction(forwarded[i], &action, NULL);
    sigprocmask(SIG_SETMASK, &previous, NULL);

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 127 << 8;
            break;
        }
    }
    app = 0;
    return status;
}

_Noreturn void exit_like(int wait_status) {
    fflush(NULL);
    if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        sigprocmask(SIG_UNBLOCK, &only, NULL);
        prctl(PR_SET_DUMPABLE, 0); // the application dumped its core already, if it was to
        raise(sig);
        _exit(128 + sig);
    }
    _exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1);
}
