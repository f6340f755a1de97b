// The application icon, drawn rather than stored so every size comes from one description: a blue
// rounded square, lighter at the top, holding a white picture symbol (a frame with a sun and two peaks).
#include <algorithm>
#include <cmath>

#include "config/app_config.hpp"

namespace quillory::shell {

namespace {

struct Point {
    double x, y;
};

// Coordinates are fractions of the icon side. A point is inside when it lies within the square
// from 1/32 to 31/32 and within the corner radius of the square's inner rectangle. For example,
// the centre (0.5, 0.5) clamps to itself and passes. The corner (1/32, 1/32) clamps to (8/32,
// 8/32), about 9.9/32 away, and fails.
bool in_rounded_square(Point p) {
    constexpr double lo = 1.0 / 32, hi = 31.0 / 32, radius = 7.0 / 32;
    if (p.x < lo || p.x > hi || p.y < lo || p.y > hi) return false;
    double cx = std::clamp(p.x, lo + radius, hi - radius);
    double cy = std::clamp(p.y, lo + radius, hi - radius);
    double dx = p.x - cx, dy = p.y - cy;
    return dx * dx + dy * dy <= radius * radius;
}

// The three cross products agree in sign, or are zero, only inside the triangle or on an edge, so
// either winding order works.
bool in_triangle(Point p, Point a, Point b, Point c) {
    auto side = [](Point p1, Point p2, Point q) {
        return (p2.x - p1.x) * (q.y - p1.y) - (p2.y - p1.y) * (q.x - p1.x);
    };
    double d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
    bool neg = d1 < 0 || d2 < 0 || d3 < 0;
    bool pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

bool in_symbol(Point p) {
    // Frame outline.
    constexpr double left = 7.0 / 32, right = 25.0 / 32, top = 9.0 / 32, bottom = 23.0 / 32,
                     stroke = 2.0 / 32;
    bool in_outer = p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
    bool in_inner =
        p.x > left + stroke && p.x < right - stroke && p.y > top + stroke && p.y < bottom - stroke;
    // The 2/32-wide frame ring is white, and the sun and peaks are tested only inside it.
    if (in_outer && !in_inner) return true;
    if (!in_inner) return false;
    // Sun.
    double dx = p.x - 19.5 / 32, dy = p.y - 13.5 / 32;
    if (dx * dx + dy * dy <= (1.8 / 32) * (1.8 / 32)) return true;
    // Two peaks standing on the frame's lower edge.
    double base = bottom - stroke;
    return in_triangle(p, {9.0 / 32, base}, {13.5 / 32, 14.0 / 32}, {18.0 / 32, base}) ||
           in_triangle(p, {15.0 / 32, base}, {19.0 / 32, 17.0 / 32}, {23.0 / 32, base});
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon(int size) {
    // A size of zero or less gives an empty buffer.
    if (size <= 0) return {};
    constexpr int grid = 4;  // samples per pixel side
    constexpr double top_rgb[3] = {96, 170, 255};
    constexpr double bottom_rgb[3] = {28, 84, 214};
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double sum_rgb[3] = {0, 0, 0};
            int covered = 0;
            for (int sy = 0; sy < grid; ++sy) {
                for (int sx = 0; sx < grid; ++sx) {
                    // Each pixel is split into a 4 x 4 grid of sample points at sub-cell centres,
                    // scaled to 0..1 of the icon side.
                    Point p{(x + (sx + 0.5) / grid) / size, (y + (sy + 0.5) / grid) / size};
                    if (!in_rounded_square(p)) continue;
                    ++covered;
                    if (in_symbol(p)) {
                        for (double& c : sum_rgb) c += 255;
                    } else {
                        for (int i = 0; i < 3; ++i)
                            sum_rgb[i] += top_rgb[i] + (bottom_rgb[i] - top_rgb[i]) * p.y;
                    }
                }
            }
            std::uint8_t* px = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            // The buffer starts zeroed, so skipped pixels stay fully transparent.
            if (covered == 0) continue;  // transparent black
            for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>(std::lround(sum_rgb[i] / covered));
            // Colour is averaged over covered samples only, and alpha is the covered share, so 8
            // of 16 samples gives lround(127.5) = 128.
            px[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (grid * grid)));
        }
    }
    return rgba;
}

}  // namespace quillory::shell
