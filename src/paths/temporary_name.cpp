#include "paths/temporary_name.hpp"

namespace app_lib::paths {

namespace {
constexpr std::string_view SUFFIX = ".dl.tmp";

// The part of the name that its temporary name keeps.
std::string_view kept(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}
} // namespace

std::string temporary_name(std::string_view name) {
    std::string out(kept(name));
    out += SUFFIX;
    return out;
}

std::size_t temporary_name_size(std::string_view name) {
    return kept(name).size() + SUFFIX.size();
}

} // namespace app_lib::paths
