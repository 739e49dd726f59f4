/*
 * Checks the launcher's built-in window icon, 32 by 32 four-byte RGBA pixels in 128-byte rows,
 * against the committed 32x32 PNG decoded by gdk-pixbuf, and checks that it mixes clear, partly
 * clear and opaque pixels. It also checks that each of the context's five packaging icon paths
 * names a regular file in the source folder.
 */
#include "lib/context.hpp"
#include "lib/window_icon.hpp"

#include <filesystem>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(WindowIcon, HasTransparentPartlyTransparentAndOpaquePixels) {
    auto icon = app_lib::lib::window_icon();
    int clear = 0;
    int partial = 0;
    int opaque = 0;
    // Starting at index 3 and stepping by 4 reads only the alpha byte of each pixel, so each pixel
    // adds to exactly one of the three counts.
    for (std::size_t i = 3; i < icon.size(); i += 4) {
        clear += icon[i] == 0;
        partial += icon[i] > 0 && icon[i] < 255;
        opaque += icon[i] == 255;
    }
    EXPECT_GT(clear, 0);
    EXPECT_GT(partial, 0);
    EXPECT_GT(opaque, 0);
}

// The window icon and the first package icon are the same image (both made by tools/make-media).
TEST(WindowIcon, MatchesTheCommittedPackageIcon) {
    std::string path = std::string(QL_SOURCE_DIR) + "/icons/32x32.png";
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(image, nullptr) << (error != nullptr ? error->message : path);
    ASSERT_EQ(gdk_pixbuf_get_width(image), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(image), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image));
    auto icon = app_lib::lib::window_icon();
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    int stride = gdk_pixbuf_get_rowstride(image);
    for (int y = 0; y < 32; ++y) {
        // The PNG row starts at its rowstride, which may exceed 128 bytes, while the icon's rows
        // are packed at 32 times 4 bytes, so each row is compared on its own.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(pixels + y * stride), 128),
                  std::string(reinterpret_cast<const char*>(icon.data() + y * 128), 128))
            << "row " << y;
    }
    g_object_unref(image);
}


TEST(PackagingIcons, EveryListedIconIsCommitted) {
    const auto context = app_lib::lib::build_context();
    ASSERT_EQ(context.packaging_icons.size(), 5U);
    EXPECT_EQ(context.packaging_icons.front(), "icons/32x32.png"); // the window icon's size and source
    for (const auto& icon : context.packaging_icons) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(QL_SOURCE_DIR) + "/" + icon)) << icon;
    }
}

} // namespace
