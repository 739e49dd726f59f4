#pragma once

// The application context the shell is given at start-up: identity, the one window, the default
// window icon, the page's assets and the grant. Every value is fixed when the launcher is built.

#include "platform/shell/assets.hpp"
#include "platform/shell/permissions.hpp"

#include <array>
#include <string>
#include <vector>

namespace app_lib::shell {

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    int width = 800;
    int height = 600;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool decorations = true;
    bool file_drop = true;
    bool focus = true;
    bool visible = true;
};

struct PackageInfo {
    std::string name;
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::string authors;
    std::string description;
    std::string package_name;
};

inline constexpr int ICON_SIZE = 32;
// 8-bit RGBA, rows from the top.
using WindowIcon = std::array<unsigned char, ICON_SIZE * ICON_SIZE * 4>;

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageInfo package;
    WindowConfig window;
    // Source-tree paths of the package icons, in the order the packagers take them.
    std::vector<std::string> packaging_icons;
    WindowIcon icon{};
    AssetTable assets;
    Grant grant;
};

} // namespace app_lib::shell
