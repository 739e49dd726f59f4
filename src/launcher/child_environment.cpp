/*
 * Builds the environment for a program launched from inside an AppImage. `clean_child_environment`
 * finds APPDIR among the UTF-8 variables. It then produces edits that remove a fixed list of
 * runtime and toolkit variables and strip mount-folder entries from ':'-separated values.
 * `child_environment` applies those edits to the current environ, drops the names
 * `sys::own_variables` reports, and appends edited variables that were not met. When APPDIR is
 * missing or consists only of slashes, no edits are made.
 */
#include "launcher/child_environment.hpp"

#include "platform/sys/own_environment.hpp"
#include "platform/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

// Declared here so the environment can be walked directly as the system holds it.
extern char** environ; // NOLINT(readability-redundant-declaration)

namespace app_lib::launcher {

namespace {

// Set by the AppImage runtime or for the launcher's own toolkit; meaningless to another program.
constexpr std::array<std::string_view, 8> REMOVED = {
    "OWD",
    "ARGV0",
    "APPDIR",
    "APPIMAGE",
    "GTK_THEME",
    "GDK_BACKEND",
    "PYTHONDONTWRITEBYTECODE",
    "GST_REGISTRY_REUSE_PLUGIN_SCANNER",
};

// Both views point into the environ strings, so they stay valid only while the environment is not
// changed.
struct Variable {
    std::string_view name;
    std::string_view value;
};

// The environment's UTF-8 variables, in the order the system lists them.
std::vector<Variable> utf8_variables() {
    std::vector<Variable> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        Variable v{text.substr(0, eq), text.substr(eq + 1)};
        // A variable with invalid UTF-8 gets no edit; `child_environment` passes it on unchanged
        // unless it is one of the own variables.
        if (text::is_valid_utf8(v.name) && text::is_valid_utf8(v.value)) {
            out.push_back(v);
        }
    }
    return out;
}

// The ':'-entries of `value` that are not empty and lie outside the mount folder.
std::optional<std::string> without_mount(std::string_view value, std::string_view mount) {
    std::string kept;
    bool any = false;
    std::size_t start = 0;
    // `<=` lets a trailing ':' produce a last empty entry, which is then dropped. For example,
    // "/m/bin::/usr/bin" with mount "/m" becomes "/usr/bin".
    while (start <= value.size()) {
        auto end = value.find(':', start);
        if (end == std::string_view::npos) {
            end = value.size();
        }
        const std::string_view entry = value.substr(start, end - start);
        // A separator must follow the mount text, so "/mnt/x" is not inside "/m".
        const bool inside = entry == mount || (entry.starts_with(mount) && entry.size() > mount.size() &&
                                               entry[mount.size()] == '/');
        if (!entry.empty() && !inside) {
            if (any) {
                kept.push_back(':');
            }
            kept.append(entry);
            any = true;
        }
        start = end + 1;
    }
    // Nothing left means the variable is removed altogether rather than set to an empty value.
    if (!any) {
        return std::nullopt;
    }
    return kept;
}

} // namespace

std::vector<EnvEdit> clean_child_environment() {
    const auto variables = utf8_variables();
    const auto appdir = std::find_if(variables.begin(), variables.end(),
                                     [](const Variable& v) { return v.name == "APPDIR"; });
    if (appdir == variables.end()) {
        return {};
    }
    std::string_view mount = appdir->value;
    // Trailing slashes are trimmed so that APPDIR "/m/" still matches entries such as "/m/x".
    while (!mount.empty() && mount.back() == '/') {
        mount.remove_suffix(1);
    }
    if (mount.empty()) {
        return {};
    }
    std::vector<EnvEdit> edits;
    for (const auto& v : variables) {
        if (std::find(REMOVED.begin(), REMOVED.end(), v.name) != REMOVED.end()) {
            edits.push_back({std::string(v.name), std::nullopt});
        } else if (v.value.find(mount) != std::string_view::npos) {
            edits.push_back({std::string(v.name), without_mount(v.value, mount)});
        }
    }
    return edits;
}

std::vector<std::string> child_environment(const std::vector<EnvEdit>& edits) {
    std::unordered_map<std::string_view, const EnvEdit*> by_name;
    for (const auto& edit : edits) {
        // When two edits share a name, the later one wins.
        by_name[edit.name] = &edit;
    }
    const auto own = sys::own_variables();
    std::vector<std::string> out;
    std::vector<std::string_view> replaced;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // An entry without '=' takes its whole text as the name.
        const std::string_view name = text.substr(0, text.find('='));
        const auto it = by_name.find(name);
        if (it == by_name.end()) {
            if (std::find(own.begin(), own.end(), name) == own.end()) {
                out.emplace_back(text);
            }
            continue;
        }
        const EnvEdit& edit = *it->second;
        // A name listed twice in the environment gets the new value once.
        if (edit.value && std::find(replaced.begin(), replaced.end(), edit.name) == replaced.end()) {
            out.push_back(edit.name + "=" + *edit.value);
            replaced.push_back(edit.name);
        }
    }
    // Edits whose names did not appear in the environment are appended at the end, each once.
    for (const auto& edit : edits) {
        if (edit.value && std::find(replaced.begin(), replaced.end(), edit.name) == replaced.end()) {
            out.push_back(edit.name + "=" + *edit.value);
            replaced.push_back(edit.name);
        }
    }
    return out;
}

} // namespace app_lib::launcher
