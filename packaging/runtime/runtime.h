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

// A fresh, private folder "<base>/<prefix><name><random>" for the mount or the extracted copy. The base
// is $TMPDIR when it is absolute and a library path can hold it, else, or when the folder cannot be made
// there, /tmp. False, after telling the player which folders were tried, when neither holds it.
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
// entries whose path inside the image matches it (fnmatch), and the folders that lead to them.
bool extract_image(struct appimage* ai, const char* destination, const char* pattern, bool list);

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
