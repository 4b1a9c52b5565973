/*
 * Draws the look-up tables and makeup templates pixel by pixel and saves them as PNGs. The tables
 * are identity maps: each texel holds the colour that its own position stands for. The templates
 * project reference face points into image pixels, work out a mask strength from the distance to
 * those shapes, and store it as grey, where white means no makeup. writeAll makes the folder
 * first, then builds and writes the images in turn until one fails.
 */
#include "glgraph_images/GlGraphImages.h"

#include "gpufilter/FaceMakeupReference.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace glgraphimages {

namespace {

struct Point {
    double x;
    double y;
};

// The value fills all four channels, so 255 gives opaque white. The size is widened to size_t
// before multiplying, which keeps the product out of int range trouble.
RgbaImage blank(int width, int height, uint8_t value)
{
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height * 4, value);
    return image;
}

// Coordinates are not checked: callers must keep x and y inside the image. Alpha is forced to 255
// whatever the pixel held before.
void put(RgbaImage &image, int x, int y, uint8_t r, uint8_t g, uint8_t b)
{
    uint8_t *p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

// A grey whose mask (1 - grey / 255) is `mask`; masks too weak to show stay pure white.
uint8_t greyForMask(double mask)
{
    // Mask 0.84 gives 255 * 0.16 = 40.8, stored as 41. A mask below about 0.002 rounds back to
    // 255.
    const double value = std::round(255.0 * (1.0 - std::clamp(mask, 0.0, 1.0)));
    return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}

// Reference point `index` in template pixels of an image laid over `bounds`.
Point templatePoint(int index, const float bounds[4], int width, int height)
{
    // The list is flat, x then y, as fractions of the 1280 square, so index must be below half its
    // size. In the mouth bounds, x = 633.75 becomes (633.75 - 502.5) / 262.5 * 263 = 131.5.
    const std::vector<float> &points = glgraph::FaceMakeupReference::Points();
    const double x = points[static_cast<size_t>(index) * 2] * 1280.0;
    const double y = points[static_cast<size_t>(index) * 2 + 1] * 1280.0;
    return {(x - bounds[0]) / bounds[2] * width, (y - bounds[1]) / bounds[3] * height};
}

// Even-odd rule: each edge crossed by a ray going right from p flips the answer. An empty polygon
// gives false, since the loop does not run even though j wraps round.
bool insidePolygon(const std::vector<Point> &polygon, Point p)
{
    bool inside = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point &a = polygon[i];
        const Point &b = polygon[j];
        // The first test is strict on one side, so a vertex shared by two edges is not counted
        // twice when the ray passes through it. It also rejects horizontal edges, which would
        // otherwise divide by zero.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

double distanceToOutline(const std::vector<Point> &polygon, Point p)
{
    double best = 1e30;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point &a = polygon[j];
        const Point &b = polygon[i];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double length2 = dx * dx + dy * dy;
        // This projects p onto the edge's line; the clamp below then holds the nearest point
        // between the two ends. Repeated points make an edge of zero length, for which t = 0
        // measures to the point itself.
        double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = a.x + t * dx - p.x;
        const double ey = a.y + t * dy - p.y;
        best = std::min(best, std::sqrt(ex * ex + ey * ey));
    }
    return best;
}

// Needs edge0 and edge1 to differ, as their difference is the divisor.
double smoothstep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

bool writePng(const std::filesystem::path &path, const RgbaImage &image, std::string *error)
{
    // The last argument is the row stride in bytes; rows are packed without padding.
    if (stbi_write_png(path.string().c_str(), image.width, image.height, 4, image.pixels.data(),
                       image.width * 4))
        return true;
    if (error)
        *error = "cannot write " + path.string();
    return false;
}

} // namespace

