#pragma once

// Makes a folder refuse new files for as long as the guard lives, even for root (CI runs as root,
// which ignores permission bits): as root the folder is marked immutable instead.

#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ql_test {

class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {
        if (geteuid() != 0) {
            m_active = ::chmod(m_folder.c_str(), 0555) == 0;
            return;
        }
        m_active = set_immutable(true);
    }
    ~ReadOnlyFolder() {
        if (!m_active) {
            return;
        }
        if (geteuid() != 0) {
            ::chmod(m_folder.c_str(), 0755);
        } else {
            set_immutable(false);
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False when this file system offers no way to do it; the test should then skip.
    bool active() const { return m_active; }

  private:
    bool set_immutable(bool on) {
        int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    std::filesystem::path m_folder;
    bool m_active = false;
};

} // namespace ql_test
