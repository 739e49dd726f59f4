/*
 * Reads an entry's mount id, device, inode and type with statx without following links, and from
 * those decides whether an entry is a mount point below its parent's mount.
 */
#include "files/mount_point.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace app_lib::files {

std::optional<Seen> look_at(int dir, const char* name, int flags) {
    struct statx stx {};
    if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_MNT_ID, &stx) != 0) {
        return std::nullopt;
    }
    Seen seen;
    // The mask tells whether the kernel filled the mount id; without it, is_mount_point falls back
    // to devices.
    seen.mount.has_id = (stx.stx_mask & STATX_MNT_ID) != 0;
    seen.mount.id = stx.stx_mnt_id;
    seen.mount.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    seen.ino = stx.stx_ino;
    seen.folder = S_ISDIR(stx.stx_mode);
    return seen;
}

bool is_mount_point(const Seen& entry, const Mount& parent) {
    if (entry.mount.has_id && parent.has_id) {
        return entry.mount.id != parent.id;
    }
    return entry.folder && entry.mount.dev != parent.dev;
}

} // namespace app_lib::files
