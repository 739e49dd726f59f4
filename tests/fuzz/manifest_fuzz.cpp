// manifest.json as the server sends it: the reader either answers a manifest whose entries survive
// their own JSON form unchanged, or a JSON error with a text; and it answers exactly what reading the
// whole tree with the same decoders answers.

#include "errors/launcher_error.hpp"
#include "fuzz_check.hpp"
#include "manifest/manifest.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace app_lib;
    const auto text = ql_fuzz::text_of(data, size);
    auto manifest = manifest::parse_manifest(text);
    const auto whole = json::read<manifest::Manifest>(text);
    ql_fuzz::check(manifest.has_value() == whole.has_value(),
                   "the lean reader accepts what the whole tree does");
    if (!manifest) {
        ql_fuzz::check(errors::describe_error(manifest.error()) ==
                           "JSON parse error: " + whole.error().text(),
                       "the lean reader's fault is the whole tree's");
        ql_fuzz::check(manifest.error().code == ErrorCode::Json, "a manifest fault is a JSON error");
        ql_fuzz::check(!errors::describe_error(manifest.error()).empty(), "a JSON error has a text");
        return 0;
    }
    ql_fuzz::check(manifest->files == whole->files, "the lean reader reads the entries of the whole tree");
    for (const auto& entry : manifest->files) {
        auto again = json::read<manifest::FileEntry>(manifest::to_json(entry).dump());
        ql_fuzz::check(again.has_value() && *again == entry, "an entry reads back from its own JSON");
    }
    return 0;
}
