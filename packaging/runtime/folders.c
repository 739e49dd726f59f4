#include "runtime.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

bool make_temp_folder(const struct appimage* ai, const char* prefix, char* out, size_t size) {
    // Up to six characters of the file name, as far as they are plain, tell the folders apart.
    char tag[7] = {0};
    size_t n = 0;
    for (const char* c = ai->name; *c && n < 6; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')
            tag[n++] = *c;
    if ((size_t)snprintf(out, size, "/tmp/%s%sXXXXXX", prefix, tag) >= size || !mkdtemp(out)) {
        say("cannot make a folder in /tmp: %s", strerror(errno));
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
