#include "runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <squashfuse/ll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Folders are written through descriptors opened without following links, one per level of the
// walk, so no entry of the image can place a file outside the destination.
struct level {
    int fd;      // -1 until the folder is needed (with a pattern, only folders that lead to a match)
    mode_t mode; // set when the folder is finished, so a read-only folder can still be filled
    char name[SQUASHFS_NAME_LEN + 1];
};

struct walk {
    sqfs* fs;
    struct level levels[256];
    int depth; // levels[0] is the destination
    const char* pattern;
    bool list;
    unsigned long matched; // entries the pattern chose
    int* write_error;      // where a failure of the destination goes instead of a message, or NULL
    char buffer[128 * 1024];
};

// A failure of the destination's file system (errno says which): "cannot <doing><name>: <error>", or
// left for the caller.
static bool cannot(struct walk* w, const char* doing, const char* name) {
    int err = errno ? errno : EIO;
    if (w->write_error)
        *w->write_error = err;
    else
        say("cannot %s%s: %s", doing, name, strerror(err));
    return false;
}

static bool safe_name(const char* name) {
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strchr(name, '/') == NULL;
}

static bool open_level(struct walk* w, int i) {
    if (w->levels[i].fd >= 0)
        return true;
    if (!open_level(w, i - 1))
        return false;
    int parent = w->levels[i - 1].fd;
    if (mkdirat(parent, w->levels[i].name, 0700) != 0 && errno != EEXIST)
        return cannot(w, "make the folder ", w->levels[i].name);
    int fd = openat(parent, w->levels[i].name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return cannot(w, "open the folder ", w->levels[i].name);
    w->levels[i].fd = fd;
    return true;
}

static void close_level(struct walk* w) {
    struct level* level = &w->levels[w->depth];
    if (level->fd >= 0) {
        fchmod(level->fd, level->mode);
        close(level->fd);
    }
    --w->depth;
}

static bool write_file(struct walk* w, int dir, const char* name, sqfs_inode* inode, mode_t mode) {
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return cannot(w, "write ", name);
    uint64_t size = inode->xtra.reg.file_size;
    for (uint64_t done = 0; done < size;) {
        sqfs_off_t chunk = (sqfs_off_t)(size - done < sizeof w->buffer ? size - done : sizeof w->buffer);
        if (sqfs_read_range(w->fs, inode, (sqfs_off_t)done, &chunk, w->buffer) != SQFS_OK || chunk <= 0) {
            say("the file is damaged: %s cannot be read from the image", name);
            close(fd);
            return false;
        }
        for (sqfs_off_t written = 0; written < chunk;) {
            ssize_t n = write(fd, w->buffer + written, (size_t)(chunk - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                cannot(w, "write ", name);
                close(fd);
                return false;
            }
            written += n;
        }
        done += (uint64_t)chunk;
    }
    fchmod(fd, mode);
    if (close(fd) != 0)
        return cannot(w, "write ", name);
    return true;
}

static bool write_link(struct walk* w, int dir, const char* name, sqfs_inode* inode) {
    size_t size = inode->xtra.symlink_size + 1;
    if (size > sizeof w->buffer || sqfs_readlink(w->fs, inode, w->buffer, &size) != SQFS_OK) {
        say("the file is damaged: the link %s cannot be read from the image", name);
        return false;
    }
    if (symlinkat(w->buffer, dir, name) != 0)
        return cannot(w, "make the link ", name);
    return true;
}

static bool extract_entry(struct walk* w, const char* path, sqfs_dir_entry* entry) {
    const char* name = sqfs_dentry_name(entry);
    if (!safe_name(name)) {
        say("the file is damaged: its image holds an entry named \"%s\"", name);
        return false;
    }
    sqfs_inode inode;
    if (sqfs_inode_get(w->fs, &inode, sqfs_dentry_inode(entry)) != SQFS_OK) {
        say("the file is damaged: %s cannot be read from the image", path);
        return false;
    }
    // Only permission bits: set-id bits from an image are never carried onto the disk.
    mode_t mode = inode.base.mode & 0777;
    bool wanted = !w->pattern || fnmatch(w->pattern, path, 0) == 0;
    if (wanted)
        ++w->matched;

    if (sqfs_dentry_is_dir(entry)) {
        if (w->depth + 1 >= (int)(sizeof w->levels / sizeof w->levels[0])) {
            say("the file is damaged: its folders are nested too deep");
            return false;
        }
        struct level* level = &w->levels[++w->depth];
        level->fd = -1;
        level->mode = mode | S_IRWXU;
        snprintf(level->name, sizeof level->name, "%s", name);
        if (wanted) {
            if (!open_level(w, w->depth))
                return false;
            if (w->list)
                printf("squashfs-root/%s\n", path);
        }
        return true;
    }
    if (!wanted)
        return true;
    if (!open_level(w, w->depth))
        return false;
    int dir = w->levels[w->depth].fd;
    if (unlinkat(dir, name, 0) != 0 && errno != ENOENT)
        return cannot(w, "replace ", path);
    bool ok = true;
    mode_t type = sqfs_dentry_mode(entry) & S_IFMT;
    if (type == S_IFREG)
        ok = write_file(w, dir, name, &inode, mode);
    else if (type == S_IFLNK)
        ok = write_link(w, dir, name, &inode);
    else
        return true; // devices, pipes and sockets have no place in an AppDir
    if (ok && w->list)
        printf("squashfs-root/%s\n", path);
    return ok;
}

bool extract_image(struct appimage* ai, const char* destination, const char* pattern, bool list,
                   int* write_error) {
    static struct walk w; // large buffer; one extraction at a time
    memset(&w, 0, sizeof w);
    w.fs = &ai->image->fs;
    w.pattern = pattern;
    w.list = list;
    w.write_error = write_error;
    if (write_error)
        *write_error = 0;
    bool made = mkdir(destination, 0755) == 0;
    if (!made && errno != EEXIST)
        return cannot(&w, "make ", destination);
    // An existing destination is written into only when it is a real folder: a symbolic link planted
    // there would send every file to wherever it points.
    struct stat st;
    if (lstat(destination, &st) == 0 && S_ISLNK(st.st_mode)) {
        say("%s is a symbolic link; not extracting through it (remove it, or extract in another folder)",
            destination);
        return false;
    }
    w.levels[0].fd = open(destination, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (w.levels[0].fd < 0) {
        if (errno != ELOOP)
            return cannot(&w, "open ", destination);
        say("cannot open %s: %s", destination, "it is a symbolic link; not extracting through it");
        return false;
    }
    w.levels[0].mode = 0755;

    sqfs_traverse trv;
    if (sqfs_traverse_open(&trv, w.fs, sqfs_inode_root(w.fs)) != SQFS_OK) {
        say("the file is damaged: the top folder of its image cannot be read");
        close(w.levels[0].fd);
        return false;
    }
    bool ok = true;
    sqfs_err err = SQFS_OK;
    while (ok && sqfs_traverse_next(&trv, &err)) {
        if (trv.dir_end)
            close_level(&w);
        else
            ok = extract_entry(&w, trv.path, &trv.entry);
    }
    if (ok && err != SQFS_OK) {
        say("the file is damaged: a folder of its image cannot be read");
        ok = false;
    }
    sqfs_traverse_close(&trv);
    while (w.depth > 0)
        close_level(&w);
    close(w.levels[0].fd);
    fflush(stdout);
    if (ok && pattern && w.matched == 0) {
        // A pattern that names nothing is most likely mistyped: say so, and leave no empty folder.
        say("nothing in the image matches %s", pattern);
        if (made)
            rmdir(destination);
        return false;
    }
    return ok;
}
