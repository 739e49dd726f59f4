#pragma once

// Where this machine keeps the certificate authorities it trusts. libcurl only knows the path it was
// built with (Debian's, for the one the AppImage carries), so on other distributions the client
// would trust nothing without this look-up.

#include <filesystem>
#include <functional>
#include <string>

namespace app_lib::http {

struct TrustStore {
    std::string file; // a PEM bundle; empty when none
    // Folders of certificates named by their OpenSSL subject hash, ':'-separated as OpenSSL (and so
    // curl's CAPATH) reads them; empty when none.
    std::string dirs;

    bool empty() const { return file.empty() && dirs.empty(); }
    bool operator==(const TrustStore&) const = default;
};

using EnvLookup = std::function<const char*(const char* name)>;

// The bundle: SSL_CERT_FILE when it names a file (it replaces the bundle, as in OpenSSL), else the first
// bundle found at the places distributions use. The folders: each one of SSL_CERT_DIR's ':'-separated
// list that exists (they add to the bundle, as in OpenSSL), then, only when no bundle was found at all,
// the first hashed folder found at those places. Places are looked up below `root` (a test's fake file
// system; the real root when empty). Empty when nothing is found: libcurl's own defaults then apply.
TrustStore find_trust_store(const EnvLookup& env, const std::filesystem::path& root = {});

// This process's store, looked up once from the real environment and file system.
const TrustStore& system_trust_store();

} // namespace app_lib::http
