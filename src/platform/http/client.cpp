/*
 * Performs HTTP and HTTPS GETs through libcurl. Client holds one Shared state: settings, trust
 * sources, lazily parsed trust anchors and a pool of curl share handles. Each get or stream builds
 * a Transfer on the calling thread. The Transfer borrows one share, parses and checks the URL,
 * configures an easy handle and runs it. Its header and body callbacks report the final status
 * once, count body bytes against the limit and pass data on. curl result codes are then mapped to
 * ClientError kinds, whose description gives the text shown to users.
 */
#include "platform/http/client.hpp"

#include "platform/http/trust_anchors.hpp"
#include "platform/http/trust_store.hpp"
#include "platform/text/ascii.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <exception>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::http {

namespace {

// Following more redirects than this ends the transfer with CURLE_TOO_MANY_REDIRECTS, which
// classify turns into a Redirect error.
constexpr long MAX_REDIRECTS = 10;
// Receive buffer size (512 KiB), asked for on streamed transfers only.
constexpr long STREAM_BUFFER_SIZE = 512L * 1024;

void global_init() {
    // C++ runs this static initialiser once, even with concurrent callers. A failure aborts the
    // process, because no curl handle could work after it.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        std::fprintf(stderr, "curl_global_init: %s\n", curl_easy_strerror(rc));
        std::abort();
    }
}

ClientError make_error(ClientError::Kind kind, std::optional<std::string> url, std::string detail) {
    ClientError e;
    e.kind = kind;
    e.url = std::move(url);
    e.detail = std::move(detail);
    return e;
}

// Reads a file whole in binary mode. A file that cannot be opened, or a read error, gives nothing;
// an empty file gives an empty string.
std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return content;
}

// What each connection trusts, as libcurl would read it with our options and its built-in defaults:
// extra anchors travel in one text with the system bundle (libcurl's CA blob replaced its CA file rather
// than adding to it), and hashed folders apply beside either.
std::expected<TrustSources, ClientError> trust_sources(const ClientSettings& settings,
                                                       const TrustStore& store) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // Without version info or a built-in bundle path, the default counts as empty.
    const char* default_file = info != nullptr && info->cainfo != nullptr ? info->cainfo : "";
    const char* default_dirs = info != nullptr && info->capath != nullptr ? info->capath : "";
    TrustSources sources;
    // curl's built-in bundle path may name a file this machine lacks, which would fail every handshake
    // even when a folder holds the right CA.
    sources.file = !store.file.empty() ? store.file : store.dirs.empty() ? default_file : "";
    // Example: a store with only a folder gives no file and that folder. An empty store falls back
    // to curl's built-in file and folder.
    sources.dirs = !store.dirs.empty() ? store.dirs : default_dirs;
    const std::string& extra_file = settings.extra_ca_file;
    // Without extra anchors, no bundle text is built and the file and folders are used as they
    // are.
    if (extra_file.empty() && settings.extra_ca_pem.empty()) {
        return sources;
    }
    std::string bundle;
    if (!sources.file.empty()) {
        // An unreadable system bundle is skipped, leaving only the extra anchors. An unreadable
        // extra file, by contrast, fails the client.
        if (auto system = read_whole_file(sources.file)) {
            bundle = std::move(*system);
        }
    }
    if (!extra_file.empty()) {
        auto extra = read_whole_file(extra_file);
        if (!extra) {
            return std::unexpected(
                make_error(ClientError::Kind::Builder, std::nullopt, "cannot read CA file " + extra_file));
        }
        // A newline before each added part keeps two PEM blocks from running together when the
        // earlier text lacks a final newline.
        bundle += '\n';
        bundle += *extra;
    }
    if (!settings.extra_ca_pem.empty()) {
        bundle += '\n';
        bundle += settings.extra_ca_pem;
    }
    sources.pem = std::move(bundle);
    return sources;
}

// Lowers only the text, so `prefix` must already be lower case: "HTTP/1.1 200" matches "http/".
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text::lower_ascii(text.substr(0, prefix.size())) == prefix;
}

// Failures that happen before a connection can carry a request.
bool is_connect_failure(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

} // namespace

