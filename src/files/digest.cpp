#include "files/digest.hpp"

#include "platform/sys/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace app_lib::files {

Result<void> feed_file(const std::filesystem::path& path, sys::Sha256& digest) {
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return Unexpected(errors::from_errno(errno));
    }
    std::vector<unsigned char> buffer(HASH_BLOCK, 0);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Unexpected(errors::from_errno(errno));
        }
        if (n == 0) {
            return {};
        }
        digest.update(buffer.data(), static_cast<std::size_t>(n));
    }
}

Result<std::string> sha256_file_blocking(const std::filesystem::path& path) {
    sys::Sha256 sha;
    if (auto fed = feed_file(path, sha); !fed) {
        return Unexpected(fed.error());
    }
    return sha.hex();
}

runtime::Task<Result<std::string>> sha256_file(std::filesystem::path path) {
    auto hash = [path = std::move(path)] { return sha256_file_blocking(path); };
    co_return co_await runtime::blocking(std::move(hash));
}

} // namespace app_lib::files
