/*
 * Keeps the installation record in state.json. to_file_text and from_file_bytes convert between
 * LocalState and the file's text. load, save and remove do their disk work through
 * runtime::blocking, and each step holds one process-wide mutex while it runs.
 */
#include "state/state.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "settings/data_file.hpp"
#include "settings/paths.hpp"

#include <mutex>
#include <unistd.h>

namespace app_lib::state {

namespace {

// Loads, saves and removals of state.json in this process take turns, so a load never reads a file
// that a save is halfway through and two saves never interleave.
std::mutex g_file_mutex;

// Passed to json::read explicitly as the decoder for LocalState.
json::Status decode_record(const json::Value& value, LocalState& out) {
    return json::Struct("struct LocalState")
        .optional("version", out.version)
        .optional("installed_at", out.installed_at)
        .optional("files", out.files)
        .read(value);
}

} // namespace

std::filesystem::path state_file_path() {
    return settings::data_file_path("state.json");
}

std::string to_file_text(const LocalState& record) {
    // ordered_json keeps insertion order, so the keys come out as version, installed_at, files.
    // files follows std::map's sorted key order.
    nlohmann::ordered_json out;
    out["version"] =
        record.version ? nlohmann::ordered_json(*record.version) : nlohmann::ordered_json(nullptr);
    out["installed_at"] =
        record.installed_at ? nlohmann::ordered_json(*record.installed_at) : nlohmann::ordered_json(nullptr);
    // files is set to an object first, so an empty map is written as {} rather than null.
    out["files"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : record.files) {
        out["files"][key] = value;
    }
    return json::to_pretty(out);
}

LocalState from_file_bytes(std::string_view bytes) {
    auto record = json::read<LocalState>(bytes, decode_record);
    return record ? std::move(*record) : LocalState{};
}

runtime::Task<LocalState> load() {
    auto read = [path = state_file_path()] {
        std::lock_guard lock(g_file_mutex);
        return settings::read_data_file(path);
    };
    const std::optional<std::string> bytes = co_await runtime::blocking(std::move(read));
    co_return bytes ? from_file_bytes(*bytes) : LocalState{};
}

runtime::Task<Result<void>> save(LocalState record) {
    // The text is built before the blocking step and outside the lock; only the write itself holds
    // the mutex.
    auto write = [path = state_file_path(), text = to_file_text(record)] {
        std::lock_guard lock(g_file_mutex);
        return settings::write_data_file(path, text);
    };
    co_return co_await runtime::blocking(std::move(write));
}

runtime::Task<void> remove() {
    // Any unlink failure, including a file that does not exist, is discarded.
    auto unlink = [path = state_file_path()] {
        std::lock_guard lock(g_file_mutex);
        (void)::unlink(path.c_str());
    };
    co_await runtime::blocking(std::move(unlink));
}

} // namespace app_lib::state
