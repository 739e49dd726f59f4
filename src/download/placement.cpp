#include "download/placement.hpp"

#include "files/install_error.hpp"
#include "platform/sys/unique_fd.hpp"
#include "platform/text/ascii.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace app_lib::download {

bool is_binary_path(const std::filesystem::path& target) {
    // ASCII folding gives the same answer as the full Unicode lower-case mapping here: the only
    // non-ASCII letter that lower-cases to ASCII is KELVIN SIGN (to 'k'), and no pattern has a 'k'.
    const std::string text = text::lower_ascii(files::path_text(target));
    return text.ends_with(".sh") || text.find("/binaries/linux/") != std::string::npos ||
           text.find("/binaries/mac/") != std::string::npos;
}

runtime::Task<void> mark_binaries_executable(int folder, std::filesystem::path target) {
    if (!is_binary_path(target)) {
        co_return;
    }
    auto mark = [folder, target = std::move(target)] {
        // Our own file, just renamed into place: a link or anything but a regular file there is not.
        sys::UniqueFd fd(
            ::openat(folder, target.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return;
        }
        // Exactly 0o755: set-id and sticky bits go, and so does write access for group and others.
        (void)::fchmod(fd.get(), 0755);
    };
    co_await runtime::blocking(std::move(mark));
}

} // namespace app_lib::download
