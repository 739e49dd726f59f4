#include "runtime.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char* temp_base(void) {
    // Only an absolute TMPDIR: a relative one would name a different folder after a chdir.
    const char* dir = getenv("TMPDIR");
    return dir && dir[0] == '/' ? dir : "/tmp";
}

bool make_temp_folder(const struct appimage* ai, const char* base, const char* prefix, char* out,
                      size_t size) {
    // Up to six characters of the file name, as far as they are plain, tell the folders apart.
    char tag[7] = {0};
    size_t n = 0;
    for (const char* c = ai->name; *c && n < 6; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')
            tag[n++] = *c;
    size_t base_length = strlen(base);
    while (base_length > 1 && base[base_length - 1] == '/')
        --base_length;
    int n_out = snprintf(out, size, "%.*s/%s%sXXXXXX", (int)base_length, base, prefix, tag);
    if (n_out < 0 || (size_t)n_out >= size) {
        say("cannot make a folder in %s: the path is too long", base);
        return false;
    }
    if (!mkdtemp(out)) {
        say("cannot make a folder in %s: %s", base, strerror(errno));
        return false;
    }
    return true;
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
