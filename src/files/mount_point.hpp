#pragma once

// Where an entry lives, as statx tells it, and the one test of a mount point that the clearing of a
// file's way and the orphan clean-up share.

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace app_lib::files {

// The file system of an entry: its mount, when the kernel names it, and its device.
struct Mount {
    bool has_id = false;
    std::uint64_t id = 0;
    dev_t dev = 0;
};

struct Seen {
    Mount mount;
    ino_t ino = 0;
    bool folder = false;
};

// `name` in the open folder `dir` (the folder itself with "" and AT_EMPTY_PATH in `flags`), a link
// looked at as a link; nullopt with errno set when it cannot be.
std::optional<Seen> look_at(int dir, const char* name, int flags = 0);

// Whether `entry`, found below a folder on `parent`, is a mount point. Only the kernel's mount id tells:
// a btrfs subvolume, and a file of an overlay whose layers lie on other disks, have their own device and
// no mount of their own. Without mount ids, devices decide for folders alone (a file mounted over a file
// already refuses its removal with EBUSY).
bool is_mount_point(const Seen& entry, const Mount& parent);

} // namespace app_lib::files
