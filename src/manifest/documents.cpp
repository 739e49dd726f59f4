#include "errors/client_error.hpp"
#include "manifest/manifest.hpp"
#include "paths/pieces.hpp"
#include "paths/temporary_name.hpp"
#include "platform/json/reader.hpp"
#include "retry/retry.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <optional>

namespace app_lib::manifest {

namespace {
// A longer path, or a longer name inside it, cannot be opened on this system (PATH_MAX and NAME_MAX
// without the terminating NUL): such an entry is refused before any of it is kept.
json::Status check_path_lengths(const json::Value& value) {
    const std::string_view path = value.string;
    if (path.size() > MAX_PATH_BYTES) {
        return std::unexpected(
            json::fault_at(value, fmt::format("invalid length {}, expected a path of at most {} bytes",
                                              path.size(), MAX_PATH_BYTES)));
    }
    for (paths::PieceReader pieces(path); const auto piece = pieces.next();) {
        if (piece->size() > MAX_SEGMENT_BYTES) {
            return std::unexpected(json::fault_at(
                value, fmt::format("invalid length {}, expected path segments of at most {} bytes",
                                   piece->size(), MAX_SEGMENT_BYTES)));
        }
    }
    return {};
}

json::Status decode_path(const json::Value& value, std::string& out) {
    if (value.kind == json::Value::Kind::String) {
        if (auto lengths = check_path_lengths(value); !lengths) {
            return lengths;
        }
    }
    if (auto text = json::decode(value, out); !text) {
        return text;
    }
    if (!names_game_file(out)) {
        return std::unexpected(json::invalid_value(value, "a path naming a file inside the game folder"));
    }
    // The file is downloaded under its temporary name beside it, which must be a name the system takes
    // too: a few bytes under the limit, a name can leave no room for it.
    if (const std::size_t temporary = paths::temporary_name_size(paths::file_name(out));
        temporary > MAX_SEGMENT_BYTES) {
        return std::unexpected(json::fault_at(
            value, fmt::format(
                       "invalid length {}, expected the temporary name of path `{}` to have at most {} bytes",
                       temporary, out, MAX_SEGMENT_BYTES)));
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

json::Status decode_counted(const json::Value& value, FileEntry& out, std::uint64_t& total) {
    if (auto entry = decode(value, out); !entry) {
        return entry;
    }
    if (out.size > std::numeric_limits<std::uint64_t>::max() - total) {
        // The sum is what every report of progress and every "bytes to download" counts in.
        const json::Value* size = nullptr;
        for (const auto& member : value.members) {
            size = member.key == "size" ? &member.value : size;
        }
        return std::unexpected(
            json::invalid_value(*size, "a size that keeps the total of all files within u64"));
    }
    total += out.size;
    return {};
}

json::Status decode(const json::Value& value, std::vector<FileEntry>& out) {
    return json::decode_list(value, out, list_element_decoder(static_cast<FileEntry*>(nullptr)));
}

namespace {
// The members of the document, the list of entries decoded by `files`.
json::Status
decode_manifest(const json::Value& value, Manifest& out,
                const std::function<json::Status(const json::Value&, std::vector<FileEntry>&)>& files) {
    return json::Struct("struct Manifest")
        .required("version", out.version)
        .required("generated_at", out.generated_at)
        .required("hash", out.hash)
        .required("files", out.files, files)
        .read(value);
}

// Where a fault about an entry's path is placed: at the path's value.
std::size_t path_offset(const json::Value& entry) {
    for (const auto& member : entry.members) {
        if (member.key == "path") {
            return member.value.fault_offset();
        }
    }
    return json::NO_OFFSET;
}
} // namespace

json::Status decode(const json::Value& value, Manifest& out) {
    return decode_manifest(value, out, [](const json::Value& v, std::vector<FileEntry>& files) {
        if (auto entries = decode(v, files); !entries || !v.complete) {
            // A list cut short by a syntax fault is judged by that fault, not by what it lists so far.
            return entries;
        }
        return check_consistent(files, [&v](std::size_t i) { return path_offset(v.items[i]); });
    });
}

Result<Manifest> parse_manifest(std::string_view body) {
    // Read lean: the entries are decoded one by one as the text is read, and nothing else of the
    // document is built. The faults are those of json::read<Manifest>.
    using json::Shape;
    Manifest out;
    std::uint64_t total = 0;
    std::vector<std::size_t> path_offsets;
    const Shape leaf = Shape::leaf();
    const Shape entry = Shape::object({{"path", &leaf}, {"size", &leaf}, {"sha256", &leaf}});
    const Shape files = Shape::list(&entry, [&out, &total, &path_offsets](const json::Value& value) {
        FileEntry decoded;
        if (auto status = decode_counted(value, decoded, total); !status) {
            return status;
        }
        out.files.push_back(std::move(decoded));
        path_offsets.push_back(path_offset(value));
        return json::Status{};
    });
    const Shape document =
        Shape::object({{"version", &leaf}, {"generated_at", &leaf}, {"hash", &leaf}, {"files", &files}});
    // The root is decoded again as the reading goes on; the entries are judged together once, when
    // their list has closed.
    std::optional<json::Status> consistent;
    auto taken = [&](const json::Value& v, std::vector<FileEntry>& entries) {
        if (auto list = json::taken_list(v); !list || !v.complete) {
            return list;
        }
        if (!consistent) {
            consistent = check_consistent(entries, [&](std::size_t i) { return path_offsets[i]; });
            path_offsets = {};
        }
        return *consistent;
    };
    auto status = json::read_shaped(body, document,
                                    [&](const json::Value& v) { return decode_manifest(v, out, taken); });
    if (!status) {
        return Unexpected(errors::from_json(status.error().text()));
    }
    return out;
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
    // The address asked for, not where redirects led.
    if (auto status = http::error_for_status(*response, url)) {
        co_return Unexpected(errors::from_client_error(std::move(*status)));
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
