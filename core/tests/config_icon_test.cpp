#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "config/window_icon.h"

namespace tamsel {
namespace {

using Pixel = std::array<int, 4>;

constexpr Pixel kDark{0x10, 0x14, 0x2A, 255};   // "#10142A"
constexpr Pixel kLight{0xEE, 0xF1, 0xFA, 255};  // "#EEF1FA"

Pixel at(const WindowIcon& icon, int x, int y) {
    const std::uint8_t* p = &icon.rgba[static_cast<std::size_t>(y * WindowIcon::kSize + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(WindowIcon, IsThirtyTwoSquareRgba) {
    const WindowIcon icon = make_window_icon();
    EXPECT_EQ(WindowIcon::kSize, 32);
    EXPECT_EQ(icon.rgba.size(), 4096u);
}

TEST(WindowIcon, RoundedDarkSquareWithTransparentCorners) {
    const WindowIcon icon = make_window_icon();
    // The corner radius is 277 of 1024, about 8.7 pixels: the corner pixels
    // and their neighbours along the edges are empty.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {1, 0}, {0, 1}, {30, 31}, {31, 30}, {1, 1}})
        EXPECT_EQ(at(icon, x, y), (Pixel{0, 0, 0, 0})) << x << "," << y;
    // The middle of every edge is the square's full colour.
    for (auto [x, y] : {std::pair{16, 0}, {15, 31}, {0, 16}, {31, 15}, {16, 2}, {2, 15}})
        EXPECT_EQ(at(icon, x, y), kDark) << x << "," << y;

    // The curved edge is smoothed: some pixels are partly covered.
    int partial = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int a = at(icon, x, y)[3];
            if (a > 0 && a < 255) ++partial;
        }
    EXPECT_GT(partial, 8);
}

TEST(WindowIcon, LightMarkInTheMiddle) {
    const WindowIcon icon = make_window_icon();
    int light = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Pixel p = at(icon, x, y);
            if (p[3] == 0) continue;
            // Every covered pixel lies between the square's and the mark's colour.
            for (int c = 0; c < 3; ++c) {
                EXPECT_GE(p[c], std::min(kDark[c], kLight[c])) << x << "," << y;
                EXPECT_LE(p[c], std::max(kDark[c], kLight[c])) << x << "," << y;
            }
            if (p == kLight) {
                ++light;
                // The mark keeps clear of the rounded edge.
                EXPECT_TRUE(x >= 4 && x <= 27 && y >= 4 && y <= 27) << x << "," << y;
            }
        }
    }
    EXPECT_GT(light, 20);
    // The stem of the "T" runs down the middle.
    for (int y = 11; y <= 17; ++y) {
        EXPECT_EQ(at(icon, 15, y), kLight) << y;
        EXPECT_EQ(at(icon, 16, y), kLight) << y;
    }
}

}  // namespace
}  // namespace tamsel