RgbaImage makeLookupGray()
{
    RgbaImage image = blank(256, 1, 255);
    for (int i = 0; i < 256; ++i)
        put(image, i, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
    return image;
}

RgbaImage makeLookupCube16()
{
    RgbaImage image = blank(64, 64, 255);
    for (int n = 0; n < 16; ++n) {
        // Tile 6 has column 2 and row 1, so it starts at (32, 16). The factor 17 spreads levels 0
        // to 15 over the full range, as 17 * 15 = 255.
        const int tileX = (n % 4) * 16;
        const int tileY = (n / 4) * 16;
        for (int j = 0; j < 16; ++j) {
            for (int i = 0; i < 16; ++i)
                put(image, tileX + i, tileY + j, static_cast<uint8_t>(17 * i),
                    static_cast<uint8_t>(17 * j), static_cast<uint8_t>(17 * n));
        }
    }
    return image;
}

RgbaImage makeLookupCube64()
{
    RgbaImage image = blank(512, 512, 255);
    // Steps of 255 / 63 are not whole, so levels are rounded: k = 32 gives 129.52, stored as 130.
    auto level = [](int k) { return static_cast<uint8_t>(std::lround(255.0 * k / 63.0)); };
    for (int n = 0; n < 64; ++n) {
        const int tileX = (n % 8) * 64;
        const int tileY = (n / 8) * 64;
        for (int j = 0; j < 64; ++j) {
            for (int i = 0; i < 64; ++i)
                put(image, tileX + i, tileY + j, level(i), level(j), level(n));
        }
    }
    return image;
}

RgbaImage makeMouthTemplate()
{
    const int width = 263;
    const int height = 168;
    std::vector<Point> outer;
    std::vector<Point> inner;
    for (int i = 84; i <= 95; ++i)
        outer.push_back(templatePoint(i, kMouthBounds, width, height));
    for (int i = 96; i <= 103; ++i)
        inner.push_back(templatePoint(i, kMouthBounds, width, height));

    // Full colour from kFeather pixels inside the ring; the ramp starts a little outside it so
    // that the outline itself carries a faint edge (about 0.05) rather than a hard step.
    constexpr double kFeather = 5.0;
    // On the outline itself t = 0.9 / 5.9 = 0.153, smoothstep gives 0.063, and the peak of 0.84
    // scales that to 0.053, which is grey 242.
    constexpr double kOutside = 0.9;
    RgbaImage image = blank(width, height, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Sampling at pixel centres avoids a shift of half a pixel against the projected
            // points.
            const Point p{x + 0.5, y + 0.5};
            const bool inRing = insidePolygon(outer, p) && !insidePolygon(inner, p);
            // The nearer of the two outlines counts, so colour fades towards the mouth opening as
            // well as towards the skin.
            const double edge = std::min(distanceToOutline(outer, p), distanceToOutline(inner, p));
            // Positive inside the ring, negative on the skin and in the opening; below -0.9 the
            // mask is zero.
            const double signedDistance = inRing ? edge : -edge;
            const double mask = kMouthPeakMask * smoothstep(-kOutside, kFeather, signedDistance);
            const uint8_t grey = greyForMask(mask);
            put(image, x, y, grey, grey, grey);
        }
    }
    return image;
}

RgbaImage makeBlusherTemplate()
{
    const int width = 489;
    const int height = 209;
    const Point cheeks[2] = {templatePoint(109, kBlusherBounds, width, height),
                             templatePoint(110, kBlusherBounds, width, height)};
    // Radii in template pixels, which equal reference units here because the image has the same
    // size as kBlusherBounds.
    constexpr double kHalfWidth = 80.0;
    constexpr double kHalfHeight = 55.0;
    RgbaImage image = blank(width, height, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double mask = 0.0;
            // Taking the larger mask instead of the sum keeps the peak at kBlusherPeakMask even if
            // the ellipses overlap. The squared falloff reaches zero smoothly at the rim: 40
            // pixels beside the centre r2 = 0.25, so the mask is 0.13 * 0.5625 = 0.073 and the
            // grey 236.
            for (const Point &c : cheeks) {
                const double dx = (x + 0.5 - c.x) / kHalfWidth;
                const double dy = (y + 0.5 - c.y) / kHalfHeight;
                const double r2 = dx * dx + dy * dy;
                if (r2 < 1.0)
                    mask = std::max(mask, kBlusherPeakMask * (1.0 - r2) * (1.0 - r2));
            }
            const uint8_t grey = greyForMask(mask);
            put(image, x, y, grey, grey, grey);
        }
    }
    return image;
}

// A folder that already exists is no error. The && chain stops at the first failed write, so error
// names that file, and images written before it stay on disk.
bool writeAll(const std::string &folder, std::string *error)
{
    const std::filesystem::path dir(folder);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        if (error)
            *error = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    // Built once because two of the files hold the same cube.
    const RgbaImage cube16 = makeLookupCube16();
    return writePng(dir / "lookup_gray.png", makeLookupGray(), error) &&
           writePng(dir / "lookup_origin.png", cube16, error) &&
           writePng(dir / "lookup_skin.png", cube16, error) &&
           writePng(dir / "lookup_light.png", makeLookupCube64(), error) &&
           writePng(dir / "mouth.png", makeMouthTemplate(), error) &&
           writePng(dir / "blusher.png", makeBlusherTemplate(), error);
}

} // namespace glgraphimages
