/*
 * Tests how the shell serves its compressed page assets. A Fixture brotli-compresses a small set
 * of page files into AssetEntry rows. AssetTable wraps those rows, and serve turns a URL under
 * ORIGIN into a response. The parameterized cases check whose bytes answer each URL, which content
 * type is sent and that exactly one header, the allowed origin, comes back. Standalone tests cover
 * request_path decoding, asset_key's leading slash, the 500 answer when no document exists, a
 * truncated stream and the real page_assets table.
 */
#include "lib/page_assets.hpp"
#include "platform/shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using app_lib::shell::AssetEntry;
using app_lib::shell::AssetTable;

// Passed to serve and request_path as the page's own origin, and expected back as the value of the
// Access-Control-Allow-Origin header.
constexpr std::string_view ORIGIN = "ql://localhost";

// Returns the brotli stream for plain. The buffer starts at the encoder's worst-case size plus 16
// bytes. size goes in as that capacity and comes back as the bytes actually written, so the resize
// trims the unused tail.
std::vector<unsigned char> compress(std::string_view plain) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    // EXPECT_TRUE only records a failure and lets the helper carry on, so a failed encode still
    // returns a vector, trimmed to whatever size the encoder left.
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                      plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                                      &size, out.data()));
    out.resize(size);
    return out;
}

// The explicit lengths (16 and 20) keep the embedded zero bytes, which building from a bare C
// string would stop at. Sixteen more zero bytes are appended to each.
const std::string PNG_BYTES = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(16, '\0');
const std::string WAV_BYTES = std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20) + std::string(16, '\0');

// A small page: the document, scripts, a style sheet, binary media, and a ".svg" whose bytes carry a PNG
// signature (served by extension all the same).
struct Fixture {
    // Keys carry a leading slash, as asset_key produces. index.html must stay first, because
    // Fixture(false) removes the first row to drop it.
    std::vector<std::pair<std::string, std::string>> files = {
        {"/index.html", "<!doctype html><html><body><div id=\"app\"></div></body></html>"},
        {"/assets/index-DNfzNR01.js", "import{a}from\"./x.js\";export{a};"},
        {"/assets/fr-DLSwLqAU.js", "const fr={};export{fr as default};"},
        {"/assets/index-BahKi7Xa.css", ":root{--a:1}"},
        {"/assets/logo-CPCPmFDU.png", PNG_BYTES},
        {"/assets/Click-CGtb_N8_.wav", WAV_BYTES},
        {"/favicon.svg", PNG_BYTES},
        {"/about.html", "<p>about</p>"},
        {"/docs/index.html", "<p>docs</p>"},
    };
    // Filled completely in its own loop before any entry is built from its elements, so it does
    // not grow while entries are being made.
    std::vector<std::vector<unsigned char>> stored;
    std::vector<AssetEntry> entries;

    explicit Fixture(bool with_index = true) {
        if (!with_index) {
            files.erase(files.begin());
        }
        for (const auto& [key, plain] : files) {
            stored.push_back(compress(plain));
        }
        // Not a brotli stream: must count as absent.
        static const unsigned char garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
        for (std::size_t i = 0; i < files.size(); ++i) {
            entries.push_back({files[i].first, stored[i], files[i].second.size()});
        }
        // Given a plain size of 100, although its bytes are not a brotli stream at all.
        entries.push_back({"/broken.js", garbage, 100});
    }
    // Gives the expected body for a key. An unknown key gives an empty string, which no served
    // response in these cases should match.
    std::string plain(std::string_view key) const {
        for (const auto& [k, p] : files) {
            if (k == key) {
                return p;
            }
        }
        return "";
    }
};

struct ServeCase {
    std::string url;
    std::string expected_key; // whose bytes are served
    std::string content_type;
};

// Names each parameterized case in gtest output by its URL alone.
void PrintTo(const ServeCase& c, std::ostream* os) {
    *os << c.url;
}

class ServeTest : public ::testing::TestWithParam<ServeCase> {};

// The body must equal the plain text of expected_key, which is not always the key the URL names.
// The response must carry exactly one header.
TEST_P(ServeTest, AnswersTheEntryWithItsType) {
    Fixture fixture;
    AssetTable table(fixture.entries);
    const auto& c = GetParam();
    auto response = app_lib::shell::serve(table, c.url, ORIGIN);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), fixture.plain(c.expected_key));
    EXPECT_EQ(response.content_type, c.content_type);
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(response.headers[0].second, ORIGIN);
}

