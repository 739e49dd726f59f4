// Entry point of the AppImage runtime. Without an --appimage-* option it mounts the image and runs
// the AppDir's AppRun with every argument; with one it answers that option instead.

#include "runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Room for tools that sign or describe the file later; left empty here.
__attribute__((used, section(".upd_info"))) static char update_information[1024];
__attribute__((used, section(".sha256_sig"))) static char signature[1024];

static const char help[] =
    "Options of the AppImage runtime (every other argument goes to the application):\n"
    "  --appimage-extract [PATTERN]  write the files (or those matching PATTERN) to squashfs-root/\n"
    "  --appimage-extract-and-run    run from a temporary extracted copy (in $TMPDIR, else /tmp)\n"
    "                                instead of a FUSE mount\n"
    "                                (also when APPIMAGE_EXTRACT_AND_RUN=1)\n"
    "  --appimage-mount              mount the image (in $TMPDIR, else /tmp), print the folder,\n"
    "                                keep it until Ctrl+C\n"
    "  --appimage-offset             print where the image starts in the file\n"
    "  --appimage-help               print this text\n";

static bool open_self(struct appimage* ai) {
    ssize_t n = readlink("/proc/self/exe", ai->path, sizeof ai->path - 1);
    if (n <= 0) {
        say("cannot find its own file: %s", strerror(errno));
        return false;
    }
    ai->path[n] = '\0';
    const char* slash = strrchr(ai->path, '/');
    ai->name = slash ? slash + 1 : ai->path;
    message_set_name(ai->name);
    ai->fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (ai->fd < 0) {
        say("cannot read its own file: %s", strerror(errno));
        return false;
    }
    return true;
}

static int extract_and_run(struct appimage* ai, int argc, char** argv, const char* argv0) {
    static struct temp_folders t; // large; one per process
    temp_folders_start(&t, ai);
    char folder[4096];
    while (temp_folders_next(&t, ".extract_", folder, sizeof folder)) {
        // Nothing extracted to a file system mounted noexec can start: say what to do before copying in vain.
        struct statvfs vfs;
        if (statvfs(folder, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC)) {
            rmdir(folder);
            *strrchr(folder, '/') = '\0';
            char command[sizeof ai->path * 4 + 3];
            shell_word(ai->path, command, sizeof command);
            tell("cannot run from a temporary copy in %s: that folder is on a file system mounted noexec, "
                 "where programs cannot start. Point TMPDIR at another folder, for example: "
                 "TMPDIR=\"$HOME\" %s",
                 folder[0] ? folder : "/", command);
            return 127;
        }
        // From here on the copy is removed even if the runtime is killed, during the extraction too.
        int keeper = keeper_start(folder);
        int write_error = 0;
        if (extract_image(ai, folder, NULL, false, &write_error)) {
            int status = run_app(ai, folder, argc, argv, argv0, keeper);
            remove_tree(folder);
            exit_like(status);
        }
        // A folder without room (or that fails to write) is left for the next one; a damaged image is
        // damaged in every folder.
        remove_tree(folder);
        if (keeper >= 0)
            close(keeper);
        if (write_error == 0)
            return 1;
        temp_folders_failed(&t, strerror(write_error));
    }
    temp_folders_tell(&t);
    return 1;
}

static int mount_and_run(struct appimage* ai, int argc, char** argv, const char* argv0) {
    char mountpoint[4096];
    if (!make_temp_folder(ai, ".mount_", mountpoint, sizeof mountpoint))
        return 1;
    pid_t server = mount_in_background(ai, mountpoint);
    if (server < 0) {
        rmdir(mountpoint);
        say("FUSE cannot be used here, so the AppImage runs from a temporary extracted copy instead "
            "(install FUSE 3 and fusermount3 to mount it; APPIMAGE_EXTRACT_AND_RUN=1 skips this attempt)");
        return extract_and_run(ai, argc, argv, argv0);
    }
    int status = run_app(ai, mountpoint, argc, argv, argv0, -1);
    mount_stop(server, mountpoint);
    rmdir(mountpoint);
    exit_like(status);
}

static void print_mountpoint(bool mounted, void* data) {
    if (mounted) {
        printf("%s\n", (const char*)data);
        fflush(stdout);
    }
}

static int mount_only(struct appimage* ai) {
    char mountpoint[4096];
    if (!make_temp_folder(ai, ".mount_", mountpoint, sizeof mountpoint))
        return 1;
    int status = fuse_serve(ai, mountpoint, true, print_mountpoint, mountpoint);
    rmdir(mountpoint);
    return status;
}

int main(int argc, char** argv) {
    // Static: the image stays reachable for the whole run (leak checkers see it as in use).
    static struct appimage ai = {.fd = -1};
    if (!open_self(&ai))
        return 1;
    const char* option = argc > 1 && strncmp(argv[1], "--appimage-", 11) == 0 ? argv[1] : NULL;

    if (option && strcmp(option, "--appimage-help") == 0) {
        fputs(help, stdout);
        return 0;
    }
    if (option && strcmp(option, "--appimage-offset") == 0) {
        if (!elf_end_offset(ai.fd, &ai.offset)) {
            say("the file is damaged: its runtime is not a readable ELF file");
            return 1;
        }
        printf("%llu\n", (unsigned long long)ai.offset);
        return 0;
    }
    bool known = !option || strcmp(option, "--appimage-extract") == 0 ||
                 strcmp(option, "--appimage-extract-and-run") == 0 || strcmp(option, "--appimage-mount") == 0;
    if (!known) {
        say("unknown option %s", option);
        fputs(help, stderr);
        return 2;
    }
    if (!image_open(&ai))
        return 1;

    if (option && strcmp(option, "--appimage-extract") == 0) {
        if (argc > 3) {
            say("--appimage-extract takes at most one pattern");
            return 2;
        }
        return extract_image(&ai, "squashfs-root", argc > 2 ? argv[2] : NULL, true, NULL) ? 0 : 1;
    }
    if (option && strcmp(option, "--appimage-mount") == 0)
        return mount_only(&ai);

    const char* argv0 = argv[0] ? argv[0] : ai.path;
    int app_argc = option ? argc - 2 : argc - 1;
    char** app_argv = option ? argv + 2 : argv + 1;
    const char* extract = getenv("APPIMAGE_EXTRACT_AND_RUN");
    if (option || (extract && strcmp(extract, "1") == 0))
        return extract_and_run(&ai, app_argc, app_argv, argv0);
    return mount_and_run(&ai, app_argc, app_argv, argv0);
}
