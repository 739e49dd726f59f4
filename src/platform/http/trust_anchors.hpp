#pragma once

// The certificate authorities a client's connections verify against, parsed once and handed to every
// connection's TLS context by reference. OpenSSL 3.0 takes a shared lock for each certificate it
// decodes, so connections that each parsed the system bundle (~150 certificates) at once spent much of
// a download waiting on that lock.

#include <cstdint>
#include <memory>
#include <string>

struct x509_store_st;

namespace app_lib::http {

// Where the anchors come from, read as libcurl reads CURLOPT_CAINFO_BLOB, CURLOPT_CAINFO and
// CURLOPT_CAPATH.
struct TrustSources {
    std::string pem;  // PEM text; when set, `file` is not read
    std::string file; // a PEM file; none when empty
    std::string dirs; // ':'-separated folders looked up by subject hash during a handshake; none when empty
};

class TrustAnchors {
  public:
    // Reads and parses the sources now; nullptr when they hold nothing usable (an unreadable or
    // malformed bundle), which libcurl refuses with CURLE_SSL_CACERT_BADFILE.
    static std::shared_ptr<const TrustAnchors> load(const TrustSources& sources);

    ~TrustAnchors();
    TrustAnchors(const TrustAnchors&) = delete;
    TrustAnchors& operator=(const TrustAnchors&) = delete;

    // Makes these anchors the ones an OpenSSL SSL_CTX verifies peers against (by reference: the context
    // may outlive this object). They go in as its verification store, not its certificate store, which
    // libcurl 7.88 still fills and flags after this call, per connection.
    bool attach(void* ssl_ctx) const;

  private:
    explicit TrustAnchors(x509_store_st* store) : m_store(store) {}
    x509_store_st* m_store;
};

// How many times this process has parsed trust sources.
std::uint64_t trust_anchor_loads();

} // namespace app_lib::http
