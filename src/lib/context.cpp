/*
 * Assembles the startup context the shell runs from: the launcher's identity and version, the
 * fixed frameless main window, the packaging icon paths, the compiled-in window icon, the embedded
 * page assets and the page's grant. package_info splits the configured version text into three
 * numbers and aborts the process on a malformed version, so build_context never returns a context
 * with an unparsed version.
 */
#include "lib/context.hpp"

#include "app_config.hpp"
#include "lib/page_assets.hpp"
#include "lib/window_icon.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace app_lib::lib {

namespace {

// "1.3.4" read as major, minor, patch; the version is a build constant, so a bad one is a build fault.
shell::PackageInfo package_info() {
    // The three zeros are placeholders; the loop below overwrites major, minor and patch from
    // config::APP_VERSION.
    shell::PackageInfo info{"Quarvelin Launcher", 0, 0, 0, "Orrindale", "Quarvelin Launcher",
                            "quarvelin_launcher"};
    std::string_view text = config::APP_VERSION;
    int* parts[] = {&info.major, &info.minor, &info.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // The first two numbers must be followed by '.', the last by the end of the text: "1.3.4"
        // passes, while "1.3" fails on the empty third part and "1.3.4-rc" fails because text
        // remains.
        bool separator_ok = i < 2 ? (next != end && *next == '.') : next == end;
        if (ec != std::errc() || !separator_ok) {
            std::fprintf(stderr, "APP_VERSION is not a semantic version: %.*s\n",
                         static_cast<int>(text.size()), text.data());
            std::abort();
        }
        // Steps past the '.' after major and minor; after patch no step is needed.
        p = next + (i < 2 ? 1 : 0);
    }
    return info;
}

} // namespace

shell::Grant page_grant() {
    // The window named here, "main", must match context.window.label in build_context, or the
    // grant covers no window.
    return shell::Grant{
        {"main"},
        {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten", "plugin:window|minimize",
         "plugin:window|close", "plugin:window|start_dragging", "plugin:window|toggle_maximize",
         "plugin:opener|open_url"},
        {"mailto:*", "tel:*", "http://*", "https://*"},
    };
}

shell::Context build_context() {
    shell::Context context;
    context.product_name = "Quarvelin Launcher";
    context.version = std::string(config::APP_VERSION);
    context.identifier = std::string(config::APP_IDENTIFIER);
    context.package = package_info();
    context.window.label = "main";
    context.window.url = "index.html";
    context.window.title = std::string(config::APP_TITLE);
    context.window.width = 720;
    context.window.height = 450;
    context.window.center = true;
    context.window.resizable = false;
    context.window.maximizable = false;
    context.window.decorations = false;
    context.window.file_drop = false;
    context.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                               "icons/icon.ico"};
    context.icon = window_icon();
    // The asset table is built from the span that page_assets returns.
    context.assets = shell::AssetTable(page_assets());
    context.grant = page_grant();
    return context;
}

} // namespace app_lib::lib
