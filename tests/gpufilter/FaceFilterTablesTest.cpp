// What the face filters take from outside GL: the generated look-up images and templates, the
// generated blur shader text and the reference face the makeup mesh is drawn over.
#include "gpufilter/BoxMonoBlurFilter.h"
#include "gpufilter/FaceMakeupFilter.h"
#include "glgraph_images/GlGraphImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>

using glgraphimages::RgbaImage;

namespace {

// Bilinear read with clamp to edge, as the GL samplers of the filters do; channel c in 0..1.
double sample(const RgbaImage &image, double u, double v, int c)
{
    // Texel centres sit at (i + 0.5) / width, so taking off half a texel turns u into a column
    // index: u = 10.5 / 256 gives x = 10 with no fraction. The clamp to the first and last centre
    // is what makes reads past the border return the edge texel.
    const double x = std::clamp(u * image.width - 0.5, 0.0, image.width - 1.0);
    const double y = std::clamp(v * image.height - 0.5, 0.0, image.height - 1.0);
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    // In the last column or row the neighbour would lie outside the image, so it repeats the edge
    // texel. Its weight is 0 there, because x has been clamped to a whole index.
    const int x1 = std::min(x0 + 1, image.width - 1);
    const int y1 = std::min(y0 + 1, image.height - 1);
    const double fx = x - x0;
    const double fy = y - y0;
    auto at = [&](int px, int py) { return image.at(px, py)[c] / 255.0; };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
           (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// The whitening pass's two cube reads, written out as the shader does them.
double cube16(const RgbaImage &lut, double r, double g, double b, int c)
{
    // Blue picks a slice from 0 to 15 and the fraction blends the two slices around it: b = 0.47
    // gives level 7.05, hence slices 7 and 8.
    const double level = b * 15.0;
    const double n1 = std::floor(level);
    const double n2 = std::ceil(level);
    auto at = [&](double n) {
        // The 16 slices lie row by row in a 4 by 4 grid of tiles; slice 7 is column 3 of row 1.
        const double tx = n - 4.0 * std::floor(n * 0.25);
        const double ty = std::floor(n * 0.25);
        // A tile is 16 texels of a 64-texel image. 0.0078125 is half a texel and 0.234375 is 15
        // texels, so a channel runs from the centre of the tile's first texel to the centre of its
        // last. In column 3, r = 1 gives 0.9921875, which is 63.5 / 64. Without the inset the
        // bilinear read would mix in the neighbouring tile.
        return sample(lut, tx * 0.25 + r * 0.234375 + 0.0078125, ty * 0.25 + g * 0.234375 + 0.0078125, c);
    };
    // On a whole level n1 and n2 are equal and the weight is 0, so slice 15 never asks for a slice
    // beyond the table.
    return at(n1) + (at(n2) - at(n1)) * (level - n1);
}

// The same read for the 512-texel table: 64 slices of 64 by 64 texels in an 8 by 8 grid, with blue
// scaled to 0..63.
double cube64(const RgbaImage &lut, double r, double g, double b, int c)
{
    const double level = b * 63.0;
    const double n1 = std::floor(level);
    const double n2 = std::ceil(level);
    auto at = [&](double n) {
        const double tx = n - 8.0 * std::floor(n / 8.0);
        const double ty = std::floor(n / 8.0);
        // 63 of a tile's 64 texels. With the half-texel offset added below, r and g run from the
        // first texel centre to the last and stay inside the tile.
        const double span = 1.0 / 8.0 - 1.0 / 512.0;
        return sample(lut, tx / 8.0 + 0.5 / 512.0 + span * r, ty / 8.0 + 0.5 / 512.0 + span * g, c);
    };
    return at(n1) + (at(n2) - at(n1)) * (level - n1);
}

// Walks the alpha bytes only, index 3 and every fourth after it. An image without pixels counts as
// opaque, so the size has to be checked separately.
bool opaque(const RgbaImage &image)
{
    for (size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != 255)
            return false;
    }
    return true;
}

// Strength of a template pixel: white gives 0, and the darkest colour channel decides the rest. A
// grey of 41 gives 1 - 41 / 255, about 0.84.
double maskAt(const RgbaImage &image, int x, int y)
{
    const uint8_t *p = image.at(x, y);
    return 1.0 - std::min({p[0], p[1], p[2]}) / 255.0;
}

// Darkest colour byte in the whole image, alpha left out, which makes it the strongest spot of a
// template. An image without pixels gives 255.
double minGrey(const RgbaImage &image)
{
    int lowest = 255;
    for (size_t i = 0; i < image.pixels.size(); i += 4)
        lowest = std::min({lowest, int(image.pixels[i]), int(image.pixels[i + 1]), int(image.pixels[i + 2])});
    return lowest;
}

// Reference point `index` in pixels of a template image laid over `bounds`.
std::pair<int, int> templatePixel(int index, const float bounds[4], const RgbaImage &image)
{
    // The table holds x and y side by side in 0..1, and the bounds are left, top, width and height
    // on a 1280 by 1280 face. Scaling by 1280, moving to the bounds' origin and dividing by their
    // size gives the place in the image. The result is cut to a whole pixel and not clamped, so
    // the point has to lie inside the bounds.
    const auto points = glgraph::FaceMakeupFilter::FaceTextureCoordinates();
    const double x = (points[index * 2] * 1280.0 - bounds[0]) / bounds[2] * image.width;
    const double y = (points[index * 2 + 1] * 1280.0 - bounds[1]) / bounds[3] * image.height;
    return {static_cast<int>(x), static_cast<int>(y)};
}

} // namespace

TEST(GeneratedImages, HaveTheirSizesAndAreOpaque)
{
    const struct {
        const char *name;
        RgbaImage image;
        int width, height;
    } cases[] = {{"gray", glgraphimages::makeLookupGray(), 256, 1},
                 {"cube16", glgraphimages::makeLookupCube16(), 64, 64},
                 {"cube64", glgraphimages::makeLookupCube64(), 512, 512},
                 {"mouth", glgraphimages::makeMouthTemplate(), 263, 168},
                 {"blusher", glgraphimages::makeBlusherTemplate(), 489, 209}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.image.width, c.width);
        EXPECT_EQ(c.image.height, c.height);
        // The cast makes the product size_t from the first factor on, matching the type of size().
        // The table of 512 by 512 needs 1048576 bytes.
        EXPECT_EQ(c.image.pixels.size(), size_t(c.width) * c.height * 4);
        EXPECT_TRUE(opaque(c.image));
    }
}

