/*
 * Opens the SquashFS image that follows the runtime's ELF file and checks it before use. It takes
 * the file size from fstat and the start from elf_end_offset, then checks the raw superblock's
 * magic and length against the file. After that comes squashfuse's own parsing, the root inode and
 * the low-level setup. Each failure says one message and frees what was set up so far; on success
 * the sqfs_ll goes into ai->image, and ai->fd must be open beforehand.
 */
#include "runtime.h"

#include <endian.h>
#include <errno.h>
#include <squashfuse/ll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Falls back to "unknown" when the library has no name for the type, so the message never prints a
// null.
static const char* compression_name(int type) {
    const char* name = sqfs_compression_name((sqfs_compression_type)type);
    return name ? name : "unknown";
}

bool image_open(struct appimage* ai) {
    struct stat st;
    if (fstat(ai->fd, &st) != 0) {
        say("cannot read the AppImage file: %s", strerror(errno));
        return false;
    }
    if (!elf_end_offset(ai->fd, &ai->offset)) {
        say("the file is damaged: its runtime is not a readable ELF file");
        return false;
    }
    uint64_t size = (uint64_t)st.st_size;
    // This also keeps size - ai->offset below from wrapping around.
    if (ai->offset >= size) {
        say("the file is damaged or truncated: nothing follows the runtime at offset %llu",
            (unsigned long long)ai->offset);
        return false;
    }

    // The superblock records how many bytes the image holds: a shorter file lost its end. This is
    // checked before the library reads any table, since those lie near the end.
    struct squashfs_super_block sb;
    if (pread(ai->fd, &sb, sizeof sb, (off_t)ai->offset) != (ssize_t)sizeof sb ||
        le32toh(sb.s_magic) != SQUASHFS_MAGIC) {
        say("the file is damaged: no SquashFS image follows the runtime at offset %llu",
            (unsigned long long)ai->offset);
        return false;
    }
    uint64_t used = le64toh(sb.bytes_used);
    // For example, a 10 000 000-byte file with the image at 200 000 has 9 800 000 bytes left, so a
    // bytes_used of 9 900 000 is refused.
    if (used > size - ai->offset) {
        say("the file is truncated: its image needs %llu bytes after the runtime, the file has %llu",
            (unsigned long long)used, (unsigned long long)(size - ai->offset));
        return false;
    }

    sqfs_ll* ll = calloc(1, sizeof *ll);
    if (!ll) {
        say("out of memory");
        return false;
    }
    sqfs_err err = sqfs_init(&ll->fs, ai->fd, (size_t)ai->offset);
    switch (err) {
    case SQFS_OK:
        break;
    case SQFS_BADFORMAT:
        say("the file is damaged: no SquashFS image follows the runtime at offset %llu",
            (unsigned long long)ai->offset);
        free(ll);
        return false;
    case SQFS_BADVERSION:
        say("the file's SquashFS image has a version this runtime cannot read");
        free(ll);
        return false;
    case SQFS_BADCOMP:
        // The compression type is taken from the superblock copy in ll->fs.
        say("the file's SquashFS image uses %s compression, which this runtime cannot read",
            compression_name(ll->fs.sb.compression));
        free(ll);
        return false;
    default:
        say("the file is damaged or truncated: its SquashFS image cannot be read");
        free(ll);
        return false;
    }
    sqfs_inode root;
    // The AppDir is a folder, so a root that is neither a basic nor an extended directory counts
    // as damage.
    if (sqfs_inode_get(&ll->fs, &root, sqfs_inode_root(&ll->fs)) != SQFS_OK ||
        (root.base.inode_type != SQUASHFS_DIR_TYPE && root.base.inode_type != SQUASHFS_LDIR_TYPE)) {
        say("the file is damaged: the top folder of its image cannot be read");
        // sqfs_destroy undoes sqfs_init before the struct itself is freed.
        sqfs_destroy(&ll->fs);
        free(ll);
        return false;
    }
    if (sqfs_ll_init(ll) != SQFS_OK) {
        say("the file is damaged: its image's inode table cannot be read");
        sqfs_destroy(&ll->fs);
        free(ll);
        return false;
    }
    // Not freed on success: the image stays open for the rest of the process.
    ai->image = ll;
    return true;
}
