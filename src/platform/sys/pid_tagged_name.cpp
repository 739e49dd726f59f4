/*
 * Parses pid-tagged temporary names and tells whether a pid still runs. A name is accepted only in
 * its canonical spelling, so each pid and number has exactly one name.
 */
#include "platform/sys/pid_tagged_name.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>

namespace app_lib::sys {

namespace {

template <class T> std::optional<T> canonical_number(std::string_view text) {
    T value{};
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars rejects a sign and overflow, the end check rejects trailing text, and the last
    // test rejects zero padding: "07" fails, while "0" passes.
    if (text.empty() || err != std::errc() || end != text.data() + text.size() ||
        (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<PidTag> parse_pid_tagged(std::string_view entry, std::string_view prefix,
                                       std::string_view suffix) {
    // The size check keeps the substr below from underflowing when the prefix and suffix would
    // overlap.
    if (entry.size() < prefix.size() + suffix.size() || !entry.starts_with(prefix) ||
        !entry.ends_with(suffix)) {
        return std::nullopt;
    }
    // For example, prefix "dl-" and suffix ".part" turn "dl-123-4.part" into "123-4".
    entry = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    // The first dash splits the text, so "123-4-5" leaves "4-5" as the number, and that fails the
    // end check.
    const auto dash = entry.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto pid = canonical_number<pid_t>(entry.substr(0, dash));
    const auto number = canonical_number<std::uint64_t>(entry.substr(dash + 1));
    if (!pid || !number || *pid <= 0) {
        return std::nullopt;
    }
    return PidTag{*pid, *number};
}

bool process_runs(pid_t pid) {
    // Signal 0 only probes. EPERM means the process exists but may not be signalled, and errno is
    // read only when kill fails.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace app_lib::sys
