#include "updater/leftovers.hpp"

#include "platform/sys/pid_tagged_name.hpp"
#include "platform/sys/unique_fd.hpp"
#include "platform/text/lossy_utf8.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::updater {

namespace {

bool ended(const sys::PidTag& name, pid_t own_pid) {
    if (name.pid != own_pid) {
        return !sys::process_runs(name.pid);
    }
    // Read after the entry was seen: an install of ours takes its value before it makes its file. A
    // value handed out already was ours, and its install removed any earlier file of that name.
    return name.number >= TEMP_COUNTER.load();
}

} // namespace

std::size_t remove_ended_leftovers(const AppImageTarget& target) {
    sys::UniqueFd folder(::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return 0;
    }
    // The listing takes its own descriptor: `folder` stays for the removals, and closes either way.
    sys::UniqueFd for_listing(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    DIR* listing = for_listing.valid() ? ::fdopendir(for_listing.get()) : nullptr;
    if (listing == nullptr) {
        return 0;
    }
    for_listing.release();
    const std::string prefix = fmt::format(".{}.update-", text::to_lossy_utf8(target.file_name));
    const pid_t own_pid = ::getpid();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const auto name = sys::parse_pid_tagged(entry->d_name, prefix, "");
        if (!name || !ended(*name, own_pid)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        // Whatever the name holds by now goes as a name; unlinking never follows a link.
        if (::unlinkat(folder.get(), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

} // namespace app_lib::updater
