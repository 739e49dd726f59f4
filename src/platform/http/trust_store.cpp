#include "platform/http/trust_store.hpp"

#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace app_lib::http {

namespace {

// Bundles first: a bundle holds every CA itself, while a folder may hold certificates without the
// hash links OpenSSL looks them up by (Fedora's /etc/ssl/certs is such a folder).
constexpr std::array<std::string_view, 6> BUNDLES{
    "/etc/ssl/certs/ca-certificates.crt",                // Debian, Ubuntu, Arch, Gentoo, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                  // Fedora, RHEL, CentOS
    "/etc/ssl/ca-bundle.pem",                            // openSUSE, SLES
    "/etc/pki/tls/cacert.pem",                           // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", // RHEL 7 and later, Fedora
    "/etc/ssl/cert.pem",                                 // Alpine, Void, Arch
};
constexpr std::array<std::string_view, 2> FOLDERS{
    "/etc/ssl/certs",     // Debian, Ubuntu, openSUSE
    "/etc/pki/tls/certs", // Fedora, RHEL
};

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::string_view variable(const EnvLookup& env, const char* name) {
    const char* value = env ? env(name) : nullptr;
    return value != nullptr ? std::string_view(value) : std::string_view();
}

} // namespace

TrustStore find_trust_store(const EnvLookup& env, const std::filesystem::path& root) {
    TrustStore store;
    const auto add_folder = [&store](std::string_view dir) {
        if (!store.dirs.empty()) {
            store.dirs += ':';
        }
        store.dirs += dir;
    };
    // A folder of the variable adds to the bundle: an empty one, or one without hash links (Fedora's
    // /etc/ssl/certs), must not leave the client trusting nothing.
    for (std::string_view dirs = variable(env, "SSL_CERT_DIR"); !dirs.empty();) {
        const std::size_t colon = dirs.find(':');
        if (const std::string_view dir = dirs.substr(0, colon); !dir.empty() && is_folder(dir)) {
            add_folder(dir);
        }
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    if (const std::string_view file = variable(env, "SSL_CERT_FILE"); !file.empty() && is_file(file)) {
        store.file = std::string(file);
        return store;
    }
    // The list's paths are absolute; under a test's root they are read relative to it.
    const auto under_root = [&root](std::string_view path) {
        return root.empty() ? std::filesystem::path(path)
                            : root / std::filesystem::path(path).relative_path();
    };
    for (const std::string_view bundle : BUNDLES) {
        if (const auto path = under_root(bundle); is_file(path)) {
            store.file = path.string();
            return store;
        }
    }
    for (const std::string_view folder : FOLDERS) {
        if (const auto path = under_root(folder); is_folder(path)) {
            add_folder(path.string());
            return store;
        }
    }
    return store;
}

const TrustStore& system_trust_store() {
    static const TrustStore store = find_trust_store([](const char* name) { return std::getenv(name); });
    return store;
}

} // namespace app_lib::http
