// Command arguments as they reach the dispatcher: the shell parses the page's JSON text, and each
// command copies a member of the argument object and decodes it with the strict reader into one of
// the argument types.

#include "fuzz_check.hpp"
#include "manifest/manifest.hpp"
#include "platform/json/reader.hpp"
#include "settings/settings.hpp"
#include "updater/launcher_update.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

template <class T> void decode_as(const nlohmann::json& value) {
    auto decoded = app_lib::json::read_value<T>(value);
    ql_fuzz::check(decoded.has_value() || !decoded.error().text().empty(), "a refused argument has a text");
}

void decode_every_way(const nlohmann::json& value) {
    decode_as<std::string>(value);
    decode_as<bool>(value);
    decode_as<float>(value);
    decode_as<std::vector<std::string>>(value);
    decode_as<std::vector<app_lib::manifest::FileEntry>>(value);
    decode_as<app_lib::settings::LaunchOptions>(value);
    decode_as<app_lib::updater::LauncherUpdate>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json args = nlohmann::json::parse(ql_fuzz::text_of(data, size), nullptr, false);
    if (args.is_discarded()) {
        return 0;
    }
    decode_every_way(args);
    if (args.is_object()) {
        for (auto it = args.begin(); it != args.end(); ++it) {
            const nlohmann::json member = *it; // the dispatcher works on a copy of the member
            decode_every_way(member);
        }
    }
    return 0;
}
