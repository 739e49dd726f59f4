// The launcher's entry: the real launcher beside it loads ~180 libraries before it can catch SIGTERM,
// SIGINT and SIGHUP, so this libc-only starter blocks them (the mask survives exec) and execs it.
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static const char REAL_LAUNCHER[] = "quarvelin-launcher-main";

int main(int argc, char** argv) {
    (void)argc;
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGINT);
    sigaddset(&ends, SIGHUP);
    sigprocmask(SIG_BLOCK, &ends, NULL);

    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - sizeof REAL_LAUNCHER);
    if (n >= (ssize_t)(sizeof path - sizeof REAL_LAUNCHER)) {
        errno = ENAMETOOLONG;
    }
    char* slash = n > 0 && errno != ENAMETOOLONG ? memrchr(path, '/', (size_t)n) : NULL;
    if (slash == NULL) {
        fprintf(stderr, "quarvelin-launcher: cannot tell its own folder: %s\n", strerror(errno));
        return 127;
    }
    memcpy(slash + 1, REAL_LAUNCHER, sizeof REAL_LAUNCHER);
    execve(path, argv, environ);
    fprintf(stderr, "quarvelin-launcher: cannot start %s: %s\n", path, strerror(errno));
    return 127;
}
