/*
 * Builds a release from files added in order, serves its version.txt and manifest.json on the
 * loopback server under /linux, and writes an installation's game files and state record. Release
 * keeps each entry alongside its bytes, and Installation::install reads both back to lay out a
 * matching game folder. publish turns the entries added so far into route bodies, so files added
 * later are not served until publish runs again.
 */
#include "release_fixture.hpp"

#include "platform/json/writer.hpp"
#include "platform/sys/sha256.hpp"

#include <nlohmann/json.hpp>

namespace ql_test {

void Release::file(const std::string& path, const std::string& content, bool upper_case_digest) {
    std::string digest = app_lib::sys::sha256_hex(content);
    // Uppercase hex gives a manifest digest that differs from the computed one only in case.
    if (upper_case_digest) {
        for (char& c : digest) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    m_entries.push_back({path, content.size(), digest});
    // A repeated path adds a second entry, but only the last content is kept.
    m_contents[path] = content;
}

void Release::publish(const std::string& version) {
    app_lib::json::Ordered files = app_lib::json::Ordered::array();
    for (const auto& e : m_entries) {
        files.push_back(app_lib::manifest::to_json(e));
    }
    app_lib::json::Ordered manifest;
    manifest["version"] = version;
    manifest["generated_at"] = "2025-03-01T08:15:02+00:00";
    manifest["hash"] = "0";
    manifest["files"] = std::move(files);
    m_server.route("/linux/version.txt", {.body = version + "\n", .content_type = "text/plain"});
    m_server.route("/linux/manifest.json",
                   {.body = app_lib::json::to_pretty(manifest), .content_type = "application/json"});
}

Installation::Installation() = default;

void Installation::install(const Release& release) {
    for (const auto& e : release.entries()) {
        put(e.path, release.content(e.path));
    }
}

void Installation::put(const std::string& path, const std::string& content) {
    write_file(game_dir() / path, content);
}

void Installation::record_version(const std::string& version, const std::string& installed_at) {
    nlohmann::ordered_json record;
    record["version"] = version;
    record["installed_at"] = installed_at;
    record["files"] = {{"kept", "as is"}};
    write_file(state_file(), record.dump(2));
}

} // namespace ql_test
