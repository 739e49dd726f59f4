#pragma once

// The launcher update document, as the server publishes it and as the page hands it back.

#include "errors/launcher_error.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace app_lib::updater {

struct LauncherUpdate {
    std::string version;
    std::string installer_url;
    std::string installer_sha256;
    std::string released_at;
    std::optional<std::string> notes;

    bool operator==(const LauncherUpdate&) const = default;
};

// All five keys in declaration order; unset notes are null.
json::Ordered to_json(const LauncherUpdate& update);

// Strict reading of the document's bytes; failures are JSON errors with the reader's description.
Result<LauncherUpdate> parse_launcher_update(std::string_view bytes);

// The reading rules: four required strings, `notes` a string or null, other keys skipped, the struct
// named "struct LauncherUpdate" in mismatch texts. Found by the reader for the page's `info` too.
json::Status decode(const json::Value& value, LauncherUpdate& update);

} // namespace app_lib::updater
