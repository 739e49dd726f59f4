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
    std::string dir;  // a folder of certificates named by their OpenSSL subject hash; empty when none

    bool empty() const { return file.empty() && dir.empty(); }
    bool operator==(const TrustStore&) const = default;
};

using EnvLookup = std::function<const char*(const char* name)>;

// SSL_CERT_FILE and SSL_CERT_DIR (OpenSSL's variables; the folder variable may list several folders
// separated by ':') when they name something that exists; otherwise the first bundle, then the first
// hashed folder, of the places distributions use, looked up below `root` (a test's fake file system;
// the real root when empty). Empty when nothing is found: libcurl's own defaults then apply.
TrustStore find_trust_store(const EnvLookup& env, const std::filesystem::path& root = {});

// This process's store, looked up once from the real environment and file system.
const TrustStore& system_trust_store();

} // namespace app_lib::http
