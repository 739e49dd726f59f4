/*
 * Tests find_trust_store, which takes an environment lookup and a root folder and returns the CA
 * bundle file and a colon-separated list of certificate folders. Each table row builds a fake tree
 * under a fresh temporary root and supplies the variables through a getenv-like lambda. The answer
 * is compared after every "@" in the row is replaced by that root. The rows fix the precedence: an
 * existing SSL_CERT_FILE replaces the bundle search, existing SSL_CERT_DIR folders come first in
 * the list, and a known hashed folder is listed only when no bundle was found.
 */
#include "platform/http/trust_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using app_lib::http::find_trust_store;
using app_lib::http::TrustStore;
namespace fs = std::filesystem;

// A fake root holding some of the places distributions keep their CAs ("name/" is a folder), and the
// variables set; the expected store is written with "@" for the fake root.
struct Case {
    const char* what;
    // Entries ending in '/' become folders; the rest become files holding one certificate header
    // line.
    std::vector<std::string> present;
    std::map<std::string, std::string> env;
    // Holds file and dirs, each empty when nothing was chosen; dirs joins several folders with
    // ':'.
    TrustStore expected;
};

// The negative rows cover a folder standing at a bundle's path, an SSL_CERT_FILE naming a folder,
// variables naming missing paths, and empty variables; each leaves the answer as if that entry
// were absent.
const std::vector<Case> CASES = {
    {"Debian",
     {"etc/ssl/certs/ca-certificates.crt", "etc/ssl/certs/", "etc/ssl/cert.pem"},
     {},
     {"@/etc/ssl/certs/ca-certificates.crt", ""}},
    {"Fedora: its /etc/ssl/certs holds no hash links, the bundle wins",
     {"etc/ssl/certs/", "etc/pki/tls/certs/ca-bundle.crt", "etc/pki/tls/certs/", "etc/ssl/cert.pem"},
     {},
     {"@/etc/pki/tls/certs/ca-bundle.crt", ""}},
    {"openSUSE", {"etc/ssl/ca-bundle.pem", "etc/ssl/certs/"}, {}, {"@/etc/ssl/ca-bundle.pem", ""}},
    {"OpenELEC", {"etc/pki/tls/cacert.pem"}, {}, {"@/etc/pki/tls/cacert.pem", ""}},
    {"RHEL's extracted bundle",
     {"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "etc/ssl/cert.pem"},
     {},
     {"@/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ""}},
    {"Alpine", {"etc/ssl/cert.pem", "etc/ssl/certs/"}, {}, {"@/etc/ssl/cert.pem", ""}},
    {"only a hashed folder", {"etc/ssl/certs/"}, {}, {"", "@/etc/ssl/certs"}},
    {"only Fedora's folder", {"etc/pki/tls/certs/"}, {}, {"", "@/etc/pki/tls/certs"}},
    {"a folder where a bundle is expected is no bundle", {"etc/ssl/cert.pem/"}, {}, {"", ""}},
    {"nothing: curl's defaults", {}, {}, {"", ""}},
    {"SSL_CERT_FILE before every listed place",
     {"etc/ssl/certs/ca-certificates.crt", "mine.pem"},
     {{"SSL_CERT_FILE", "@/mine.pem"}},
     {"@/mine.pem", ""}},
    {"SSL_CERT_DIR adds its folder; the bundle is still looked for",
     {"etc/ssl/certs/ca-certificates.crt", "hashed/"},
     {{"SSL_CERT_DIR", "@/hashed"}},
     {"@/etc/ssl/certs/ca-certificates.crt", "@/hashed"}},
    {"SSL_CERT_DIR naming a folder without hash links: Fedora's bundle still found",
     {"etc/ssl/certs/", "etc/pki/tls/certs/ca-bundle.crt"},
     {{"SSL_CERT_DIR", "@/etc/ssl/certs"}},
     {"@/etc/pki/tls/certs/ca-bundle.crt", "@/etc/ssl/certs"}},
    {"SSL_CERT_DIR and no bundle anywhere: the hashed folder found comes after it",
     {"etc/pki/tls/certs/", "mine/"},
     {{"SSL_CERT_DIR", "@/mine"}},
     {"", "@/mine:@/etc/pki/tls/certs"}},
    {"both variables together: the file replaces the bundle, the folder adds to it",
     {"etc/ssl/certs/ca-certificates.crt", "mine.pem", "hashed/"},
     {{"SSL_CERT_FILE", "@/mine.pem"}, {"SSL_CERT_DIR", "@/hashed"}},
     {"@/mine.pem", "@/hashed"}},
    {"SSL_CERT_DIR as a list: every folder that exists, in order",
     {"second/", "third/"},
     {{"SSL_CERT_DIR", "@/missing::@/second:@/third"}},
     {"", "@/second:@/third"}},
    {"variables naming nothing that exists are passed over",
     {"etc/pki/tls/certs/ca-bundle.crt", "a-folder/"},
     {{"SSL_CERT_FILE", "@/missing.pem"}, {"SSL_CERT_DIR", "@/missing"}},
     {"@/etc/pki/tls/certs/ca-bundle.crt", ""}},
    {"SSL_CERT_FILE naming a folder is passed over",
     {"etc/ssl/ca-bundle.pem", "a-folder/"},
     {{"SSL_CERT_FILE", "@/a-folder"}},
     {"@/etc/ssl/ca-bundle.pem", ""}},
    {"empty variables are unset ones",
     {"etc/ssl/cert.pem"},
     {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
     {"@/etc/ssl/cert.pem", ""}},
};

// Replaces every '@', not just a leading one, so lists work: with root /tmp/r, "@/a:@/b" becomes
// "/tmp/r/a:/tmp/r/b". Text without '@', including an empty string, comes back unchanged.
std::string rooted(const fs::path& root, const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '@' ? root.string() : std::string(1, c);
    }
    return out;
}

TEST(TrustStore, TheVariablesAsOpenSslReadsThemElseTheFirstPlaceThatExists) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        ql_test::TempDir root;
        for (const std::string& entry : c.present) {
            const fs::path path = root.path() / entry;
            if (entry.ends_with('/')) {
                fs::create_directories(path);
            } else {
                fs::create_directories(path.parent_path());
                ql_test::write_file(path, "-----BEGIN CERTIFICATE-----\n");
            }
        }
        // The map owns the rooted values, so the c_str pointers the lookup hands out stay valid
        // for the whole row.
        std::map<std::string, std::string> env;
        for (const auto& [name, value] : c.env) {
            env[name] = rooted(root.path(), value);
        }
        // Answers like getenv: nullptr for a name not in the row, and an empty string for one set
        // to empty.
        const auto lookup = [&env](const char* name) -> const char* {
            const auto found = env.find(name);
            return found == env.end() ? nullptr : found->second.c_str();
        };
        const TrustStore expected{rooted(root.path(), c.expected.file), rooted(root.path(), c.expected.dirs)};
        // The extra calls in the message run only when the comparison fails, and print both fields
        // of the answer.
        EXPECT_EQ(find_trust_store(lookup, root.path()), expected)
            << "got file '" << find_trust_store(lookup, root.path()).file << "', dirs '"
            << find_trust_store(lookup, root.path()).dirs << "'";
    }
}

TEST(TrustStore, ALinkToABundleCounts) {
    // /etc/ssl/cert.pem is usually a link to the distribution's bundle.
    ql_test::TempDir root;
    fs::create_directories(root / "etc/ssl");
    fs::create_directories(root / "etc/pki/tls/certs");
    ql_test::write_file(root / "etc/pki/tls/certs/real.pem", "x");
    // A relative link, resolved from etc/ssl; the expected file is the link's own path, not its
    // target.
    fs::create_symlink("../pki/tls/certs/real.pem", root / "etc/ssl/cert.pem");
    // A link to nothing sits beside it, and the answer is still cert.pem.
    fs::create_symlink("missing.pem", root / "etc/ssl/ca-bundle.pem");
    // With a null lookup, the answer comes from the files alone.
    EXPECT_EQ(find_trust_store(nullptr, root.path()).file, (root / "etc/ssl/cert.pem").string());
}

} // namespace
