#include "updater/leftovers.hpp"

#include "platform/sys/unique_fd.hpp"
#include "platform/text/lossy_utf8.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::updater {

namespace {

struct TempName {
    pid_t pid = 0;
    std::uint32_t counter = 0;
};

// A decimal number written as fmt writes it: no sign, no leading zero.
template <class T> std::optional<T> canonical_number(std::string_view text) {
    T value{};
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || err != std::errc() || end != text.data() + text.size() ||
        (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    return value;
}

// The pid and counter of `entry` when it is a temporary name of ours beginning with `prefix`.
std::optional<TempName> parse_temp_name(std::string_view entry, std::string_view prefix) {
    if (!entry.starts_with(prefix)) {
        return std::nullopt;
    }
    entry.remove_prefix(prefix.size());
    const auto dash = entry.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto pid = canonical_number<pid_t>(entry.substr(0, dash));
    const auto counter = canonical_number<std::uint32_t>(entry.substr(dash + 1));
    // Pid 0 or below would make kill() name a process group.
    if (!pid || !counter || *pid <= 0) {
        return std::nullopt;
    }
    return TempName{*pid, *counter};
}

bool process_runs(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool ended(const TempName& name, pid_t own_pid) {
    if (name.pid != own_pid) {
        return !process_runs(name.pid);
    }
    // Read after the entry was seen: an install of ours takes its value before it makes its file. A
    // value handed out already was ours, and its install removed any earlier file of that name.
    return name.counter >= TEMP_COUNTER.load();
}

} // namespace

std::size_t remove_ended_leftovers(const AppImageTarget& target) {
    sys::UniqueFd folder(::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return 0;
    }
    DIR* listing = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        return 0;
    }
    const std::string prefix = fmt::format(".{}.update-", text::to_lossy_utf8(target.file_name));
    const pid_t own_pid = ::getpid();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const auto name = parse_temp_name(entry->d_name, prefix);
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