// A share handle holds a connection cache, TLS sessions and DNS entries. libcurl does not support
// using shared connections or TLS sessions from concurrent threads (a race inside OpenSSL showed it), so
// each share is lent to one transfer at a time: parallel transfers get a share each, and a transfer
// that follows another reuses the connection the earlier one left.
struct Client::Shared {
    ClientSettings settings;
    TrustSources trust;
    // Set when the default constructor could not build a client: every request answers it.
    std::optional<ClientError> broken;

    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    // Only shares in the idle pool are cleaned up here. Each Transfer returns its share through
    // give_back before it ends.
    ~Shared() {
        for (CURLSH* share : m_idle) {
            curl_share_cleanup(share);
        }
    }

    static std::expected<std::shared_ptr<Shared>, ClientError> make(const ClientSettings& settings);

    // The anchors, parsed by the first connection that needs them; connections made at the same time
    // wait for that one. A failed parse is tried again by the next connection.
    std::shared_ptr<const TrustAnchors> anchors() const {
        std::lock_guard lock(m_anchors_mutex);
        if (m_anchors == nullptr) {
            m_anchors = TrustAnchors::load(trust);
        }
        return m_anchors;
    }

    // A share no other transfer holds until give_back; nullptr when curl cannot make one.
    CURLSH* borrow() const {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                CURLSH* share = m_idle.back(); // the latest returned holds the freshest connection
                m_idle.pop_back();
                return share;
            }
        }
        // The share is made outside the lock. The pool grows to the largest number of transfers
        // run at once and never shrinks before destruction.
        return new_share();
    }
    void give_back(CURLSH* share) const {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(share);
    }

  private:
    // Each share carries connections, TLS sessions and DNS entries. No lock callbacks are set,
    // because a share is lent to one transfer at a time. A share that cannot take all three is
    // freed, and null is returned.
    static CURLSH* new_share() {
        CURLSH* share = curl_share_init();
        if (share == nullptr) {
            return nullptr;
        }
        const bool ok = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
        if (!ok) {
            curl_share_cleanup(share);
            return nullptr;
        }
        return share;
    }

    mutable std::mutex m_mutex;
    mutable std::vector<CURLSH*> m_idle;
    mutable std::mutex m_anchors_mutex;
    mutable std::shared_ptr<const TrustAnchors> m_anchors;
};

std::expected<std::shared_ptr<Client::Shared>, ClientError>
Client::Shared::make(const ClientSettings& settings) {
    global_init();
    // Zero and unset timeouts pass this check; configure treats zero as no limit.
    auto negative = [](std::chrono::milliseconds d) { return d.count() < 0; };
    if (negative(settings.connect_timeout) || (settings.total_timeout && negative(*settings.total_timeout)) ||
        (settings.read_timeout && negative(*settings.read_timeout)) || settings.max_idle_connections < 0) {
        return std::unexpected(
            make_error(ClientError::Kind::Builder, std::nullopt, "negative client setting"));
    }
    auto trust = trust_sources(settings, system_trust_store());
    if (!trust) {
        return std::unexpected(trust.error());
    }
    auto shared = std::make_shared<Shared>();
    shared->settings = settings;
    shared->trust = std::move(*trust);
    // One share is made up front so that a curl unable to make shares fails the build, rather than
    // every later request. The share goes straight into the idle pool.
    CURLSH* first = new_share();
    if (first == nullptr) {
        return std::unexpected(
            make_error(ClientError::Kind::Builder, std::nullopt, "curl share setup failed"));
    }
    shared->give_back(first);
    return shared;
}

