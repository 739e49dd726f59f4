#include "runtime.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Why $TMPDIR cannot hold the folder the application runs from, or NULL when it may. Only an absolute
// path: a relative one would name another folder after a chdir. AppRun's LD_LIBRARY_PATH=$HERE/usr/lib
// would be cut at a ':' or ';' in the folder's path, and the loader has no escape for them.
static const char* tmpdir_unusable(const char* dir) {
    if (dir[0] != '/')
        return "it is not an absolute path";
    if (strpbrk(dir, ":;"))
        return "its path holds ':' or ';', which a library path cannot hold";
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

bool make_temp_folder(const struct appimage* ai, const char* prefix, char* out, size_t size) {
    // Up to six characters of the file name, as far as they are plain, tell the folders apart.
    char tag[7] = {0};
    size_t n = 0;
    for (const char* c = ai->name; *c && n < 6; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')
            tag[n++] = *c;

    // $TMPDIR when it can hold the folder; otherwise, or when making it there fails, /tmp.
    const char* tmpdir = getenv("TMPDIR");
    bool set = tmpdir && *tmpdir;
    const char* skipped = set ? tmpdir_unusable(tmpdir) : NULL;
    const char* bases[2];
    int count = 0;
    if (set && !skipped)
        bases[count++] = tmpdir;
    if (count == 0 || !same_folder(tmpdir, "/tmp"))
        bases[count++] = "/tmp";
    char tried[9000] = "";
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        int err = make_in(bases[i], prefix, tag, out, size);
        if (err == 0)
            return true;
        int w =
            snprintf(tried + used, sizeof tried - used, "%s%s: %s", i ? "; " : "", bases[i], strerror(err));
        if (w > 0)
            used += (size_t)w < sizeof tried - used ? (size_t)w : sizeof tried - used - 1;
    }
    char unused[4200] = "";
    if (skipped)
        snprintf(unused, sizeof unused, " (TMPDIR=%s is not used: %s)", tmpdir, skipped);
    char command[sizeof ai->path * 4 + 3];
    shell_word(ai->path, command, sizeof command);
    tell("cannot make a folder to run from: %s%s. Set TMPDIR to a folder where you can write, for example: "
         "TMPDIR=\"$HOME\" %s",
         tried, unused, command);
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
