#include "runtime.h"

#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Why a folder cannot hold the one the application runs from, or NULL when it may. Only an absolute
// path: a relative one would name another folder after a chdir. AppRun's LD_LIBRARY_PATH=$HERE/usr/lib
// would be cut at a ':' or ';' in the folder's path, and the loader has no escape for them; it also
// expands $LIB, $ORIGIN and $PLATFORM there.
static const char* tmpdir_unusable(const char* dir) {
    if (dir[0] != '/')
        return "it is not an absolute path";
    if (strpbrk(dir, ":;"))
        return "its path holds ':' or ';', which a library path cannot hold";
    if (strchr(dir, '$'))
        return "its path holds '$', which the loader expands in a library path";
    return NULL;
}

// mkdtemp of "<base>/<prefix><tag>XXXXXX"; 0 or the errno (ENAMETOOLONG for a path too long).
static int make_in(const char* base, const char* prefix, const char* tag, char* out, size_t size) {
    size_t base_length = strlen(base);
    while (base_length > 1 && base[base_length - 1] == '/')
        --base_length;
    int n_out = snprintf(out, size, "%.*s/%s%sXXXXXX", (int)base_length, base, prefix, tag);
    if (n_out < 0 || (size_t)n_out >= size)
        return ENAMETOOLONG;
    return mkdtemp(out) ? 0 : errno;
}

static bool same_folder(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    while (la > 1 && a[la - 1] == '/')
        --la;
    while (lb > 1 && b[lb - 1] == '/')
        --lb;
    return la == lb && strncmp(a, b, la) == 0;
}

void temp_folders_start(struct temp_folders* t, const struct appimage* ai) {
    memset(t, 0, sizeof *t);
    t->ai = ai;
    // Up to six characters of the file name, as far as they are plain, tell the folders apart.
    size_t n = 0;
    for (const char* c = ai->name; *c && n < 6; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')
            t->tag[n++] = *c;

    // $TMPDIR when it can hold the folder; otherwise, or when the folder cannot be used there, /tmp.
    const char* tmpdir = getenv("TMPDIR");
    t->tmpdir = tmpdir && *tmpdir ? tmpdir : NULL;
    const char* skipped = t->tmpdir ? tmpdir_unusable(t->tmpdir) : NULL;
    if (skipped)
        snprintf(t->skipped, sizeof t->skipped, "%s", skipped);
    if (t->tmpdir && !skipped)
        t->bases[t->count++] = t->tmpdir;
    if (t->count == 0 || !same_folder(t->tmpdir, "/tmp"))
        t->bases[t->count++] = "/tmp";
}

static void add_tried(struct temp_folders* t, const char* base, const char* why) {
    size_t room = sizeof t->tried - t->used;
    int w = snprintf(t->tried + t->used, room, "%s%s: %s", t->used ? "; " : "", base, why);
    if (w > 0)
        t->used += (size_t)w < room ? (size_t)w : room - 1;
}

bool temp_folders_next(struct temp_folders* t, const char* prefix, char* out, size_t size) {
    while (t->next < t->count) {
        const char* base = t->bases[t->next++];
        int err = make_in(base, prefix, t->tag, out, size);
        if (err != 0) {
            add_tried(t, base, strerror(err));
            continue;
        }
        // AppRun finds its folder with `readlink -f`: what counts is the path a link leads to.
        char real[PATH_MAX];
        if (!realpath(out, real)) {
            err = errno;
            rmdir(out);
            add_tried(t, base, strerror(err));
            continue;
        }
        const char* unusable = tmpdir_unusable(real);
        if (!unusable)
            return true;
        rmdir(out);
        *strrchr(real, '/') = '\0';
        char why[sizeof t->skipped];
        snprintf(why, sizeof why, "it leads to %s, and %s", real[0] ? real : "/", unusable);
        if (base == t->tmpdir)
            snprintf(t->skipped, sizeof t->skipped, "%s", why);
        else
            add_tried(t, base, why);
    }
    return false;
}

void temp_folders_failed(struct temp_folders* t, const char* why) {
    t->written = true;
    add_tried(t, t->bases[t->next - 1], why);
}

void temp_folders_tell(const struct temp_folders* t) {
    char unused[sizeof t->skipped + 4200] = "";
    if (t->skipped[0])
        snprintf(unused, sizeof unused, " (TMPDIR=%s is not used: %s)", t->tmpdir, t->skipped);
    char command[sizeof t->ai->path * 4 + 3];
    shell_word(t->ai->path, command, sizeof command);
    const char* what =
        t->written ? "cannot write a temporary copy to run from" : "cannot make a folder to run from";
    tell("%s: %s%s. Set TMPDIR to a folder where you can write, for example: TMPDIR=\"$HOME\" %s", what,
         t->tried, unused, command);
}

bool make_temp_folder(const struct appimage* ai, const char* prefix, char* out, size_t size) {
    static struct temp_folders t; // large; one per process
    temp_folders_start(&t, ai);
    if (temp_folders_next(&t, prefix, out, size))
        return true;
    temp_folders_tell(&t);
    return false;
}

static int open_up(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)ftw;
    if (type == FTW_D && !(st->st_mode & S_IWUSR))
        chmod(path, (st->st_mode & 0777) | S_IRWXU);
    return 0;
}

static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)st;
    (void)ftw;
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

void remove_tree(const char* folder) {
    // Read-only folders from the image are opened up first, or their entries could not be removed.
    nftw(folder, open_up, 16, FTW_PHYS | FTW_MOUNT);
    nftw(folder, remove_entry, 16, FTW_PHYS | FTW_MOUNT | FTW_DEPTH);
}
