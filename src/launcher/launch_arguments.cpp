#include "launcher/launch_arguments.hpp"

#include "launcher/shell_words.hpp"
#include "platform/log/log.hpp"

#include <cstdint>
#include <fmt/format.h>

namespace app_lib::launcher {

namespace {
constexpr std::string_view LOG_TARGET = "app_lib::launcher";

void append_custom_args(std::vector<std::string>& args, std::string_view custom) {
    const std::string_view trimmed = trim_unicode_whitespace(custom);
    if (trimmed.empty()) {
        return;
    }
    auto words = split_shell_words(trimmed);
    if (!words) {
        log::warn(LOG_TARGET,
                  "could not shell-parse custom launch args ({}), falling back to whitespace split",
                  words.error());
        words = split_unicode_whitespace(trimmed);
    }
    args.insert(args.end(), std::make_move_iterator(words->begin()), std::make_move_iterator(words->end()));
}

// The code point starting at `pos` and its length; a stray byte stands for itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    if (b0 < 0x80) {
        return {b0, 1};
    }
    const std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || pos + len > s.size()) {
        return {b0, 1};
    }
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            return {b0, 1};
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [cp, len] = decode_at(text, pos);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
            } else {
                out.append(text.substr(pos, len));
            }
        }
        pos += len;
    }
    out.push_back('"');
}

} // namespace

std::vector<std::string> build_arguments(const settings::LaunchOptions& options) {
    std::vector<std::string> args;
    switch (options.gpu_vendor) {
    case settings::GpuVendor::Nvidia:
        args.emplace_back("-PreferNVidia");
        break;
    case settings::GpuVendor::Amd:
        args.emplace_back("-PreferAMD");
        break;
    case settings::GpuVendor::Intel:
        args.emplace_back("-PreferIntel");
        break;
    case settings::GpuVendor::Auto:
        break;
    }
    if (options.use_all_cores) {
        args.emplace_back("-USEALLAVAILABLECORES");
    }
    if (options.no_texture_streaming) {
        args.emplace_back("-NoTextureStreaming");
    }
    if (options.hide_render_warning) {
        args.emplace_back("-norenderwarning");
    }
    if (options.disable_sound) {
        args.emplace_back("-nosound");
    }
    append_custom_args(args, options.custom_args);
    return args;
}

std::string list_form(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        append_quoted(out, texts[i]);
    }
    out.push_back(']');
    return out;
}

} // namespace app_lib::launcher
