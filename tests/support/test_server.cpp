#include "support/test_server.hpp"

#include "config/endpoint.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <httplib.h>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace ql_test {

namespace {

// Aborts instead of throwing, so a setup failure ends the test process even when it happens on a
// server thread or inside a static initializer.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "test server: %s\n", what);
    std::abort();
}

// Deleters that let std::unique_ptr release OpenSSL keys and certificates through their own free
// functions.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Each call generates a new P-256 key, so the three key pairs in Material all differ.
Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("EVP_EC_gen");
    }
    return key;
}

// Builds one X.509v3 extension from its text form and appends it to cert. The context names issuer
// so that the authority key identifier can be taken from the signer.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    // A null result means OpenSSL could not build an extension of this nid from value.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
        fail("certificate extension");
    }
    X509_EXTENSION_free(ext);
}

// A CA when `issuer` is empty (self-signed), else a server certificate for the loopback names.
Cert make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
                      bool ca) {
    Cert cert(X509_new());
    X509* c = cert.get();
    // Version value 2 is X.509 v3, which the extensions below need.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Valid from one hour ago to seven days ahead, so a small clock difference cannot make the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    // With no issuer the certificate is its own signer, so its issuer name, key identifiers and
    // signature all come from itself.
    X509* signer = issuer != nullptr ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    // The subject key identifier is added before the authority key identifier, because a
    // self-signed certificate takes its authority key identifier from this same certificate.
    add_extension(c, signer, NID_subject_key_identifier, "hash");
    add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
        add_extension(c, signer, NID_ext_key_usage, "serverAuth");
        add_extension(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signed with the issuer's key when one is given, otherwise with the certificate's own key.
    if (X509_sign(c, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
        fail("X509_sign");
    }
    return cert;
}

// Writes the PEM into a memory BIO and copies the bytes into a string before freeing the BIO,
// because data points into the BIO's own buffer.
std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

// Members initialise in declaration order, so each key exists before the certificate made from it,
// and the CA exists before the server certificate it signs. The stranger carries the same common
// name as the server certificate but signs itself, so only its chain makes it untrusted.
struct Material {
    Key ca_key = make_key();
    Cert ca = make_certificate(ca_key.get(), "Quarvelin Test CA", 1, nullptr, nullptr, true);
    Key server_key = make_key();
    Cert server = make_certificate(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get(), false);
    Key stranger_key = make_key();
    Cert stranger = make_certificate(stranger_key.get(), "127.0.0.1", 3, nullptr, nullptr, false);
    TestCertificates files;

    // Creates a unique folder in the system temp directory and writes only the CA's PEM there. The
    // server keys and certificates stay in memory.
    Material() {
        std::string folder_template = (std::filesystem::temp_directory_path() / "ql-test-ca-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so afterwards the string holds the real folder
        // name.
        if (mkdtemp(folder_template.data()) == nullptr) {
            fail("mkdtemp");
        }
        m_folder = folder_template;
        files.ca_pem = to_pem(ca.get());
        files.ca_file = m_folder / "ca.pem";
        std::ofstream(files.ca_file, std::ios::binary) << files.ca_pem;
    }
    // The error_code overload swallows removal errors, so teardown at process exit never throws.
    ~Material() {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

  private:
    std::filesystem::path m_folder;
};

// A function-local static is built once on first use and destroyed at exit, which removes the
// folder.
Material& material() {
    static Material m;
    return m;
}

// Largest piece written per provider call, and the size of the deflate output buffer in
// gzip_repeated.
constexpr std::size_t CHUNK = 64 * 1024;

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

} // namespace

// The first call creates all keys and certificates.
const TestCertificates& test_certificates() {
    return material().files;
}

// Compresses in a single deflate call. Window bits 15 + 16 select the gzip wrapper, and the output
// is sized from deflateBound plus 32 spare bytes. Z_FINISH must therefore reach Z_STREAM_END in
// one pass, or the test aborts.
std::string gzip(std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail("deflateInit2");
    }
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        fail("deflate");
    }
    // total_out is the compressed length; the unused rest of the buffer is cut off.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Feeds piece into one stream times times, so memory holds a single piece plus the compressed
// output. Example: "ab" with times 3 compresses "ababab"; times 0 yields a gzip stream of empty
// text.
std::string gzip_repeated(std::string_view piece, std::size_t times) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail("deflateInit2");
    }
    std::string out;
    std::array<char, CHUNK> buffer{};
    // Calls deflate into the fixed buffer until a call leaves some space unused, which means it
    // had nothing more to emit for this flush mode. Each pass appends what was written, and the
    // lambda returns the last deflate result.
    auto drain = [&](int flush) {
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) {
                fail("deflate");
            }
            out.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
        return rc;
    };
    for (std::size_t i = 0; i < times; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        drain(Z_NO_FLUSH);
    }
    // Only the final Z_FINISH drain has to end the stream; the earlier drains just empty the
    // output.
    if (drain(Z_FINISH) != Z_STREAM_END) {
        fail("deflate end");
    }
    deflateEnd(&z);
    return out;
}