namespace {

// One request on its own easy handle. Lives on the calling thread for the length of the transfer.
class Transfer {
  public:
    // Borrows a share and makes an easy handle at once. Either may be null, which run reports as a
    // builder error only after the URL check.
    Transfer(const Client::Shared& shared, const StatusHandler* on_status, const DataHandler* on_data)
        : m_shared(shared), m_on_status(on_status), m_on_data(on_data), m_share(shared.borrow()),
          m_easy(curl_easy_init()) {}
    ~Transfer() {
        // The easy handle first: its connection goes back into the share before the share is lent again.
        if (m_easy != nullptr) {
            curl_easy_cleanup(m_easy);
        }
        if (m_share != nullptr) {
            m_shared.give_back(m_share);
        }
        // The URL handle is freed last; the easy handle that used it through CURLOPT_CURLU is
        // already gone.
        if (m_url_handle != nullptr) {
            curl_url_cleanup(m_url_handle);
        }
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // The URL is checked before the handles, so a bad address is reported as such even when curl
    // setup failed. After the transfer, results are tested in this order: a handler's exception is
    // rethrown, then the body limit, then a handler stop, then curl's own code. The order matters
    // because a stop or an exceeded limit also makes curl return a write error.
    std::expected<StreamEnd, ClientError> run(const std::string& url, const RequestOptions& options,
                                              bool streaming) {
        if (auto invalid = parse_url(url)) {
            return std::unexpected(std::move(*invalid));
        }
        if (m_easy == nullptr || m_share == nullptr) {
            return std::unexpected(make_error(ClientError::Kind::Builder, m_url, "curl handle setup failed"));
        }
        // Read by on_body and by the TooLarge text; unset means no limit.
        m_max_body = options.max_body_bytes;
        if (!configure(options, streaming)) {
            return std::unexpected(
                make_error(ClientError::Kind::Builder, m_url, "unsupported client option"));
        }
        const CURLcode rc = curl_easy_perform(m_easy);
        if (m_exception) {
            std::rethrow_exception(m_exception);
        }
        if (m_too_large) {
            ClientError e = make_error(ClientError::Kind::TooLarge, m_url,
                                       fmt::format("body passed {} bytes", *m_max_body));
            e.body_limit = *m_max_body;
            return std::unexpected(std::move(e));
        }
        if (m_stopped) {
            return StreamEnd::StoppedByHandler;
        }
        if (rc != CURLE_OK) {
            return std::unexpected(classify(rc));
        }
        if (!m_status_sent) {
            // No body arrived: the handler still hears the final status.
            if (!deliver_status(response_code())) {
                return StreamEnd::StoppedByHandler;
            }
        }
        return StreamEnd::Complete;
    }

    // The status that was delivered, or 0 while none was.
    std::uint16_t status() const { return m_status; }

  private:
    // Parses like the request would, so a malformed address is a builder error and the error texts
    // carry the normalised URL.
    std::optional<ClientError> parse_url(const std::string& url) {
        m_url_handle = curl_url();
        if (m_url_handle == nullptr) {
            return make_error(ClientError::Kind::Builder, std::nullopt, "curl_url failed");
        }
        const CURLUcode uc = curl_url_set(m_url_handle, CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE);
        if (uc != CURLUE_OK) {
            return make_error(ClientError::Kind::Builder, std::nullopt,
                              fmt::format("invalid URL {:?}: {}", url, curl_url_strerror(uc)));
        }
        if (!encode_query_spaces()) {
            return make_error(ClientError::Kind::Builder, std::nullopt, "cannot encode the query of " + url);
        }
        // The normalised URL is used in error texts; if curl cannot give it back, the text as
        // given is used.
        m_url = url_part(CURLUPART_URL);
        if (m_url.empty()) {
            m_url = url;
        }
        const std::string scheme_text = url_part(CURLUPART_SCHEME);
        // Only http and https pass here; configure further limits redirect targets to https.
        m_https = scheme_text == "https";
        if (scheme_text != "http" && !m_https) {
            return make_error(ClientError::Kind::Builder, m_url, "URL scheme is not allowed");
        }
        return std::nullopt;
    }

    std::string url_part(CURLUPart part) const {
        char* text = nullptr;
        // Any failure to read a part gives an empty string, which each caller here treats as
        // absent.
        if (curl_url_get(m_url_handle, part, &text, 0) != CURLUE_OK || text == nullptr) {
            return {};
        }
        std::string value(text);
        curl_free(text);
        return value;
    }

    // curl encodes spaces in the path but would send those of the query as they are.
    bool encode_query_spaces() {
        const std::string text = url_part(CURLUPART_QUERY);
        if (text.find(' ') == std::string::npos) {
            return true;
        }
        std::string encoded;
        // Example: the query "q=a b" becomes "q=a%20b"; every other byte is copied as it is.
        for (char c : text) {
            encoded += c == ' ' ? std::string_view("%20") : std::string_view(&c, 1);
        }
        return curl_url_set(m_url_handle, CURLUPART_QUERY, encoded.c_str(), 0) == CURLUE_OK;
    }

    bool configure(const RequestOptions& options, bool streaming) {
        const ClientSettings& s = m_shared.settings;
        // Every option must take; a single refusal makes run answer a builder error. NOSIGNAL
        // keeps curl from using signals for timeouts, which libcurl requires when it is used from
        // several threads. An empty ACCEPT_ENCODING offers every encoding curl supports and has
        // curl decode the body, so the byte limit counts decoded bytes. The callbacks reach this
        // Transfer through HEADERDATA and WRITEDATA.
        bool ok = set(CURLOPT_CURLU, m_url_handle) && set(CURLOPT_SHARE, m_share) &&
                  set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_ERRORBUFFER, m_error_buffer.data()) &&
                  set(CURLOPT_PROTOCOLS_STR, "http,https") && set(CURLOPT_REDIR_PROTOCOLS_STR, "https") &&
                  set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, MAX_REDIRECTS) &&
                  set(CURLOPT_ACCEPT_ENCODING, "") && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
                  set(CURLOPT_MAXCONNECTS, s.max_idle_connections) &&
                  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header) && set(CURLOPT_HEADERDATA, this) &&
                  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body) && set(CURLOPT_WRITEDATA, this);
        if (s.http1_only) {
            ok = ok && set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        }
        if (s.connect_timeout.count() > 0) {
            ok = ok && set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
        }
        // A per-request total timeout overrides the client's; zero or unset means none.
        if (auto total = options.total_timeout ? options.total_timeout : s.total_timeout;
            total && total->count() > 0) {
            ok = ok && set(CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));
        }
        if (s.read_timeout && s.read_timeout->count() > 0) {
            // curl measures stalls in whole seconds.
            const long seconds = static_cast<long>((s.read_timeout->count() + 999) / 1000);
            ok = ok && set(CURLOPT_LOW_SPEED_LIMIT, 1L) && set(CURLOPT_LOW_SPEED_TIME, seconds);
        }
        if (options.range_from) {
            // An open range asks for everything from that byte: 1000 gives "1000-".
            const std::string range = fmt::format("{}-", *options.range_from);
            ok = ok && set(CURLOPT_RANGE, range.c_str()); // curl copies the text
        }
        if (streaming) {
            ok = ok && set(CURLOPT_BUFFERSIZE, STREAM_BUFFER_SIZE);
        }
        // libcurl would read its CA options again for every connection (its own CA cache lives no
        // longer than one easy handle, one transfer here); the client's parsed anchors replace them.
        ok = ok && set(CURLOPT_CAINFO, static_cast<const char*>(nullptr)) &&
             set(CURLOPT_CAPATH, static_cast<const char*>(nullptr)) &&
             set(CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_context) &&
             set(CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(&m_shared)));
        return ok;
    }

    // A thin wrapper, so each option's result folds into one flag.
    template <class V> bool set(CURLoption option, V value) {
        return curl_easy_setopt(m_easy, option, value) == CURLE_OK;
    }

    // Stays 0 when no response line was read.
    std::uint16_t response_code() const {
        long code = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
        return static_cast<std::uint16_t>(code);
    }

    // Marks the status as sent even when no handler listens, so it is delivered at most once. A
    // handler that answers false stops the transfer and sets m_stopped.
    bool deliver_status(std::uint16_t code) {
        m_status_sent = true;
        m_status = code;
        if (m_on_status == nullptr || !*m_on_status) {
            return true;
        }
        if (!(*m_on_status)(code)) {
            m_stopped = true;
            return false;
        }
        return true;
    }

    // Runs for each new TLS connection, before its handshake.
    static CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* shared) noexcept {
        try {
            const auto anchors = static_cast<const Client::Shared*>(shared)->anchors();
            if (anchors == nullptr) {
                return CURLE_SSL_CACERT_BADFILE;
            }
            return anchors->attach(ssl_ctx) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
        } catch (...) {
            return CURLE_OUT_OF_MEMORY;
        }
    }

    // Watches header lines to find the final response. A status line clears the Location flag, and
    // the blank line that ends a header block decides. A 1xx block is interim, and a 3xx with
    // Location is one curl follows; any other block delivers its status. Example: a 301 with
    // Location, then a 200, delivers only 200. A 304 without Location is final.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t length = size * count;
        const std::string_view line(data, length);
        if (starts_with_nocase(line, "http/")) {
            t.m_has_location = false;
        } else if (starts_with_nocase(line, "location:")) {
            t.m_has_location = true;
        } else if (line == "\r\n" || line == "\n") {
            const std::uint16_t code = t.response_code();
            const bool interim = code < 200;
            const bool followed = code >= 300 && code < 400 && t.m_has_location;
            t.m_followed_redirect = t.m_followed_redirect || followed;
            if (!interim && !followed) {
                t.m_response_received = true;
                try {
                    if (!t.deliver_status(code)) {
                        // Returning a count other than the one given makes curl abort with a write
                        // error, which run reports as a handler stop.
                        return 0;
                    }
                } catch (...) {
                    t.m_exception = std::current_exception();
                    return 0;
                }
            }
        }
        return length;
    }

    // Delivers the status before the first body bytes if the header callback has not, then counts
    // bytes against the limit. With a limit of 100, chunks of 60 then 50 reach 110 on the second
    // chunk. That sets m_too_large and aborts before the second chunk reaches the handler.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t length = size * count;
        try {
            if (!t.m_status_sent && !t.deliver_status(t.response_code())) {
                return 0;
            }
            // Returning 0 here equals the length given, so curl does not treat it as an abort.
            if (length == 0) {
                return 0;
            }
            t.m_received += length;
            if (t.m_max_body && t.m_received > *t.m_max_body) {
                t.m_too_large = true;
                return 0;
            }
            if (t.m_on_data != nullptr && !(*t.m_on_data)(std::span<const char>(data, length))) {
                t.m_stopped = true;
                return 0;
            }
        } catch (...) {
            t.m_exception = std::current_exception();
            return 0;
        }
        return length;
    }

    // Maps curl codes to error kinds: failures before any final response are Request errors, and
    // failures after it are Body errors. The detail prefers curl's error buffer, which describes
    // the particular failure, over the generic text for the code.
    ClientError classify(CURLcode rc) const {
        using Kind = ClientError::Kind;
        ClientError e;
        e.url = m_url;
        e.detail = m_error_buffer[0] != '\0' ? std::string(m_error_buffer.data()) : curl_easy_strerror(rc);
        const Kind after_connect = m_response_received ? Kind::Body : Kind::Request;
        switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            e.kind = after_connect;
            e.timed_out = true;
            // A timeout counts as connecting only when no response came and no connection was made
            // (for https, the TLS connection).
            e.connecting = !m_response_received && !connection_established();
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            e.kind = Kind::Redirect;
            break;
        case CURLE_BAD_CONTENT_ENCODING:
            e.kind = Kind::Decode;
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The first address was checked before sending, so after a redirect this is its target.
            e.kind = m_followed_redirect ? Kind::Redirect : Kind::Builder;
            break;
        case CURLE_URL_MALFORMAT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            e.kind = Kind::Builder;
            break;
        default:
            // DNS, connect and TLS failures are always Request errors marked as connecting.
            if (is_connect_failure(rc)) {
                e.kind = Kind::Request;
                e.connecting = true;
            } else {
                e.kind = after_connect;
            }
            break;
        }
        return e;
    }

    bool connection_established() const {
        curl_off_t connected = 0;
        // A nonzero time means the connection was made (for https, the TLS handshake finished);
        // otherwise curl leaves it at 0.
        curl_easy_getinfo(m_easy, m_https ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &connected);
        return connected > 0;
    }

    const Client::Shared& m_shared;
    const StatusHandler* m_on_status;
    const DataHandler* m_on_data;
    CURLSH* m_share;
    CURL* m_easy;
    CURLU* m_url_handle = nullptr;
    std::string m_url;
    bool m_https = false;
    std::array<char, CURL_ERROR_SIZE> m_error_buffer{};
    // Set by a Location header in the current header block; each status line clears it.
    bool m_has_location = false;
    // A final response's headers have ended; classify uses this to tell Request failures from Body
    // failures.
    bool m_response_received = false;
    bool m_status_sent = false;
    bool m_stopped = false;
    // Whether any 3xx with Location was seen, so that an unsupported protocol is blamed on the
    // redirect target.
    bool m_followed_redirect = false;
    std::optional<std::uint64_t> m_max_body;
    std::uint64_t m_received = 0;
    bool m_too_large = false;
    std::uint16_t m_status = 0;
    // An exception from a handler, caught inside the C callback and rethrown by run after curl
    // returns.
    std::exception_ptr m_exception;
};

} // namespace

