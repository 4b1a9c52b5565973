#pragma once

// The images the GPU face filters read from "res/glgraph/res": four colour look-up tables that
// leave colours as they are, and the lipstick and blusher templates drawn against the reference
// face of the makeup filters. Generated at build time so that the program ships no foreign art.

#include <cstdint>
#include <string>
#include <vector>

namespace glgraphimages {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // first row first, 4 bytes a pixel
    const uint8_t *at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Tone curve along x, 256 x 1: texel i is (i, i, i).
RgbaImage makeLookupGray();
// 16-level cube in 4 x 4 tiles of 16 x 16 (64 x 64): tile n sits at column n mod 4, row n div 4,
// and its texel (i, j) is (17 i, 17 j, 17 n).
RgbaImage makeLookupCube16();
// 64-level cube in 8 x 8 tiles of 64 x 64 (512 x 512): texel (i, j) of tile n is
// round(255 / 63 * (i, j, n)).
RgbaImage makeLookupCube64();

// Template rectangles in the 1280 x 1280 reference space: x, y, width, height.
constexpr float kMouthBounds[4] = {502.5f, 710.0f, 262.5f, 167.5f};
constexpr float kBlusherBounds[4] = {395.0f, 520.0f, 489.0f, 209.0f};
// Mask (1 - min(r, g, b)) inside the lips and at the centre of each cheek.
constexpr float kMouthPeakMask = 0.84f;
constexpr float kBlusherPeakMask = 0.13f;

// White, with the lip ring (outer lip contour minus the inner one) in grey, feathered at its
// edges. 263 x 168.
RgbaImage makeMouthTemplate();
// White, with a soft grey ellipse on each cheek point. 489 x 209.
RgbaImage makeBlusherTemplate();

// Writes the six PNGs into `folder` (created when missing). False with `error` set on failure.
bool writeAll(const std::string &folder, std::string *error);

} // namespace glgraphimages
