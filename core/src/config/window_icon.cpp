#include "config/window_icon.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamsel {
namespace {

// The design, in the coordinates of app-icon.svg (a 1024 x 1024 view box).
constexpr double kView = 1024.0;
constexpr double kCornerRadius = 277.0;
// The mark is drawn at 4.8 times its own coordinates with strokes 14 wide.
constexpr double kMarkScale = 4.8;
constexpr double kHalfStroke = 14.0 * kMarkScale / 2.0;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kDark{0x10, 0x14, 0x2A};   // "#10142A"
constexpr Rgb kLight{0xEE, 0xF1, 0xFA};  // "#EEF1FA"

struct Point {
    double x, y;
};

// The mark's strokes, in the mark's own coordinates: a "T" (a bar and its
// stem) above a wave of two curves that meet under the stem.
struct Stroke {
    std::vector<Point> points;  // a polyline; curves are flattened
};

Point quad(Point a, Point c, Point b, double t) {
    const double u = 1.0 - t;
    return {u * u * a.x + 2 * u * t * c.x + t * t * b.x, u * u * a.y + 2 * u * t * c.y + t * t * b.y};
}

void add_quad(std::vector<Point>& pts, Point a, Point c, Point b) {
    constexpr int kSteps = 32;
    for (int i = pts.empty() ? 0 : 1; i <= kSteps; ++i) pts.push_back(quad(a, c, b, static_cast<double>(i) / kSteps));
}

std::vector<Stroke> mark_strokes() {
    std::vector<Stroke> strokes;
    strokes.push_back({{{66, 68}, {147, 68}}});        // bar
    strokes.push_back({{{106.5, 68}, {106.5, 122}}});  // stem
    Stroke wave;
    add_quad(wave.points, {62, 146}, {84, 132}, {106.5, 150});
    add_quad(wave.points, {106.5, 150}, {129, 132}, {151, 146});
    strokes.push_back(wave);

    for (Stroke& s : strokes)
        for (Point& p : s.points) p = {p.x * kMarkScale, p.y * kMarkScale};
    return strokes;
}

double segment_distance(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Round caps and joins come from measuring the distance to every segment.
bool on_mark(const std::vector<Stroke>& strokes, Point p) {
    for (const Stroke& s : strokes) {
        if (s.points.size() == 1 && segment_distance(p, s.points[0], s.points[0]) <= kHalfStroke) return true;
        for (std::size_t i = 1; i < s.points.size(); ++i)
            if (segment_distance(p, s.points[i - 1], s.points[i]) <= kHalfStroke) return true;
    }
    return false;
}

bool in_square(Point p) {
    if (p.x < 0 || p.y < 0 || p.x > kView || p.y > kView) return false;
    const double cx = std::clamp(p.x, kCornerRadius, kView - kCornerRadius);
    const double cy = std::clamp(p.y, kCornerRadius, kView - kCornerRadius);
    const double dx = p.x - cx, dy = p.y - cy;
    return dx * dx + dy * dy <= kCornerRadius * kCornerRadius;
}

std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

WindowIcon make_window_icon() {
    constexpr int kN = WindowIcon::kSize;
    constexpr int kSub = 4;  // 4 x 4 samples per pixel
    const double pixel = kView / kN;
    const std::vector<Stroke> strokes = mark_strokes();

    WindowIcon icon;
    for (int y = 0; y < kN; ++y) {
        for (int x = 0; x < kN; ++x) {
            int inside = 0, light = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    const Point p{(x + (sx + 0.5) / kSub) * pixel, (y + (sy + 0.5) / kSub) * pixel};
                    if (!in_square(p)) continue;
                    ++inside;
                    if (on_mark(strokes, p)) ++light;
                }
            }
            std::uint8_t* px = &icon.rgba[static_cast<std::size_t>(y * kN + x) * 4];
            if (inside == 0) continue;  // fully transparent: all four bytes stay 0
            // Colour averaged over the covered samples; coverage as alpha.
            const double f = static_cast<double>(light) / inside;
            px[0] = channel(kDark.r + (kLight.r - kDark.r) * f);
            px[1] = channel(kDark.g + (kLight.g - kDark.g) * f);
            px[2] = channel(kDark.b + (kLight.b - kDark.b) * f);
            px[3] = channel(255.0 * inside / (kSub * kSub));
        }
    }
    return icon;
}

}  // namespace tamsel