ClientSettings ClientSettings::for_requests() {
    // Short calls: 15 s to connect, 30 s for the whole request, and no stall limit.
    ClientSettings s;
    s.connect_timeout = std::chrono::seconds(15);
    s.total_timeout = std::chrono::seconds(30);
    return s;
}

ClientSettings ClientSettings::for_downloads() {
    // Long transfers: 30 s to connect and no total timeout. They abort after 180 s at under one
    // byte per second.
    ClientSettings s;
    s.connect_timeout = std::chrono::seconds(30);
    s.read_timeout = std::chrono::seconds(180);
    return s;
}

Client::Client() {
    // A default client never fails to construct: a build failure is stored in broken and returned
    // by every request instead.
    auto shared = Shared::make(ClientSettings::for_requests());
    if (shared) {
        m_shared = std::move(*shared);
    } else {
        m_shared = std::make_shared<Shared>();
        m_shared->broken = shared.error();
    }
}

Client::Client(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

std::expected<Client, ClientError> Client::build(const ClientSettings& settings) {
    auto shared = Shared::make(settings);
    if (!shared) {
        return std::unexpected(std::move(shared.error()));
    }
    return Client(std::move(*shared));
}

const ClientSettings& Client::settings() const {
    return m_shared->settings;
}

std::expected<Response, ClientError> Client::get(const std::string& url,
                                                 const RequestOptions& options) const {
    if (m_shared->broken) {
        return std::unexpected(*m_shared->broken);
    }
    Response response;
    // Collects the whole body in memory; the options' max_body_bytes bounds it.
    const DataHandler collect = [&response](std::span<const char> bytes) {
        response.body.append(bytes.data(), bytes.size());
        return true;
    };
    Transfer transfer(*m_shared, nullptr, &collect);
    auto end = transfer.run(url, options, false);
    if (!end) {
        return std::unexpected(std::move(end.error()));
    }
    // The status of the final response, not of followed redirects; callers test it with
    // error_for_status.
    response.status = transfer.status();
    return response;
}

std::expected<StreamEnd, ClientError> Client::stream(const std::string& url, const RequestOptions& options,
                                                     const StatusHandler& on_status,
                                                     const DataHandler& on_data) const {
    if (m_shared->broken) {
        return std::unexpected(*m_shared->broken);
    }
    // Streaming uses the larger receive buffer and reports the status to on_status before any
    // data.
    Transfer transfer(*m_shared, &on_status, &on_data);
    return transfer.run(url, options, true);
}

std::string ClientError::description() const {
    // Kinds other than TooLarge and Status name the failed step, so a Request error gives "error
    // sending request for url (...)"; detail is not included.
    std::string_view step;
    switch (kind) {
    case Kind::Builder:
        step = "builder error";
        break;
    case Kind::Request:
        step = "error sending request";
        break;
    case Kind::Redirect:
        step = "error following redirect";
        break;
    case Kind::Body:
        step = "request or response body error";
        break;
    case Kind::Decode:
        step = "error decoding response body";
        break;
    case Kind::TooLarge:
        return fmt::format("response body larger than {} bytes{}", body_limit,
                           url ? fmt::format(" for url ({})", *url) : std::string{});
    case Kind::Status:
        // Example: 404 gives "HTTP status client error (404)"; 503 gives "server".
        return fmt::format("HTTP status {} error ({}){}", status >= 500 ? "server" : "client", status,
                           url ? fmt::format(" for url ({})", *url) : std::string{});
    }
    if (url) {
        return fmt::format("{} for url ({})", step, *url);
    }
    return std::string(step);
}

std::optional<ClientError> error_for_status(const Response& response, const std::string& url) {
    // Any status outside 200–299, including 1xx and unfollowed 3xx, becomes a Status error naming
    // the requested URL.
    if (response.status >= 200 && response.status <= 299) {
        return std::nullopt;
    }
    ClientError e;
    e.kind = ClientError::Kind::Status;
    e.status = response.status;
    e.url = url;
    e.detail = fmt::format("HTTP {}", response.status);
    return e;
}

} // namespace app_lib::http
