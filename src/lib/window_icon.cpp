#include "lib/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace app_lib::lib {

namespace {

struct Colour {
    double r, g, b;
};

// Signed distance to a rounded square of half-width `half` and corner radius `radius`, centred at 0.
double rounded_square(double x, double y, double half, double radius) {
    double qx = std::abs(x) - (half - radius);
    double qy = std::abs(y) - (half - radius);
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Distance to the segment from (ax, ay) to (bx, by).
double segment(double x, double y, double ax, double ay, double bx, double by) {
    double px = x - ax;
    double py = y - ay;
    double dx = bx - ax;
    double dy = by - ay;
    double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - t * dx, py - t * dy);
}

// Colour and coverage of one sample point in the unit square centred at 0 (y grows downwards).
void sample(double x, double y, Colour& colour, double& alpha) {
    alpha = 0;
    if (rounded_square(x, y, 0.47, 0.13) > 0) {
        return;
    }
    alpha = 1;
    // Blue at the top left, violet at the bottom right.
    double t = std::clamp((x + y + 1.0) / 2.0, 0.0, 1.0);
    const Colour top{0x2b, 0x6c, 0xe8};
    const Colour bottom{0x7a, 0x3c, 0xe0};
    colour = {top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t};
    double ring = std::abs(std::hypot(x + 0.03, y + 0.03) - 0.23) - 0.075;
    double tail = segment(x, y, 0.12, 0.12, 0.29, 0.29) - 0.075;
    if (std::min(ring, tail) <= 0) {
        colour = {0xff, 0xff, 0xff};
    }
}

} // namespace

std::vector<unsigned char> render_mark(int size) {
    constexpr int SUB = 4; // samples per pixel edge, for smooth edges
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0;
            double g = 0;
            double b = 0;
            double a = 0;
            for (int sy = 0; sy < SUB; ++sy) {
                for (int sx = 0; sx < SUB; ++sx) {
                    double x = (px + (sx + 0.5) / SUB) / size - 0.5;
                    double y = (py + (sy + 0.5) / SUB) / size - 0.5;
                    Colour c{};
                    double coverage = 0;
                    sample(x, y, c, coverage);
                    r += c.r * coverage;
                    g += c.g * coverage;
                    b += c.b * coverage;
                    a += coverage;
                }
            }
            auto* out = &pixels[(static_cast<std::size_t>(py) * static_cast<std::size_t>(size) +
                                 static_cast<std::size_t>(px)) *
                                4];
            // Straight (not premultiplied) alpha, as GdkPixbuf expects.
            double n = SUB * SUB;
            out[0] = static_cast<unsigned char>(a > 0 ? std::lround(r / a) : 0);
            out[1] = static_cast<unsigned char>(a > 0 ? std::lround(g / a) : 0);
            out[2] = static_cast<unsigned char>(a > 0 ? std::lround(b / a) : 0);
            out[3] = static_cast<unsigned char>(std::lround(255.0 * a / n));
        }
    }
    return pixels;
}

shell::WindowIcon window_icon() {
    shell::WindowIcon icon{};
    auto pixels = render_mark(shell::ICON_SIZE);
    std::copy(pixels.begin(), pixels.end(), icon.begin());
    return icon;
}

} // namespace app_lib::lib