// State shared by the test thread, the handler threads and the body providers that outlive each
// handler call.
struct TestServer::Impl {
    // One log entry. bytes is atomic because body providers add to it on server threads without
    // taking mutex, while requests() reads it.
    struct Entry {
        RequestRecord record;
        std::atomic<std::uint64_t> bytes{0};
    };
    // A route together with the number of requests it has answered, which selects the next
    // scripted status.
    struct RouteState {
        std::shared_ptr<const Route> route;
        std::size_t requests = 0;
    };

    Mode mode;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = -1;
    // The CA file setting in force before construction, which the destructor restores.
    std::string previous_ca_file;

    // Guards routes, log and each record's status. It is mutable so that const readers can lock
    // it.
    mutable std::mutex mutex;
    std::map<std::string, RouteState, std::less<>> routes;
    std::vector<std::shared_ptr<Entry>> log;

    // Kept separate from mutex so that a waiting handler holds no lock the test or other handlers
    // need.
    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    bool stopping = false;

    // False when the server began stopping during the wait.
    bool wait(std::chrono::milliseconds duration) {
        std::unique_lock lock(stop_mutex);
        // With a predicate, wait_for returns true only once stopping is set; a full timeout gives
        // false, which becomes true here. After stop(), every wait returns false at once.
        return !stop_cv.wait_for(lock, duration, [this] { return stopping; });
    }

    std::string base_url() const {
        // Both HTTPS modes use the https scheme; only Http uses http.
        return (mode == Mode::Http ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port);
    }

    void handle(const httplib::Request& req, httplib::Response& res);
    void serve_body(const httplib::Ranges& ranges, httplib::Response& res,
                    const std::shared_ptr<const Route>& route, const std::shared_ptr<Entry>& entry);
};

// Records the request, then looks up the route and its scripted status under the lock. Hooks and
// the delay run outside the lock. The first matching answer wins: error status, redirect, endless
// stream, precompressed, gzip, then the plain or ranged body.
void TestServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    auto entry = std::make_shared<Entry>();
    RequestRecord& r = entry->record;
    r.method = req.method;
    r.path = req.path;
    if (req.has_header("Range")) {
        r.range = req.get_header_value("Range");
    }
    r.accept_encoding = req.get_header_value("Accept-Encoding");
    // Requests on one kept-alive connection share this address and port, which is what
    // connection_count counts.
    r.connection = req.remote_addr + ":" + std::to_string(req.remote_port);
    // httplib would otherwise apply the Range header itself to whatever is answered, error pages included;
    // this server decides about ranges on its own.
    const httplib::Ranges ranges = req.ranges;
    const_cast<httplib::Request&>(req).ranges.clear();

    std::shared_ptr<const Route> route;
    int status = 404;
    {
        std::lock_guard lock(mutex);
        if (auto it = routes.find(req.path); it != routes.end()) {
            route = it->second.route;
            const auto& seq = route->statuses;
            // The request count indexes statuses, clamped to the last entry. Example: {503, 503,
            // 200} answers 503, 503, then 200 for the third request and every later one.
            status = seq.empty() ? 200 : seq[std::min(it->second.requests, seq.size() - 1)];
            ++it->second.requests;
        }
        // Logged before the answer, so a request already appears while it is delayed or streaming.
        // Its status stays 0 until finish sets it.
        log.push_back(entry);
    }
    // Copies the answered status into the record under the lock, because requests() may read the
    // record at the same moment.
    auto finish = [&](int answered) {
        res.status = answered;
        std::lock_guard lock(mutex);
        r.status = answered;
    };
    if (route && route->on_request) {
        route->on_request();
    }
    if (route && route->on_ranged_request && r.range) {
        route->on_ranged_request();
    }
    // A delay cut short by stop() answers 503 instead of the route's answer.
    if (route && route->delay.count() > 0 && !wait(route->delay)) {
        finish(503);
        return;
    }
    // Unknown paths answer 404, and scripted non-2xx statuses answer a short text. The route's
    // extra headers are not sent for either.
    if (!route || !is_success(status)) {
        const std::string text = "status " + std::to_string(status);
        res.set_content(text, "text/plain");
        entry->bytes = text.size();
        finish(status);
        return;
    }
    // Extra route headers go on every 2xx-scripted answer, the redirect included.
    for (const auto& [name, value] : route->headers) {
        res.set_header(name, value);
    }
    if (route->redirect_to) {
        const std::string& target = *route->redirect_to;
        // A target starting with '/' is made absolute on this server's base URL; any other target
        // is sent unchanged.
        res.set_header("Location", target.starts_with("/") ? base_url() + target : target);
        finish(302);
        return;
    }
    if (route->endless) {
        // An empty body would make every chunk write nothing forever, so a single "0" is sent
        // instead.
        const std::string_view piece = route->body.empty() ? std::string_view("0") : route->body;
        // The lambda copies route and entry, which keeps route's body alive for the piece view
        // that points into it.
        res.set_chunked_content_provider(route->content_type,
                                         [route, entry, piece](std::size_t, httplib::DataSink& sink) {
                                             // A failed write means the client has gone, and
                                             // returning false ends the stream.
                                             if (!sink.write(piece.data(), piece.size())) {
                                                 return false;
                                             }
                                             entry->bytes += piece.size();
                                             return true;
                                         });
        finish(status);
        return;
    }
    // Sent exactly as stored; any Range header is ignored, and bytes is the stored compressed
    // length.
    if (route->precompressed) {
        entry->bytes = route->body.size();
        res.set_header("Content-Encoding", "gzip");
        res.set_content(route->body, route->content_type);
        finish(status);
        return;
    }
    if (route->gzip) {
        // Compressed anew for each request, so bytes records the compressed size.
        std::string packed = gzip(route->body);
        entry->bytes = packed.size();
        res.set_header("Content-Encoding", "gzip");
        res.set_content(std::move(packed), route->content_type);
        finish(status);
        return;
    }
    serve_body(ranges, res, route, entry);
    // serve_body may choose 206 or 416, so the record takes whatever status it set.
    finish(res.status);
}