TEST(GeneratedImages, LookupTablesReturnEveryLatticeColourUnchanged)
{
    const RgbaImage gray = glgraphimages::makeLookupGray();
    for (int i = 0; i < 256; ++i) {
        // Reading at (i + 0.5) / 256 hits texel i exactly, so rounding only removes floating-point
        // noise and cannot hide a wrong neighbour.
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(std::lround(sample(gray, (i + 0.5) / 256.0, 0.5, c) * 255.0), i);
    }
    const RgbaImage cube = glgraphimages::makeLookupCube16();
    for (int n = 0; n < 16; ++n)
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) {
                // 255 / 15 is 17, so the 16 lattice steps are whole bytes (step 3 is 51) and the
                // comparison below can demand exact equality.
                const int expected[3] = {17 * i, 17 * j, 17 * n};
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(cube16(cube, i / 15.0, j / 15.0, n / 15.0, c) * 255.0, expected[c])
                        << i << "," << j << "," << n;
            }
    const RgbaImage light = glgraphimages::makeLookupCube64();
    // Every third blue slice keeps the loop short and still reaches both ends, since 63 is a
    // multiple of 3. Red and green are walked in full.
    for (int n = 0; n < 64; n += 3)
        for (int j = 0; j < 64; ++j)
            for (int i = 0; i < 64; ++i) {
                // Steps of 255 / 63 are not whole bytes: k = 1 is 4.05 and is stored as 4. The
                // expected value is therefore rounded the same way, and the tolerance only covers
                // arithmetic noise.
                const int k[3] = {i, j, n};
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(cube64(light, i / 63.0, j / 63.0, n / 63.0, c) * 255.0,
                                std::lround(255.0 * k[c] / 63.0), 1e-9)
                        << i << "," << j << "," << n;
            }
    // Between lattice points the cubes interpolate linearly, so they stay an identity there too.
    EXPECT_NEAR(cube16(cube, 0.3, 0.62, 0.47, 0), 0.3, 1e-9);
    // Level 7.05 blends slices 7 and 8, whose blue bytes are 119 and 136: 119 + 0.05 * 17 =
    // 119.85, which is 0.47 * 255.
    EXPECT_NEAR(cube16(cube, 0.3, 0.62, 0.47, 2), 0.47, 1e-9);
    // The finer cube holds rounded bytes, so it may be off by up to half a byte between lattice
    // points. Here green reads 158 + 0.06 * 4 = 158.24 against an ideal 158.1.
    EXPECT_NEAR(cube64(light, 0.3, 0.62, 0.47, 1), 0.62, 0.5 / 255.0);
}

