/*
 * Turns each page event into its name and compact JSON payload. std::visit picks the event type,
 * reads its static NAME, and calls the matching payload_of overload. That overload builds an
 * ordered JSON object, so keys come out in the order they are written. Events without fields send
 * the literal text null.
 */
#include "platform/bridge/events.hpp"

#include "platform/json/writer.hpp"

namespace app_lib::bridge {

namespace {

std::string payload_of(const events::VerifyProgress& e) {
    return json::to_compact(nlohmann::ordered_json{{"done", e.done}, {"total", e.total}});
}

std::string payload_of(const events::DownloadProgress& e) {
    // ordered_json keeps insertion order, so the order of the assignments below is the key order
    // the page receives.
    nlohmann::ordered_json j;
    j["total_bytes"] = e.total_bytes;
    j["completed_bytes"] = e.completed_bytes;
    j["files_done"] = e.files_done;
    j["files_total"] = e.files_total;
    j["current_file"] = e.current_file;
    j["speed_bps"] = e.speed_bps;
    return json::to_compact(j);
}

std::string payload_of(const events::FileCompleted& e) {
    nlohmann::ordered_json j;
    j["path"] = e.path;
    j["files_done"] = e.files_done;
    j["files_total"] = e.files_total;
    return json::to_compact(j);
}

std::string payload_of(const events::DownloadError& e) {
    nlohmann::ordered_json j;
    j["code"] = e.code;
    j["message"] = e.message;
    j["data"] = e.data;
    return json::to_compact(j);
}

std::string payload_of(const events::GameExited& e) {
    // A present code is the bare number, so exit code 3 gives "3". A missing code is JSON null.
    return e.code ? std::to_string(*e.code) : "null";
}

std::string payload_of(const events::DownloadComplete&) {
    return "null";
}
std::string payload_of(const events::GameStarted&) {
    return "null";
}

} // namespace

std::string_view event_name(const Event& event) {
    return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::NAME; }, event);
}

std::string event_payload(const Event& event) {
    return std::visit([](const auto& e) { return payload_of(e); }, event);
}

void emit(Emitter& emitter, const Event& event) {
    emitter.emit(event_name(event), event_payload(event));
}

} // namespace app_lib::bridge