// Query strings and fragments are ignored, %2D is decoded to '-', and a doubled leading slash
// still finds the asset. "/about" is answered by "/about.html" and "/docs/" by "/docs/index.html".
// Missing, undecodable and extensionless paths get "/index.html"'s bytes, but keep the type of the
// extension they asked for.
INSTANTIATE_TEST_SUITE_P(
    Requests, ServeTest,
    ::testing::Values(
        ServeCase{"ql://localhost", "/index.html", "text/html"},
        ServeCase{"ql://localhost/", "/index.html", "text/html"},
        ServeCase{"ql://localhost/index.html", "/index.html", "text/html"},
        ServeCase{"ql://localhost/assets/index-DNfzNR01.js?v=2&x=/y", "/assets/index-DNfzNR01.js",
                  "text/javascript"},
        ServeCase{"ql://localhost/assets/index-DNfzNR01.js#top", "/assets/index-DNfzNR01.js",
                  "text/javascript"},
        ServeCase{"ql://localhost/assets/fr%2DDLSwLqAU.js", "/assets/fr-DLSwLqAU.js", "text/javascript"},
        ServeCase{"ql://localhost/assets/index-BahKi7Xa.css", "/assets/index-BahKi7Xa.css", "text/css"},
        ServeCase{"ql://localhost/assets/logo-CPCPmFDU.png", "/assets/logo-CPCPmFDU.png", "image/png"},
        ServeCase{"ql://localhost/assets/Click-CGtb_N8_.wav", "/assets/Click-CGtb_N8_.wav", "audio/x-wav"},
        // Never sniffed, whatever the bytes look like.
        ServeCase{"ql://localhost/favicon.svg", "/favicon.svg", "image/svg+xml"},
        // The type follows the requested path, not the entry that answered.
        ServeCase{"ql://localhost/assets/missing.js", "/index.html", "text/javascript"},
        ServeCase{"ql://localhost/broken.js", "/index.html", "text/javascript"},
        ServeCase{"ql://localhost/settings", "/index.html", "text/html"},
        ServeCase{"ql://localhost/Index.html", "/index.html", "text/html"},
        ServeCase{"ql://localhost/about", "/about.html", "text/html"},
        ServeCase{"ql://localhost/docs/", "/docs/index.html", "text/html"},
        ServeCase{"ql://localhost//assets/index-DNfzNR01.js", "/assets/index-DNfzNR01.js", "text/javascript"},
        // Another origin's URL leaves an empty path.
        ServeCase{"https://example.com/assets/index-DNfzNR01.js", "/index.html", "text/html"}));

// An invalid escape such as "%zz" is left as it is. "%FF", which is not valid UTF-8, becomes the
// replacement character EF BF BD. A trailing slash is dropped. asset_key adds the leading slash
// only when it is absent.
TEST(RequestPath, DecodesPercentEscapesAndReplacesInvalidUtf8) {
    EXPECT_EQ(app_lib::shell::request_path("ql://localhost/a%20b%zz", ORIGIN), "a b%zz");
    EXPECT_EQ(app_lib::shell::request_path("ql://localhost/a%FFb", ORIGIN), "a\xEF\xBF\xBD"
                                                                            "b");
    EXPECT_EQ(app_lib::shell::request_path("ql://localhost/x/", ORIGIN), "x");
    EXPECT_EQ(app_lib::shell::asset_key("/x"), "/x");
    EXPECT_EQ(app_lib::shell::asset_key("x"), "/x");
}

// Fixture(false) has no "/index.html", so an unknown path has nothing to fall back to. The answer
// is then a non-empty plain-text 500 that still carries the origin header.
TEST(Serve, WithoutAnyDocumentAnswers500AsPlainText) {
    Fixture fixture(false);
    AssetTable table(fixture.entries);
    auto response = app_lib::shell::serve(table, "ql://localhost/nothing", ORIGIN);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_FALSE(response.body.empty());
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].second, ORIGIN);
}

// The plain text is 5000 'x' plus "tail", which gives the plain size 5004. Cutting the last 2
// bytes of the stream makes it undecodable, and get then reports nothing, just as it does for the
// key "/b", which is not in the table.
TEST(AssetTable, TruncatedStreamCountsAsAbsent) {
    auto data = compress(std::string(5000, 'x') + "tail");
    data.resize(data.size() - 2);
    const AssetEntry entries[] = {{"/a", data, 5004}};
    AssetTable table(entries);
    EXPECT_FALSE(table.get("/a"));
    EXPECT_FALSE(table.get("/b"));
}

// Checks the real embedded table: every key starts with '/', decodes to exactly its recorded
// plain_size, and one of the keys is "/index.html".
TEST(PageAssets, EveryEntryDecompressesToItsPlainSize) {
    AssetTable table(app_lib::lib::page_assets());
    ASSERT_FALSE(table.entries().empty());
    bool has_index = false;
    for (const auto& entry : table.entries()) {
        auto plain = table.get(entry.key);
        ASSERT_TRUE(plain) << entry.key;
        EXPECT_EQ(plain->size(), entry.plain_size) << entry.key;
        EXPECT_TRUE(entry.key.starts_with('/')) << entry.key;
        has_index = has_index || entry.key == "/index.html";
    }
    EXPECT_TRUE(has_index);
}

} // namespace
