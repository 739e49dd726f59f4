/*
 * Serves the page's compiled-in files: an AssetTable sorts indices of the static entries by key
 * once, and get finds a key by binary search and brotli-decompresses its data on every lookup.
 * serve turns a URL into a path with request_path, tries it through asset_key as given, with
 * ".html", with "/index.html" and finally as index.html, and labels the first hit with
 * content_type_for, which prefers a certain non-text signature sniffed by GIO over the extension.
 * When even index.html cannot be got it answers 500 in plain text.
 */
#include "platform/shell/assets.hpp"

#include "platform/shell/glib_owned.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <gio/gio.h>

namespace app_lib::shell {

namespace {

constexpr std::string_view INDEX = "index.html";

// Gives 0 to 15 for a hex digit and -1 otherwise, which percent_decode reads as no escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes 'A', while a trailing "%4" stays as
        // it is.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A decoded escape such as "%FF" is not valid UTF-8 on its own, so the path is repaired before it
// is used as a key.
std::string make_valid_utf8(const std::string& bytes) {
    const GCharOwned valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return std::string(valid.get());
}

// A signature that names the content exactly; text of any kind is left to the extension.
std::optional<std::string> sniff(std::span<const unsigned char> body) {
    if (body.empty()) {
        return std::nullopt;
    }
    gboolean uncertain = FALSE;
    const GCharOwned type(g_content_type_guess(nullptr, body.data(), body.size(), &uncertain));
    std::optional<std::string> out;
    // Only a confident guess counts, and any type derived from text/plain is dropped, so HTML, CSS
    // and scripts get their type from the extension.
    if (type && !uncertain && !g_content_type_is_a(type.get(), "text/plain")) {
        if (const GCharOwned mime(g_content_type_get_mime_type(type.get())); mime) {
            out = mime.get();
        }
    }
    return out;
}

// Takes the text after the last dot; no dot or an unknown extension such as "png" falls back to
// text/html.
std::string_view extension_type(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (ext == "html") {
        return "text/html";
    }
    if (ext == "js" || ext == "mjs") {
        return "text/javascript";
    }
    if (ext == "css") {
        return "text/css";
    }
    if (ext == "svg") {
        return "image/svg+xml";
    }
    if (ext == "json") {
        return "application/json";
    }
    return "text/html";
}

} // namespace

// Sorts indices rather than entries because the span is read-only.
AssetTable::AssetTable(std::span<const AssetEntry> entries) : m_entries(entries) {
    m_sorted.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        m_sorted[i] = i;
    }
    std::sort(m_sorted.begin(), m_sorted.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].key < entries[b].key; });
}

std::optional<std::vector<unsigned char>> AssetTable::get(std::string_view key) const {
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), key,
                               [&](std::size_t i, std::string_view k) { return m_entries[i].key < k; });
    if (it == m_sorted.end() || m_entries[*it].key != key) {
        return std::nullopt;
    }
    const AssetEntry& entry = m_entries[*it];
    // The hint is the compressed length; brotli_decompress doubles its buffer until the stream
    // fits.
    return brotli_decompress(entry.data, entry.data.size());
}

std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> data,
                                                            std::size_t size_hint) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    // At least 64 bytes, so a zero hint still gives a buffer that doubling can grow.
    std::vector<unsigned char> out(std::max<std::size_t>(size_hint, 64));
    std::size_t written = 0;
    const std::uint8_t* next_in = data.data();
    std::size_t avail_in = data.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The result starts as needing more output so the first pass runs; each full buffer doubles,
    // e.g. 64, 128, 256, until the decoder reports success, an error, or that it needs more input,
    // which for a whole span means the stream is cut short.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        if (written == out.size()) {
            out.resize(out.size() * 2);
        }
        std::uint8_t* next_out = out.data() + written;
        std::size_t avail_out = out.size() - written;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // avail_out comes back as the room left, so this counts every byte produced so far.
        written = out.size() - avail_out;
    }
    BrotliDecoderDestroyInstance(state);
    // Trailing bytes after the stream's end mean the data is not one complete stream either.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

std::string request_path(std::string_view url, std::string_view origin) {
    // Query and fragment go first so a "/" in them never reaches the path; a URL outside `origin`
    // gives an empty path and so index.html.
    url = url.substr(0, url.find_first_of("?#"));
    std::string_view path = url.starts_with(origin) ? url.substr(origin.size()) : std::string_view{};
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::string decoded = make_valid_utf8(percent_decode(path));
    if (decoded.empty()) {
        return std::string(INDEX);
    }
    if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    return decoded;
}

std::string asset_key(std::string_view path) {
    std::string key;
    if (!path.starts_with('/')) {
        key.push_back('/');
    }
    key.append(path);
    return key;
}

// An SVG always gets image/svg+xml; an empty body or a text body also falls to the extension.
std::string content_type_for(std::string_view path, std::span<const unsigned char> body) {
    if (!path.ends_with(".svg")) {
        if (auto sniffed = sniff(body)) {
            return *sniffed;
        }
    }
    return std::string(extension_type(path));
}

AssetResponse serve(const AssetTable& table, std::string_view url, std::string_view origin) {
    AssetResponse response;
    // Set before the lookup, so the 500 answer carries it too.
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    std::string path = request_path(url, origin);
    // For path "docs" this tries "/docs", "/docs.html", "/docs/index.html", then "/index.html", so
    // an unknown route still gets the page.
    const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                   std::string(INDEX)};
    for (const auto& candidate : candidates) {
        if (auto body = table.get(asset_key(candidate))) {
            // The type follows the requested path, not the candidate that matched: "docs" found as
            // "/docs.html" has no extension and gets text/html unless its bytes are sniffed as
            // something else.
            response.content_type = content_type_for(path, *body);
            response.body = std::move(*body);
            return response;
        }
    }
    response.status = 500;
    response.content_type = "text/plain";
    std::string_view text = "failed to serve the page: index.html is missing from the asset table";
    response.body.assign(text.begin(), text.end());
    return response;
}

} // namespace app_lib::shell
