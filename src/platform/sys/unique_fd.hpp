#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace app_lib::sys {

// Owns a file descriptor and closes it on every path out.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    // Hands the descriptor to a new owner (fdopendir).
    int release() { return std::exchange(m_fd, -1); }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }
    // Closes now; a late write error shows here. Answers errno, or 0.
    int close() {
        const int fd = std::exchange(m_fd, -1);
        if (fd < 0) {
            return 0;
        }
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int m_fd;
};

// Writes everything, retrying short writes and EINTR. Answers errno, or 0.
int write_all(int fd, const char* data, std::size_t size);

} // namespace app_lib::sys