TEST(GeneratedImages, TemplatesPeakWhereTheFaceIsAndAreWhiteElsewhere)
{
    const RgbaImage mouth = glgraphimages::makeMouthTemplate();
    // Full lip strength is 0.84, and 255 * (1 - 0.84) = 40.8 is stored as 41.
    EXPECT_NEAR(minGrey(mouth), 41, 1);
    // Lower lip between the inner (102) and outer (93) contour: full colour.
    const auto inner = templatePixel(102, glgraphimages::kMouthBounds, mouth);
    const auto outer = templatePixel(93, glgraphimages::kMouthBounds, mouth);
    // The probe keeps the inner point's column and takes the row halfway between the two contours,
    // well away from the faded edges.
    EXPECT_NEAR(maskAt(mouth, inner.first, (inner.second + outer.second) / 2), 0.84, 0.01);
    // On the outline the mask has faded to a trace; the mouth's opening and the corners are white.
    const auto outline = templatePixel(93, glgraphimages::kMouthBounds, mouth);
    // A range and not a value, because the outline point is cut to a whole pixel and the mask
    // changes quickly there.
    EXPECT_GT(maskAt(mouth, outline.first, outline.second), 0.01);
    EXPECT_LT(maskAt(mouth, outline.first, outline.second), 0.2);
    const auto opening = templatePixel(106, glgraphimages::kMouthBounds, mouth);
    EXPECT_EQ(maskAt(mouth, opening.first, opening.second), 0.0);
    for (auto [x, y] : {std::pair{0, 0}, {mouth.width - 1, 0}, {0, mouth.height - 1}, {mouth.width / 2, 2}})
        EXPECT_EQ(maskAt(mouth, x, y), 0.0) << x << "," << y;

    const RgbaImage blusher = glgraphimages::makeBlusherTemplate();
    // Points 109 and 110 mark the two cheeks, so both blusher spots are checked at their centres.
    for (int cheek : {109, 110}) {
        const auto p = templatePixel(cheek, glgraphimages::kBlusherBounds, blusher);
        EXPECT_NEAR(maskAt(blusher, p.first, p.second), 0.13, 0.005) << cheek;
    }
    // The darkest pixel of the whole image is no stronger than the cheek centres, so the peak lies
    // there: 0.13 is stored as 222, and 1 - 222 / 255 is about 0.129.
    EXPECT_NEAR(1.0 - minGrey(blusher) / 255.0, 0.13, 0.005);
    // Pixel (244, 104), the middle between the cheeks, has to stay untouched by both spots.
    EXPECT_EQ(maskAt(blusher, blusher.width / 2, blusher.height / 2), 0.0);
    EXPECT_EQ(maskAt(blusher, 0, 0), 0.0);
    EXPECT_EQ(maskAt(blusher, blusher.width - 1, blusher.height - 1), 0.0);
}

TEST(GeneratedImages, WriteAllProducesTheSixFiles)
{
    char pattern[] = "/tmp/glgraph_images_XXXXXX";
    // mkdtemp writes the final name over the X characters, so pattern has to be a writable array
    // and names the real directory from here on.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The res directory does not exist yet, so writeAll has to create it before it can write.
    const std::filesystem::path dir = std::filesystem::path(pattern) / "res";
    std::string error;
    ASSERT_TRUE(glgraphimages::writeAll(dir.string(), &error)) << error;
    // Only presence and a non-zero size are checked here; the pixels are covered by the tests on
    // the images in memory.
    for (const char *name : {"lookup_gray.png", "lookup_origin.png", "lookup_skin.png",
                             "lookup_light.png", "mouth.png", "blusher.png"})
        EXPECT_GT(std::filesystem::file_size(dir / name), 0u) << name;
    std::filesystem::remove_all(pattern);
}

