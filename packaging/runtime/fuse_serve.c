#include "runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <squashfuse/ll.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static struct fuse_session* volatile serving;

// A stop that lands just before the loop blocks in read() is only seen with the next request, which
// may never come (the runtime that would repeat it may be dead): the alarm interrupts that read.
static void stop_serving(int sig) {
    (void)sig;
    if (serving) {
        fuse_session_exit(serving);
        alarm(1);
    }
}

static struct fuse_lowlevel_ops read_only_ops(void) {
    struct fuse_lowlevel_ops ops;
    memset(&ops, 0, sizeof ops);
    ops.lookup = sqfs_ll_op_lookup;
    ops.forget = sqfs_ll_op_forget;
    ops.getattr = sqfs_ll_op_getattr;
    ops.readlink = sqfs_ll_op_readlink;
    ops.open = sqfs_ll_op_open;
    ops.read = sqfs_ll_op_read;
    ops.release = sqfs_ll_op_release;
    ops.opendir = sqfs_ll_op_opendir;
    ops.readdir = sqfs_ll_op_readdir;
    ops.releasedir = sqfs_ll_op_releasedir;
    ops.statfs = stfs_ll_op_statfs;
    ops.getxattr = sqfs_ll_op_getxattr;
    ops.listxattr = sqfs_ll_op_listxattr;
    ops.create = sqfs_ll_op_create;
    return ops;
}

int fuse_serve(struct appimage* ai, const char* mountpoint, bool stop_on_terminal_signals,
               mount_ready_fn ready, void* data) {
    // SIGTERM stays blocked until the loop can answer it: a stop that came between mounting and
    // serving would otherwise leave a mount without a server.
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGALRM);
    if (stop_on_terminal_signals) {
        // Every signal whose default would end the process: any of them must unmount first, or the
        // mount is left behind without a server.
        static const int ending[] = {SIGINT,  SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                     SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
        for (size_t i = 0; i < sizeof ending / sizeof ending[0]; ++i)
            sigaddset(&stop, ending[i]);
    }
    sigprocmask(SIG_BLOCK, &stop, &previous);

    static char arg0[] = "appimage", arg1[] = "-o", arg2[] = "ro,nodev,nosuid";
    char* argv[] = {arg0, arg1, arg2, NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    struct fuse_lowlevel_ops ops = read_only_ops();
    sqfs_ll_chan channel;
    if (sqfs_ll_mount(&channel, mountpoint, &args, &ops, sizeof ops, ai->image) != SQFS_OK) {
        fuse_opt_free_args(&args);
        sigprocmask(SIG_SETMASK, &previous, NULL);
        ready(false, data);
        return 1;
    }

    serving = channel.session;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = stop_serving; // no SA_RESTART: the loop's read must return to see the stop
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&stop, sig) == 1)
            sigaction(sig, &action, NULL);
    ready(true, data);
    sigprocmask(SIG_SETMASK, &previous, NULL);

    int status = fuse_session_loop(channel.session);
    serving = NULL;
    alarm(0);
    sqfs_ll_unmount(&channel, mountpoint);
    // The server is what outlives a killed runtime: the empty mount point is its to remove too.
    rmdir(mountpoint);
    fuse_opt_free_args(&args);
    return status < 0 ? 1 : 0;
}

static void tell_parent(bool mounted, void* data) {
    int fd = *(int*)data;
    char answer = mounted ? 'M' : 'F';
    while (write(fd, &answer, 1) < 0 && errno == EINTR) {
    }
    close(fd);
}

pid_t mount_in_background(struct appimage* ai, const char* mountpoint) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        say("cannot start the mount: %s", strerror(errno));
        return -1;
    }
    pid_t parent = getpid();
    pid_t server = fork();
    if (server < 0) {
        say("cannot start the mount: %s", strerror(errno));
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return -1;
    }
    if (server == 0) {
        close(pipe_fds[0]);
        // The mount lives as long as the runtime: when the runtime dies, the server unmounts. The
        // terminal's Ctrl+C and signals sent to the whole group are the application's to answer;
        // the runtime stops the server after it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        static const int ignored[] = {SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE};
        for (size_t i = 0; i < sizeof ignored / sizeof ignored[0]; ++i)
            signal(ignored[i], SIG_IGN);
        if (chdir("/") != 0)
            _exit(1);
        _exit(fuse_serve(ai, mountpoint, false, tell_parent, &pipe_fds[1]));
    }
    close(pipe_fds[1]);
    char answer = 0;
    ssize_t got;
    while ((got = read(pipe_fds[0], &answer, 1)) < 0 && errno == EINTR) {
    }
    close(pipe_fds[0]);
    if (got == 1 && answer == 'M')
        return server;
    while (waitpid(server, NULL, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

// The server may be about to block in read() when the stop comes, just after it last looked: it
// then sleeps until the next request, which never comes. So the stop is repeated until it ends;
// a server that still does not end is killed and its mount detached.
void mount_stop(pid_t server, const char* mountpoint) {
    if (server <= 0)
        return;
    const struct timespec pause = {.tv_sec = 0, .tv_nsec = 100 * 1000 * 1000};
    for (int attempt = 0; attempt < 100; ++attempt) {
        kill(server, SIGTERM);
        pid_t done = waitpid(server, NULL, WNOHANG);
        if (done == server || (done < 0 && errno != EINTR))
            return;
        nanosleep(&pause, NULL);
    }
    say("the mount at %s did not end; detaching it", mountpoint);
    kill(server, SIGKILL);
    while (waitpid(server, NULL, 0) < 0 && errno == EINTR) {
    }
    if (umount2(mountpoint, MNT_DETACH) != 0) {
        pid_t helper = fork();
        if (helper == 0) {
            execlp("fusermount3", "fusermount3", "-u", "-z", "-q", mountpoint, (char*)NULL);
            _exit(127);
        }
        if (helper > 0)
            while (waitpid(helper, NULL, 0) < 0 && errno == EINTR) {
            }
    }
}
