/*
 * Reads and writes the launcher update document. decode binds the five fields to the strict struct
 * reader, and parse_launcher_update runs raw bytes through that same decode. A reader failure
 * becomes a JSON launcher error carrying the reader's text. to_json writes the fields back in
 * declaration order.
 */
#include "updater/launcher_update.hpp"

#include "platform/json/writer.hpp"

namespace app_lib::updater {

json::Status decode(const json::Value& value, LauncherUpdate& update) {
    return json::Struct("struct LauncherUpdate")
        .required("version", update.version)
        .required("installer_url", update.installer_url)
        .required("installer_sha256", update.installer_sha256)
        .required("released_at", update.released_at)
        .optional("notes", update.notes)
        .read(value);
}

json::Ordered to_json(const LauncherUpdate& update) {
    json::Ordered out = json::Ordered::object();
    out["version"] = update.version;
    out["installer_url"] = update.installer_url;
    out["installer_sha256"] = update.installer_sha256;
    out["released_at"] = update.released_at;
    // An absent notes value is written as JSON null, which decode takes as an unset optional, so
    // the written form reads back equal.
    out["notes"] = update.notes ? json::Ordered(*update.notes) : json::Ordered(nullptr);
    return out;
}

Result<LauncherUpdate> parse_launcher_update(std::string_view bytes) {
    auto update = json::read<LauncherUpdate>(bytes);
    if (!update) {
        return Unexpected(errors::from_json(update.error().text()));
    }
    return std::move(*update);
}

} // namespace app_lib::updater
