#include "platform/http/trust_anchors.hpp"

#include <atomic>
#include <climits>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace app_lib::http {

namespace {

std::atomic<std::uint64_t> g_loads{0};

// Every certificate and CRL of the text, as libcurl imports CURLOPT_CAINFO_BLOB; false when the text
// is malformed or holds neither.
bool add_pem_text(X509_STORE* store, const std::string& text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) {
        return false;
    }
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (infos == nullptr) {
        return false;
    }
    int added = 0;
    bool ok = true;
    for (int i = 0; ok && i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr) {
            ok = X509_STORE_add_cert(store, info->x509) == 1;
            added += ok ? 1 : 0;
        }
        if (ok && info->crl != nullptr) {
            ok = X509_STORE_add_crl(store, info->crl) == 1;
            added += ok ? 1 : 0;
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return ok && added > 0;
}

bool fill(X509_STORE* store, const TrustSources& sources) {
    if (!sources.pem.empty()) {
        if (!add_pem_text(store, sources.pem)) {
            return false;
        }
    } else if (!sources.file.empty() && X509_STORE_load_file(store, sources.file.c_str()) != 1) {
        return false;
    }
    if (!sources.dirs.empty() && X509_STORE_load_path(store, sources.dirs.c_str()) != 1) {
        return false;
    }
    // A certificate decodes its extensions on first use and keeps them; done here, before the store is
    // shared, so that connections on several threads only read them.
    const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)); cert != nullptr) {
            X509_check_purpose(cert, -1, 0);
        }
    }
    // The flags libcurl sets on each connection's store when it verifies the peer: issuers from the
    // store before those the server sends, and any certificate of the store as an anchor.
    return X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) == 1;
}

} // namespace

std::shared_ptr<const TrustAnchors> TrustAnchors::load(const TrustSources& sources) {
    g_loads.fetch_add(1, std::memory_order_relaxed);
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return nullptr;
    }
    const bool ok = fill(store, sources);
    // A refused source leaves its reasons queued on this thread, where the next handshake's error
    // report would pick them up.
    ERR_clear_error();
    if (!ok) {
        X509_STORE_free(store);
        return nullptr;
    }
    return std::shared_ptr<const TrustAnchors>(new TrustAnchors(store));
}

TrustAnchors::~TrustAnchors() {
    X509_STORE_free(m_store);
}

bool TrustAnchors::attach(void* ssl_ctx) const {
    return SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX*>(ssl_ctx), m_store) == 1;
}

std::uint64_t trust_anchor_loads() {
    return g_loads.load(std::memory_order_relaxed);
}

} // namespace app_lib::http