void TestServer::Impl::serve_body(const httplib::Ranges& ranges, httplib::Response& res,
                                  const std::shared_ptr<const Route>& route,
                                  const std::shared_ptr<Entry>& entry) {
    const std::size_t size = route->body.size();
    std::size_t start = 0;
    res.status = 200;
    if (!route->ignore_range && ranges.size() == 1 && ranges[0].first >= 0) {
        start = static_cast<std::size_t>(ranges[0].first);
        std::size_t last = size == 0 ? 0 : size - 1;
        if (ranges[0].second >= 0) {
            last = std::min(last, static_cast<std::size_t>(ranges[0].second));
        }
        // An empty body always ends here when a range is honoured, since any start is at least its
        // size of 0.
        if (start >= size || start > last) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" +
                                            std::to_string(size));
    }
    // The body is sent from start through the end of body.
    const std::size_t length = size - start;
    if (length == 0) {
        res.set_content("", route->content_type);
        return;
    }
    // A shared flag makes the stall happen once per response, although the provider is called many
    // times.
    auto stalled = std::make_shared<bool>(false);
    res.set_content_provider(length, route->content_type,
                             [this, route, entry, start, stalled](std::size_t offset, std::size_t remaining,
                                                                  httplib::DataSink& sink) {
                                 // offset counts the bytes already sent in this response, so at is
                                 // the position within body.
                                 const std::size_t at = start + offset;
                                 if (route->cut_at && at >= *route->cut_at) {
                                     return false; // drops the connection mid-body
                                 }
                                 if (route->stall_at && !*stalled && at >= *route->stall_at) {
                                     *stalled = true;
                                     // A stall ended by stop() drops the connection instead of
                                     // finishing the body.
                                     if (!wait(route->stall)) {
                                         return false;
                                     }
                                 }
                                 // Each write is at most CHUNK and is shortened to end exactly at
                                 // cut_at, or at stall_at before the stall, so the next call
                                 // starts on that offset and its check fires. Example: stall_at
                                 // 100 with at 0 writes 100 bytes, and the next call stalls.
                                 std::size_t n = std::min(remaining, CHUNK);
                                 if (route->cut_at) {
                                     n = std::min(n, *route->cut_at - at);
                                 }
                                 if (route->stall_at && !*stalled && at < *route->stall_at) {
                                     n = std::min(n, *route->stall_at - at);
                                 }
                                 if (!sink.write(route->body.data() + at, n)) {
                                     return false;
                                 }
                                 entry->bytes += n;
                                 return true;
                             });
}