namespace {

// Gives access to the generators without GL (no Init runs).
class TextOnlyBoxPass : public glgraph::BoxMonoBlurFilter {
public:
    TextOnlyBoxPass() : BoxMonoBlurFilter(HORIZONTAL) {}
};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

void expectRadius4Text(const std::string &vertex, const std::string &fragment)
{
    EXPECT_TRUE(contains(vertex, "varying vec2 blurCoordinates[5];")) << vertex;
    EXPECT_TRUE(contains(vertex, "blurCoordinates[1] = inputTextureCoordinate.xy + singleStepOffset * 1.500000;"));
    EXPECT_TRUE(contains(vertex, "blurCoordinates[4] = inputTextureCoordinate.xy - singleStepOffset * 3.500000;"));
    EXPECT_FALSE(contains(vertex, "blurCoordinates[5] ="));
    EXPECT_TRUE(contains(fragment, "sum += texture2D(inputImageTexture, blurCoordinates[0]) * 0.111111;")) << fragment;
    EXPECT_TRUE(contains(fragment, "sum += texture2D(inputImageTexture, blurCoordinates[4]) * 0.222222;"));
    // Both pairs arrive as varyings, so the fragment stage has no offsets of its own to work out.
    EXPECT_FALSE(contains(fragment, "singleStepOffset"));
    // A comma right between two digits can only be a decimal comma here, and GLSL would read
    // 1,500000 as two separate numbers.
    EXPECT_FALSE(std::regex_search(vertex + fragment, std::regex("[0-9],[0-9]")));
}

} // namespace

TEST(BoxBlurShaderText, RadiusFourCarriesTwoPairsAsVaryings)
{
    TextOnlyBoxPass pass;
    expectRadius4Text(pass.GenerateOptimizedVertexShaderString(4, 0.0f),
                      pass.GenerateOptimizedFragmentShaderString(4, 0.0f));
}

TEST(BoxBlurShaderText, RadiusSixteenSamplesItsEighthPairInTheFragmentStage)
{
    // Radius 16 covers 33 texels: the centre weighs 1 / 33 = 0.030303 and a pair 2 / 33 =
    // 0.060606. Eight pairs are needed on each side, but the varyings stop at seven, which gives 1
    // + 2 * 7 = 15 coordinates. The last varying pair sits at 13.5 and the eighth at 15.5.
    TextOnlyBoxPass pass;
    const std::string vertex = pass.GenerateOptimizedVertexShaderString(16, 0.0f);
    const std::string fragment = pass.GenerateOptimizedFragmentShaderString(16, 0.0f);
    EXPECT_TRUE(contains(vertex, "varying vec2 blurCoordinates[15];"));
    EXPECT_TRUE(contains(vertex, "blurCoordinates[14] = inputTextureCoordinate.xy - singleStepOffset * 13.500000;"));
    EXPECT_FALSE(contains(vertex, "15.500000"));
    // The eighth pair is reached by stepping from the centre coordinate, so the fragment stage has
    // to build the step itself.
    EXPECT_TRUE(contains(fragment, "vec2 singleStepOffset = vec2(texelWidthOffset, texelHeightOffset);"));
    EXPECT_TRUE(contains(fragment, "blurCoordinates[0] + singleStepOffset * 15.500000) * 0.060606;")) << fragment;
    EXPECT_TRUE(contains(fragment, "blurCoordinates[0] - singleStepOffset * 15.500000) * 0.060606;"));
    EXPECT_TRUE(contains(fragment, "blurCoordinates[0]) * 0.030303;"));
    // 17.5 would be a ninth pair, covering texels 17 and 18 beyond the radius.
    EXPECT_FALSE(contains(fragment, "17.500000"));
}

TEST(BoxBlurShaderText, RadiusZeroAndTheGaussianBaseGiveThePassThroughPair)
{
    TextOnlyBoxPass pass;
    const std::string vertex = pass.GenerateOptimizedVertexShaderString(0, 0.0f);
    const std::string fragment = pass.GenerateOptimizedFragmentShaderString(0, 0.0f);
    EXPECT_EQ(vertex, glgraph::Filter::GetVertexShaderString(1));
    EXPECT_TRUE(contains(fragment, "gl_FragColor = texture2D(inputImageTexture, textureCoordinate);"));
    EXPECT_FALSE(contains(vertex + fragment, "blurCoordinates"));
    // The Gaussian generators are never used by a pass of this system.
    EXPECT_EQ(pass.GaussianBlurMonoFilter::GenerateOptimizedVertexShaderString(4, 2.0f), vertex);
    // The qualified name calls the base class's own generator and not the box version. Radius 4
    // and sigma 2 make no difference there: the text equals the pass-through pair of radius 0.
    EXPECT_EQ(pass.GaussianBlurMonoFilter::GenerateOptimizedFragmentShaderString(4, 2.0f), fragment);
}

