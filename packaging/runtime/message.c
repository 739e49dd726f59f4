#include "runtime.h"

#include <errno.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

extern char** environ;

static const char* program = "AppImage";

void message_set_name(const char* name) {
    if (name && *name)
        program = name;
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", program);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

// Runs a dialog tool and waits for the player to close it; false when the tool could not run at all.
static bool dialog(char* const argv[]) {
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], NULL, NULL, argv, environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // 126 and above: found but unable to start (a tool may need the very libraries that are missing).
    return WIFEXITED(status) && WEXITSTATUS(status) < 126;
}

static bool plain_in_shell(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr("/._-+,:@%=", c));
}

void shell_word(const char* text, char* out, size_t size) {
    bool plain = *text != '\0';
    for (const char* c = text; *c && plain; ++c)
        plain = plain_in_shell(*c);
    if (plain) {
        snprintf(out, size, "%s", text);
        return;
    }
    // Inside single quotes nothing is special but the quote itself: close, escape it, reopen.
    size_t n = 0;
    out[n++] = '\'';
    for (const char* c = text; *c && n + 6 < size; ++c) {
        if (*c == '\'') {
            memcpy(out + n, "'\\''", 4);
            n += 4;
        } else {
            out[n++] = *c;
        }
    }
    out[n++] = '\'';
    out[n] = '\0';
}

void tell(const char* format, ...) {
    char text[20480];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    say("%s", text);
    fflush(stderr);
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return;
    char title[512];
    char zenity_title[520];
    char zenity_text[sizeof text + 8];
    snprintf(title, sizeof title, "%s", program);
    snprintf(zenity_title, sizeof zenity_title, "--title=%s", program);
    snprintf(zenity_text, sizeof zenity_text, "--text=%s", text);
    char* zenity[] = {"zenity", "--error", "--no-markup", zenity_title, zenity_text, NULL};
    char* kdialog[] = {"kdialog", "--title", title, "--error", text, NULL};
    if (!dialog(zenity))
        dialog(kdialog);
}