// Builds the server for the chosen mode from the shared material, sets the pool and timeouts, and
// binds a free loopback port. It then runs the accept loop on a thread, waits until that loop
// runs, and finally points the CA setting at the test CA.
TestServer::TestServer(Mode mode) : m_impl(std::make_unique<Impl>()) {
    Impl& impl = *m_impl;
    impl.mode = mode;
    Material& m = material();
    switch (mode) {
    case Mode::Https:
        // The HTTPS modes pass in the certificate and key objects held in memory; UntrustedHttps
        // uses the self-signed stranger.
        impl.server = std::make_unique<httplib::SSLServer>(m.server.get(), m.server_key.get());
        break;
    case Mode::UntrustedHttps:
        impl.server = std::make_unique<httplib::SSLServer>(m.stranger.get(), m.stranger_key.get());
        break;
    case Mode::Http:
        impl.server = std::make_unique<httplib::Server>();
        break;
    }
    if (!impl.server->is_valid()) {
        fail("server setup");
    }
    // Enough threads for a pool of idle keep-alive connections plus parallel downloads.
    impl.server->new_task_queue = [] { return new httplib::ThreadPool(48); };
    // Allows many requests per connection. The one-second keep-alive timeout limits how long a
    // server thread waits on an idle client connection.
    impl.server->set_keep_alive_max_count(100000);
    impl.server->set_keep_alive_timeout(1);
    impl.server->set_read_timeout(10);
    impl.server->set_write_timeout(10);
    // One catch-all pattern routes every GET path to handle. impl lives in the heap Impl, which
    // owns the server and so outlives it.
    impl.server->Get(".*",
                     [&impl](const httplib::Request& req, httplib::Response& res) { impl.handle(req, res); });
    // The kernel picks the free port; a value of zero or less means binding failed.
    impl.port = impl.server->bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) {
        fail("bind");
    }
    impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop runs, so a quick stop would never end it.
    for (int i = 0; !impl.server->is_running(); ++i) {
        if (i == 5000) {
            fail("listen");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Saved before the override so the destructor can restore it; clients built from now on trust
    // the test CA.
    impl.previous_ca_file = app_lib::config::ca_file();
    app_lib::config::override_ca_file(m.files.ca_file.string());
}

// Stops first, so no handler is still running when the previous setting is restored.
TestServer::~TestServer() {
    stop();
    app_lib::config::override_ca_file(m_impl->previous_ca_file);
}

// stopping is set under stop_mutex before the notify, so a waiter cannot miss it. The server is
// then stopped and the listen thread joined; on a second call the thread is no longer joinable and
// the join is skipped.
void TestServer::stop() {
    {
        std::lock_guard lock(m_impl->stop_mutex);
        m_impl->stopping = true;
    }
    m_impl->stop_cv.notify_all();
    m_impl->server->stop();
    if (m_impl->thread.joinable()) {
        m_impl->thread.join();
    }
}

std::uint16_t TestServer::port() const {
    // The constructor aborts unless the port is positive, so the cast receives the bound port.
    return static_cast<std::uint16_t>(m_impl->port);
}

std::string TestServer::base_url() const {
    return m_impl->base_url();
}

std::string TestServer::url(std::string_view path) const {
    return base_url() + std::string(path);
}

// Replacing a route resets its request count, so its statuses start again from the first. Requests
// already running keep the old Route through their shared pointer.
void TestServer::route(const std::string& path, Route route) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes[path] = Impl::RouteState{std::make_shared<const Route>(std::move(route)), 0};
}

void TestServer::remove_route(const std::string& path) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.erase(path);
}

// Copies each record with its byte count at this moment; a response still streaming may keep
// adding bytes after the copy.
std::vector<RequestRecord> TestServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<RequestRecord> out;
    out.reserve(m_impl->log.size());
    for (const auto& e : m_impl->log) {
        out.push_back(e->record);
        out.back().bytes_served = e->bytes.load();
    }
    return out;
}

// Filters a full copy of the log by exact path equality.
std::vector<RequestRecord> TestServer::requests_for(std::string_view path) const {
    std::vector<RequestRecord> all = requests();
    std::erase_if(all, [path](const RequestRecord& r) { return r.path != path; });
    return all;
}

// Counts distinct address:port strings in the current log, so entries removed by clear_log() no
// longer count.
std::size_t TestServer::connection_count() const {
    std::set<std::string> seen;
    for (const auto& r : requests()) {
        seen.insert(r.connection);
    }
    return seen.size();
}

// Route request counts are left as they are, so scripted statuses continue from where they were.
void TestServer::clear_log() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->log.clear();
}

} // namespace ql_test