TEST(BoxBlurShaderText, KeepsTheDecimalPointUnderADecimalCommaLocale)
{
    char pattern[] = "/tmp/glgraph_locale_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir(pattern);
    // Removed on every way out, the skips included.
    const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path *)> removeDir(
        &dir, [](const std::filesystem::path *d) { std::filesystem::remove_all(*d); });
    // The locale is built into the private directory, so the test does not depend on what the
    // machine has installed.
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() +
                                "' >/dev/null 2>&1";
    // localedef can report failure for mere warnings and still write the locale, so the test is
    // skipped only when nothing was produced.
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8"))
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    // glibc looks for locales under LOCPATH, so it has to be set before setlocale asks for this
    // one.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 could not be selected";
    char plain[32];
    // Proves that printf-style formatting really writes a comma now; otherwise the shader checks
    // below would pass without testing anything.
    std::snprintf(plain, sizeof(plain), "%f", 1.5);
    ASSERT_STREQ(plain, "1,500000") << "the locale does not use a decimal comma";

    TextOnlyBoxPass pass;
    expectRadius4Text(pass.GenerateOptimizedVertexShaderString(4, 0.0f),
                      pass.GenerateOptimizedFragmentShaderString(4, 0.0f));

    // The locale belongs to the whole process, so later tests would format their numbers with
    // commas if it stayed.
    std::setlocale(LC_ALL, "C");
}

TEST(ReferenceFace, TableAndMeshAreWhole)
{
    const std::vector<float> points = glgraph::FaceMakeupFilter::FaceTextureCoordinates();
    const std::vector<uint32_t> indices = glgraph::FaceMakeupFilter::GetFaceIndexs();
    // 111 points of two floats, and 176 triangles of three indices. Both sizes are asserted
    // because the loop below indexes the vectors without further checks.
    ASSERT_EQ(points.size(), 222u);
    ASSERT_EQ(indices.size(), 528u);
    std::set<uint32_t> used;
    int flatAtPupils = 0;
    for (size_t t = 0; t < indices.size(); t += 3) {
        for (size_t k = 0; k < 3; ++k) {
            // Has to stop the test at once: the area further down reads points with these indices.
            ASSERT_LT(indices[t + k], 111u);
            used.insert(indices[t + k]);
        }
        auto p = [&](size_t k) { return std::pair{points[indices[t + k] * 2], points[indices[t + k] * 2 + 1]}; };
        const auto [ax, ay] = p(0);
        const auto [bx, by] = p(1);
        const auto [cx, cy] = p(2);
        // Half the cross product of two edges, with abs because the winding does not matter:
        // corners (0,0), (1,0) and (0,1) give 0.5. The unit is the 0..1 face square, hence the
        // tiny threshold.
        const double area = std::abs((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2.0;
        // The pupils (104, 105) repeat the eye centres (74, 77) on the reference face, so the
        // triangles joining a pupil to its own centre are flat there; any other flat triangle is
        // a fault in the mesh.
        auto has = [&](uint32_t i) { return std::find(&indices[t], &indices[t] + 3, i) != &indices[t] + 3; };
        const bool pupilAndCentre = (has(104) && has(74)) || (has(105) && has(77));
        if (pupilAndCentre)
            ++flatAtPupils;
        else
            EXPECT_GT(area, 1e-7) << "triangle " << t / 3;
    }
    // Each of the 111 points belongs to at least one triangle, so no point is left out of the
    // mesh.
    EXPECT_EQ(used.size(), 111u);
    EXPECT_EQ(flatAtPupils, 4);

    const struct {
        int index;
        float x, y;
    } spots[] = {{0, 0.302451f, 0.384169f}, {16, 0.5f, 0.709867f}, {49, 0.5f, 0.550557f},
                 {106, 0.5f, 0.608028f}, {110, 0.613928f, 0.503558f}};
    // Spot checks against swapped axes or a shifted table. Points 16, 49 and 106 lie on the
    // vertical centre line at x = 0.5.
    for (const auto &s : spots) {
        EXPECT_FLOAT_EQ(points[s.index * 2], s.x) << s.index;
        EXPECT_FLOAT_EQ(points[s.index * 2 + 1], s.y) << s.index;
    }
    // Copies: a caller cannot change the table.
    std::vector<float> copy = glgraph::FaceMakeupFilter::FaceTextureCoordinates();
    // 9 is far outside 0..1, so a write that reached the shared table would show in the next call.
    copy[0] = 9.0f;
    EXPECT_FLOAT_EQ(glgraph::FaceMakeupFilter::FaceTextureCoordinates()[0], 0.302451f);
}
