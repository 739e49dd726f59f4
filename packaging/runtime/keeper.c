#include "runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

// The keeper learns of the runtime's end from its socket: the kernel closes the runtime's end however
// the runtime ends. The application is named by a pidfd that the runtime opens while the application
// is still its unreaped child, so the keeper can never wait on a reused pid.

static int receive_pidfd(int sock, int* pidfd) {
    char byte;
    struct iovec iov = {.iov_base = &byte, .iov_len = 1};
    union {
        struct cmsghdr header;
        char room[CMSG_SPACE(sizeof(int))];
    } control;
    struct msghdr msg = {
        .msg_iov = &iov, .msg_iovlen = 1, .msg_control = control.room, .msg_controllen = sizeof control.room};
    ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n <= 0)
        return n < 0 && errno == EINTR ? 1 : 0;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && *pidfd < 0)
            memcpy(pidfd, CMSG_DATA(c), sizeof(int));
    return 1;
}

static _Noreturn void keep(int sock, const char* folder) {
    // Signals for the runtime's terminal or group are not the keeper's: it ends by itself as soon as
    // its work is done. It holds none of the runtime's output either, so nobody reading that output
    // waits for it.
    static const int ignored[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM};
    for (size_t i = 0; i < sizeof ignored / sizeof ignored[0]; ++i)
        signal(ignored[i], SIG_IGN);
    // The socket first goes above the standard descriptors, which a runtime started without them
    // may have given it.
    int moved = fcntl(sock, F_DUPFD, 3);
    if (moved < 0)
        _exit(1);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // Nor any other descriptor the runtime had: a pipe its caller reads, the AppImage file itself.
    // (Without close_range, before Linux 5.9, they stay open until the keeper ends.)
    sock = moved == 3 || dup2(moved, 3) == 3 ? 3 : moved;
    if (sock == 3)
        close_range(4, ~0U, 0);
    if (chdir("/") != 0)
        _exit(1);

    int pidfd = -1;
    while (receive_pidfd(sock, &pidfd) > 0) {
    }
    // The runtime is gone. An application that outlived it was sent SIGTERM (its parent-death
    // signal); it may still be using the folder until it has ended.
    if (pidfd >= 0) {
        struct pollfd ended = {.fd = pidfd, .events = POLLIN};
        while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
    }
    remove_tree(folder);
    _exit(0);
}

int keeper_start(const char* folder) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        say("cannot start the clean-up of %s: %s", folder, strerror(errno));
        return -1;
    }
    pid_t keeper = fork();
    if (keeper < 0) {
        say("cannot start the clean-up of %s: %s", folder, strerror(errno));
        close(pair[0]);
        close(pair[1]);
        return -1;
    }
    if (keeper == 0) {
        close(pair[0]);
        keep(pair[1], folder);
    }
    close(pair[1]);
    return pair[0];
}

void keeper_watch(int keeper, pid_t app) {
    if (keeper < 0)
        return;
    // Without pidfds (Linux before 5.3) the keeper cleans up as soon as the runtime is gone.
    int pidfd = (int)syscall(SYS_pidfd_open, app, 0);
    if (pidfd < 0)
        return;
    char byte = 'P';
    struct iovec iov = {.iov_base = &byte, .iov_len = 1};
    union {
        struct cmsghdr header;
        char room[CMSG_SPACE(sizeof(int))];
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr msg = {
        .msg_iov = &iov, .msg_iovlen = 1, .msg_control = control.room, .msg_controllen = sizeof control.room};
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &pidfd, sizeof(int));
    while (sendmsg(keeper, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    close(pidfd);
}
