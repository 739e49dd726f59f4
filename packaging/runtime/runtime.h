// The AppImage runtime: the small program at the front of every AppImage file. Everything after its
// own ELF file is a SquashFS image of the AppDir, which it mounts with FUSE (or extracts) and runs.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct sqfs_ll;

// The running AppImage: its file and the SquashFS image inside it.
struct appimage {
    char path[4096];  // absolute path of the file, as the kernel names the running executable
    const char* name; // its file name, for messages and the mount folder's name
    int fd;           // the running file itself, so a file renamed over it later changes nothing
    uint64_t offset;  // where the SquashFS image starts: the end of the runtime's ELF file
    struct sqfs_ll* image;
};

// Messages to the player, each line starting with the AppImage's file name.
void message_set_name(const char* name);
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a message the player must see even when the AppImage was started from a file manager:
// also shown in a dialog when the desktop has a dialog tool (zenity, kdialog).
void tell(const char* format, ...) __attribute__((format(printf, 1, 2)));
// `text` written as one word a POSIX shell reads back unchanged: as it is when every character is
// plain, else in single quotes. `out` needs room for 4 bytes per byte of `text` and 3 more.
void shell_word(const char* text, char* out, size_t size);

// The end of the ELF file at the start of `fd`: its section header table is the last thing in it.
bool elf_end_offset(int fd, uint64_t* offset);

// Opens the image after the runtime and checks that it is whole; says what is wrong when not.
// The image stays open as long as the process lives.
bool image_open(struct appimage* ai);

// Where the folder the application runs from may go: $TMPDIR when it is absolute and a library path can
// hold its path, then /tmp; and what went wrong in each one tried, for the player.
struct temp_folders {
    const struct appimage* ai;
    const char* bases[2];
    int count;
    int next;                  // the base to try next
    const char* tmpdir;        // $TMPDIR when set
    char skipped[4200];        // why $TMPDIR is not used, or empty
    char tried[9000];          // "<base>: <what went wrong>; ..."
    size_t used;               // of `tried`
    bool written;              // a folder was made, and writing the copy into it failed
    char tag[7];               // up to six plain characters of the file name
};
void temp_folders_start(struct temp_folders* t, const struct appimage* ai);
// A fresh, private folder "<base>/<prefix><name><random>" in the next base that can hold one, checked
// by its real path (a link may lead to a path a library path cannot hold); false when none is left.
bool temp_folders_next(struct temp_folders* t, const char* prefix, char* out, size_t size);
// The folder made last could not be used (it is removed already): `why` is said if no other can.
void temp_folders_failed(struct temp_folders* t, const char* why);
// Tells the player, in a dialog too, which folders were tried and what went wrong in each.
void temp_folders_tell(const struct temp_folders* t);

// The first folder temp_folders_next gives; false, after telling the player, when there is none.
bool make_temp_folder(const struct appimage* ai, const char* prefix, char* out, size_t size);
// Removes a folder and everything in it, never following symbolic links or crossing into mounts.
void remove_tree(const char* folder);

// Serves the image read-only at `mountpoint` until fuse_serve_stop (or SIGTERM); `ready` is called
// once the mount is in place (or with false if mounting failed). Answers 0 when it ended cleanly.
typedef void (*mount_ready_fn)(bool mounted, void* data);
int fuse_serve(struct appimage* ai, const char* mountpoint, bool stop_on_terminal_signals,
               mount_ready_fn ready, void* data);

// Starts a process that serves the image at `mountpoint`; answers its pid, or -1 when the mount
// could not be made (the reason is already on standard error).
pid_t mount_in_background(struct appimage* ai, const char* mountpoint);
// Ends that process, which unmounts the image, and waits for it.
void mount_stop(pid_t server, const char* mountpoint);

// Writes the files of the image into `destination` (made if missing). With a pattern, only the
// entries whose path inside the image matches it (fnmatch), and the folders that lead to them. With
// `write_error`, a failure of the destination (no space, quota, I/O, read-only) is not said but left
// there as its errno, for the caller to try elsewhere; it stays 0 when the image itself is at fault.
bool extract_image(struct appimage* ai, const char* destination, const char* pattern, bool list,
                   int* write_error);

// A process that removes `folder` once the runtime is gone and the application it is told about has
// ended, however the runtime ended (SIGKILL included). Answers the runtime's end of the keeper's
// socket, or -1 (with a message) when no keeper could be started.
int keeper_start(const char* folder);
// Tells the keeper which process to outwait before removing the folder.
void keeper_watch(int keeper, pid_t app);

// Runs APPDIR/AppRun with the arguments and the runtime's variables and waits for it, passing on the
// signals sent to the runtime. `keeper` (or -1) hears the application's pid. Answers its wait status.
int run_app(const struct appimage* ai, const char* appdir, int argc, char** argv, const char* argv0,
            int keeper);

// Ends the runtime with the application's wait status: its exit code, or the same signal.
_Noreturn void exit_like(int wait_status);
