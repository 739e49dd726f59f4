#include "errors/client_error.hpp"
#include "manifest/manifest.hpp"
#include "platform/json/reader.hpp"
#include "retry/retry.hpp"

namespace app_lib::manifest {

namespace {
json::Status decode_path(const json::Value& value, std::string& out) {
    if (auto text = json::decode(value, out); !text) {
        return text;
    }
    if (!names_game_file(out)) {
        return std::unexpected(json::invalid_value(value, "a path naming a file inside the game folder"));
    }
    return {};
}
} // namespace

json::Status decode(const json::Value& value, FileEntry& out) {
    return json::Struct("struct FileEntry")
        .required("path", out.path, decode_path)
        .required("size", out.size)
        .required("sha256", out.sha256)
        .read(value);
}

json::Status decode(const json::Value& value, Manifest& out) {
    return json::Struct("struct Manifest")
        .required("version", out.version)
        .required("generated_at", out.generated_at)
        .required("hash", out.hash)
        .required("files", out.files)
        .read(value);
}

Result<Manifest> parse_manifest(std::string_view body) {
    auto manifest = json::read<Manifest>(body);
    if (!manifest) {
        return Unexpected(errors::from_json(manifest.error().text()));
    }
    return std::move(*manifest);
}

runtime::Task<Result<http::Response>> get_document(const http::Client& client, std::string url,
                                                   std::uint64_t max_body_bytes) {
    auto request = [&client, url, max_body_bytes] {
        return client.get(url, http::RequestOptions{.max_body_bytes = max_body_bytes});
    };
    auto response = co_await runtime::blocking(std::move(request));
    if (!response) {
        co_return Unexpected(errors::from_client_error(std::move(response.error())));
    }
    if (response->status < 200 || response->status > 299) {
        // The address asked for, not where redirects led.
        co_return Unexpected(LauncherError::network_status(response->status, std::move(url)));
    }
    co_return std::move(*response);
}

namespace {
// One attempt: the document's body, whole.
runtime::Task<Result<std::string>> fetch_body(const http::Client& client, std::string url,
                                              std::uint64_t max_body_bytes) {
    auto response = co_await get_document(client, std::move(url), max_body_bytes);
    if (!response) {
        co_return Unexpected(std::move(response.error()));
    }
    co_return std::move(response->body);
}
} // namespace

runtime::Task<Result<std::string>> fetch_remote_version(const http::Client& client) {
    auto attempt = [&client, url = version_url()] { return fetch_body(client, url, MAX_VERSION_BYTES); };
    auto body = co_await with_retry("fetch version.txt", std::move(attempt));
    if (!body) {
        co_return Unexpected(std::move(body.error()));
    }
    co_return version_from_body(*body);
}

runtime::Task<Result<Manifest>> fetch_manifest(const http::Client& client) {
    auto attempt = [&client, url = manifest_url()] { return fetch_body(client, url, MAX_MANIFEST_BYTES); };
    auto body = co_await with_retry("fetch manifest.json", std::move(attempt));
    if (!body) {
        co_return Unexpected(std::move(body.error()));
    }
    // A document that does not parse is not fetched again.
    co_return parse_manifest(*body);
}

} // namespace app_lib::manifest
