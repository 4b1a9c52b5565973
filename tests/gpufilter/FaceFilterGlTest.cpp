// The face filters on a real GL context (Mesa under Xvfb), each against a CPU reference of its
// formulas. The resource root is the generated image folder unless a case makes its own.
#include "GlTestSupport.h"
#include "support/BuildPaths.h"

#include "gpufilter/BeautyFaceFilter.h"
#include "gpufilter/BlusherFilter.h"
#include "gpufilter/BoxBlurFilter.h"
#include "gpufilter/BoxDifferenceFilter.h"
#include "gpufilter/BoxMonoBlurFilter.h"
#include "gpufilter/FaceReshapeFilter.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphProgram.h"
#include "gpufilter/LipstickFilter.h"
#include "gpufilter/SinkRawData.h"
#include "gpufilter/SourceRawData.h"
#include "gpufilter/Util.h"
#include "glgraph_images/GlGraphImages.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace glgraph;

namespace {

// Tightly packed RGBA, four bytes a pixel, rows from y = 0 on. at() checks no range, so an Image
// left empty by a failed run must be caught by its size before pixels are read.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;
    uint8_t *at(int x, int y) { return &px[(size_t(y) * width + x) * 4]; }
    const uint8_t *at(int x, int y) const { return &px[(size_t(y) * width + x) * 4]; }
};

// Calls fill row by row, left to right, which makes a fill that draws from a seeded random
// generator repeatable. Bytes that fill leaves alone stay 0.
Image makeImage(int width, int height, const std::function<void(int, int, uint8_t *)> &fill)
{
    Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            fill(x, y, image.at(x, y));
    return image;
}

// Raw pixels in, one filter (or group), raw pixels out.
class Rig {
public:
    explicit Rig(std::shared_ptr<Filter> filter) : filter_(std::move(filter))
    {
        source_ = SourceRawData::Create();
        sink_ = SinkRawData::Create();
        // The chain is joined inside the GL context, and only when all three parts exist; ok()
        // tells the test whether that was so.
        if (source_ && sink_ && filter_)
            GlGraphContext::GetInstance()->SyncRunWithContext([&] {
                source_->AddSink(filter_);
                filter_->AddSink(sink_);
            });
    }
    bool ok() const { return source_ && sink_ && filter_; }
    // Pushes one frame through and copies the sink's buffer, so the result outlives the rig.
    // Without an output buffer the size is kept but px stays empty, which is why tests compare
    // px.size() before the pixels.
    Image run(const Image &in)
    {
        source_->ProcessData(in.px.data(), in.width, in.height, in.width * 4, GLGRAPH_FRAME_TYPE_RGBA);
        const uint8_t *out = sink_->GetRgbaBuffer();
        Image result{sink_->GetWidth(), sink_->GetHeight(), {}};
        if (out)
            result.px.assign(out, out + size_t(result.width) * result.height * 4);
        return result;
    }

private:
    std::shared_ptr<Filter> filter_;
    std::shared_ptr<SourceRawData> source_;
    std::shared_ptr<SinkRawData> sink_;
};

// Largest channel difference over the frame (and where it is), optionally only over rgb.
struct Diff {
    int worst = 0;
    int x = -1, y = -1;
};
// Walks the size of a, so b must be at least as large. With channels = 3 alpha is left out. The
// first pixel with the largest difference is reported, and equal images give worst 0 at -1,-1.
Diff compare(const Image &a, const Image &b, int channels = 4)
{
    Diff d;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int e = std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
                if (e > d.worst)
                    d = {e, x, y};
            }
    return d;
}

// Stores v the way an 8-bit normalised framebuffer does: clamped to 0..1, then rounded to the
// nearest step, so 0.2 becomes 51 and 1.3 becomes 255.
uint8_t unorm(double v)
{
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

class FaceFilterGlTest : public gltest::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // The resource path outlives a single test, so it is set back here in case an earlier one
        // pointed it at a temporary root.
        Util::SetResourcePath(buildpaths::glgraphResources);
    }
    void TearDown() override
    {
        if (!tempRoot_.empty())
            std::filesystem::remove_all(tempRoot_);
    }
    // A resource root of its own with the generated images, minus `missing`, plus `extra` files.
    // A table makes one per row: each replaces (and removes) the one before.
    std::filesystem::path makeRoot(const std::vector<std::string> &missing)
    {
        if (!tempRoot_.empty()) {
            std::filesystem::remove_all(tempRoot_);
            tempRoot_.clear();
        }
        char pattern[] = "/tmp/glgraph_root_XXXXXX";
        if (!mkdtemp(pattern))
            return {};
        // Kept before the images are written, so that a failed write still leaves a folder
        // TearDown can remove.
        tempRoot_ = pattern;
        std::string error;
        if (!glgraphimages::writeAll((tempRoot_ / "res").string(), &error))
            return {};
        for (const auto &name : missing)
            std::filesystem::remove(tempRoot_ / "res" / name);
        // Filters made after this call load from the new root, so makeRoot must come before their
        // Create.
        Util::SetResourcePath(tempRoot_);
        return tempRoot_;
    }
    // A single grey makes the template's value the same wherever it is sampled, so the expected
    // colour does not depend on the exact texture mapping.
    static void writeGreyTemplate(const std::filesystem::path &file, uint8_t grey)
    {
        std::vector<uint8_t> px(32 * 32 * 4, 255);
        for (size_t i = 0; i < px.size(); i += 4)
            px[i] = px[i + 1] = px[i + 2] = grey;
        ASSERT_TRUE(stbi_write_png(file.string().c_str(), 32, 32, 4, px.data(), 32 * 4));
    }

    std::filesystem::path tempRoot_;
};

// ---- Box blur and high-pass ---------------------------------------------------------------------

class CountingBoxPass : public BoxMonoBlurFilter {
public:
    static std::shared_ptr<CountingBoxPass> Create()
    {
        std::shared_ptr<CountingBoxPass> pass(new CountingBoxPass());
        if (!GlGraphContext::InitOnRenderThread([&] { return pass->Init(4, 0.0f); }))
            return {};
        // Init may itself generate a shader, so the count starts from zero here and covers later
        // changes only.
        pass->generated = 0;
        return pass;
    }
    // Counts the call and leaves the work to the base class, so rebuilds can be seen without
    // altering the shader.
    std::string GenerateOptimizedFragmentShaderString(int radius, float sigma) override
    {
        ++generated;
        return BoxMonoBlurFilter::GenerateOptimizedFragmentShaderString(radius, sigma);
    }
    int generated = 0;

private:
    CountingBoxPass() : BoxMonoBlurFilter(HORIZONTAL) {}
};

TEST_F(FaceFilterGlTest, BoxPassRoundsItsRadiusAndRebuildsOnlyOnChange)
{
    auto pass = CountingBoxPass::Create();
    ASSERT_TRUE(pass);
    // The rows run in turn on one pass that starts at radius 4, so a rebuild count depends on the
    // rows before it. Odd radii go up to the next even one: 3 becomes 4, which is already set and
    // rebuilds nothing, while 5 becomes 6 and does. A repeated setSigma rebuilds even though the
    // radius stays 6.
    const struct {
        const char *call;
        std::function<void()> apply;
        int radius;
        int rebuilds;
    } steps[] = {
        {"SetRadius(3)", [&] { pass->SetRadius(3); }, 4, 0},
        {"SetRadius(5)", [&] { pass->SetRadius(5); }, 6, 1},
        {"SetRadius(1)", [&] { pass->SetRadius(1); }, 2, 1},
        {"SetRadius(0)", [&] { pass->SetRadius(0); }, 0, 1},
        {"SetRadius(4)", [&] { pass->SetRadius(4); }, 4, 1},
        {"SetRadius(4) again", [&] { pass->SetRadius(4); }, 4, 0},
        {"setSigma(2.4)", [&] { pass->setSigma(2.4f); }, 6, 1},
        {"setSigma(2.4) again", [&] { pass->setSigma(2.4f); }, 6, 1},
        {"setSigma(1)", [&] { pass->setSigma(1.0f); }, 4, 1},
        {"setSigma(0.4)", [&] { pass->setSigma(0.4f); }, 0, 1},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.call);
        const int before = pass->generated;
        // Both the object and its GL name are noted, so a program swapped inside the same object
        // would show as well.
        GlGraphProgram *program = pass->GetGlProgram();
        const uint32_t name = program ? program->GetProgram() : 0;
        step.apply();
        EXPECT_EQ(pass->GetRadius(), step.radius);
        EXPECT_EQ(pass->generated - before, step.rebuilds);
        ASSERT_NE(pass->GetGlProgram(), nullptr);
        if (step.rebuilds == 0) {
            EXPECT_EQ(pass->GetGlProgram(), program);
            EXPECT_EQ(pass->GetGlProgram()->GetProgram(), name);
        }
    }
    // setSigma works through the radius: the stored sigma stays at the 0 given to Init.
    EXPECT_FLOAT_EQ(pass->GetSigma(), 0.0f);
}

TEST_F(FaceFilterGlTest, BoxPassOfRadiusZeroCopiesItsInput)
{
    auto pass = BoxMonoBlurFilter::Create(GaussianBlurMonoFilter::VERTICAL, 4, 0.0f);
    ASSERT_TRUE(pass);
    // Radius 0 leaves a plain copy, so the comparison below is exact, alpha included, with no
    // allowance for rounding.
    pass->SetRadius(0);
    Rig rig(pass);
    ASSERT_TRUE(rig.ok());
    const auto pixels = gltest::randomRgba(33, 17, 5);
    const Image in{33, 17, pixels};
    const Image out = rig.run(in);
    ASSERT_EQ(out.px.size(), in.px.size());
    EXPECT_EQ(out.px, in.px);
}

// One box pass on the CPU: taps at 0, ±6 and ±14 texels (spacing 4, radius 4), weights 1/9 and
// 2/9, edges clamped, the result stored as 8 bits as the framebuffer does.
Image cpuBoxPass(const Image &in, bool horizontal)
{
    return makeImage(in.width, in.height, [&](int x, int y, uint8_t *out) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int tap : {0, 6, -6, 14, -14}) {
                // Taps past the border read the edge texel: at x = 3 the tap of -6 would land on
                // -3 and reads column 0.
                const int sx = horizontal ? std::clamp(x + tap, 0, in.width - 1) : x;
                const int sy = horizontal ? y : std::clamp(y + tap, 0, in.height - 1);
                // The weights add up to 1 (1/9 + 4 x 2/9), so a flat area keeps its colour.
                sum += in.at(sx, sy)[c] / 255.0 * (tap == 0 ? 1.0 / 9.0 : 2.0 / 9.0);
            }
            out[c] = unorm(sum);
        }
    });
}

TEST_F(FaceFilterGlTest, BoxBlurAtSpacingFourMatchesItsTaps)
{
    auto blur = BoxBlurFilter::Create(4, 2.0f);
    ASSERT_TRUE(blur);
    blur->SetTexelSpacingMultiplier(4.0f);
    Rig rig(blur);
    ASSERT_TRUE(rig.ok());
    const Image in{72, 48, gltest::randomRgba(72, 48, 11)};
    const Image out = rig.run(in);
    ASSERT_EQ(out.width, 72);
    const Image expected = cpuBoxPass(cpuBoxPass(in, true), false);
    const Diff d = compare(out, expected);
    EXPECT_LE(d.worst, 1) << "at " << d.x << "," << d.y;
    // A blur that read neighbouring texels instead would be far off on random pixels.
    EXPECT_GT(compare(out, cpuBoxPass(in, true)).worst, 20);
}

TEST_F(FaceFilterGlTest, DifferenceIsSquaredAmplifiedAndClamped)
{
    auto difference = BoxDifferenceFilter::Create();
    auto image = SourceRawData::Create();
    auto mean = SourceRawData::Create();
    auto sink = SinkRawData::Create();
    ASSERT_TRUE(difference && image && mean && sink);
    EXPECT_FLOAT_EQ(difference->GetDelta(), 7.07f);
    GlGraphContext::GetInstance()->SyncRunWithContext([&] {
        image->AddSink(difference, 0);
        mean->AddSink(difference, 1);
        difference->AddSink(sink);
    });
    const struct {
        uint8_t image, mean;
        int expected;
    } cases[] = {
        {178, 127, 255}, // 0.2: 1.414² ≈ 2, clamped
        {140, 127, 33},  // about 0.05: ≈ 0.13
        {127, 140, 33},  // the sign goes with the square
        {90, 90, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.image));
        const Image a = makeImage(8, 8, [&](int, int, uint8_t *p) { p[0] = p[1] = p[2] = c.image; p[3] = 9; });
        const Image b = makeImage(8, 8, [&](int, int, uint8_t *p) { p[0] = p[1] = p[2] = c.mean; p[3] = 200; });
        mean->ProcessData(b.px.data(), 8, 8, 32, GLGRAPH_FRAME_TYPE_RGBA);
        image->ProcessData(a.px.data(), 8, 8, 32, GLGRAPH_FRAME_TYPE_RGBA);
        const uint8_t *out = sink->GetRgbaBuffer();
        ASSERT_NE(out, nullptr);
        // Worked for 140 against 127: 13 / 255 x 7.07 is about 0.36, squared 0.13, or 33 of 255.
        const double d = (c.image - c.mean) / 255.0 * 7.07;
        EXPECT_NEAR(out[0], std::min(d * d, 1.0) * 255.0, 1.0);
        EXPECT_NEAR(out[0], c.expected, 1);
        // The inputs carry alpha 9 and 200, so 255 shows that the filter writes alpha itself.
        EXPECT_EQ(out[3], 255);
    }
}

// ---- Beauty-face ----------------------------------------------------------------------------

struct BeautyStrengths {
    float blur, white, sharpen;
};

// Makes a new filter for each call, so no strength carries over. If it cannot be created the
// result is an empty Image, which fails the caller's size check.
Image runBeauty(const Image &in, BeautyStrengths s)
{
    auto beauty = BeautyFaceFilter::Create();
    if (!beauty)
        return {};
    beauty->SetBlurAlpha(s.blur);
    beauty->SetWhite(s.white);
    beauty->SetSharpen(s.sharpen);
    Rig rig(beauty);
    return rig.run(in);
}

TEST_F(FaceFilterGlTest, BeautyFaceWithoutStrengthHandsTheFrameOnOpaque)
{
    const Image in{64, 40, gltest::randomRgba(64, 40, 3)};
    // Sharpening alone counts as no strength: with blur and whitening at 0 the colours must come
    // out exactly as they went in.
    for (BeautyStrengths s : {BeautyStrengths{0, 0, 0}, BeautyStrengths{0, 0, 1.0f}}) {
        SCOPED_TRACE(s.sharpen);
        const Image out = runBeauty(in, s);
        ASSERT_EQ(out.px.size(), in.px.size());
        EXPECT_EQ(compare(out, in, 3).worst, 0);
        for (size_t i = 3; i < out.px.size(); i += 4)
            ASSERT_EQ(out.px[i], 255);
    }
}

TEST_F(FaceFilterGlTest, BeautyFaceSmoothsSkinLikeItsFormula)
{
    // Noisy flat skin, with a dark strip whose red stays at or below 0.2.
    std::mt19937 rng(21);
    std::normal_distribution<double> noise(0.0, 4.0);
    // Red in the strip is capped at 51, which is 0.2 of 255. The skin term below takes the smaller
    // of the pixel's red and its lowered mean, so it stays 0 there even next to the bright skin
    // that lifts the mean.
    const Image in = makeImage(96, 64, [&](int x, int, uint8_t *p) {
        const double base[3] = {x < 20 ? 40.0 : 205.0, x < 20 ? 30.0 : 160.0, x < 20 ? 30.0 : 140.0};
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<uint8_t>(std::clamp(std::lround(base[c] + noise(rng)), 0L, 51L * (x < 20) + 255L * (x >= 20)));
        p[3] = 255;
    });
    const float alpha = 0.8f;
    const Image out = runBeauty(in, {alpha, 0.0f, 0.0f});
    ASSERT_EQ(out.px.size(), in.px.size());

    const Image mean = cpuBoxPass(cpuBoxPass(in, true), false);
    const Image expected = makeImage(96, 64, [&](int x, int y, uint8_t *p) {
        const uint8_t *i = in.at(x, y);
        const uint8_t *m = mean.at(x, y);
        double v = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double d = (i[c] - m[c]) / 255.0 * 7.07;
            v += unorm(std::min(d * d, 1.0)) / 255.0;
        }
        v /= 3.0;
        // Skin shows as enough red in both the pixel and its mean: with 205 in both, (0.804 - 0.1
        // - 0.2) x 4 is about 2 and clamps to 1.
        const double pr = std::clamp((std::min(i[0] / 255.0, m[0] / 255.0 - 0.1) - 0.2) * 4.0, 0.0, 1.0);
        // Detail holds the smoothing back: on full skin v = 0 gives the whole 0.8 and v = 0.1
        // halves it to 0.4, so strong edges keep more of the original.
        const double k = std::clamp((1.0 - v / (v + 0.1)) * pr * alpha, 0.0, 1.0);
        for (int c = 0; c < 3; ++c)
            p[c] = unorm((i[c] + (m[c] - i[c]) * k) / 255.0);
        p[3] = 255;
    });
    const Diff d = compare(out, expected);
    EXPECT_LE(d.worst, 2) << "at " << d.x << "," << d.y;
    // The dark strip is not skin: untouched.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(std::memcmp(out.at(x, y), in.at(x, y), 3), 0) << x << "," << y;
    // The skin did get smoother.
    auto spread = [](const Image &im) {
        // Standard deviation of red over a 48 x 48 block. The block starts 20 columns inside the
        // skin, beyond the 14 texels the blur reaches, so the dark strip cannot affect it.
        double s = 0, s2 = 0;
        int n = 0;
        for (int y = 8; y < 56; ++y)
            for (int x = 40; x < 88; ++x, ++n) {
                s += im.at(x, y)[0];
                s2 += double(im.at(x, y)[0]) * im.at(x, y)[0];
            }
        return std::sqrt(s2 / n - (s / n) * (s / n));
    };
    EXPECT_LT(spread(out), spread(in) * 0.6);
}

TEST_F(FaceFilterGlTest, BeautyFaceWhitensThroughIdentityTablesLikeItsFormula)
{
    const Image in{64, 40, gltest::randomRgba(64, 40, 8)};
    // The expected image is the same for all three strengths: with identity tables the mixes blend
    // equal colours, so the amount drops out.
    for (float white : {0.01f, 0.5f, 1.0f}) {
        SCOPED_TRACE(white);
        const Image out = runBeauty(in, {0.0f, white, 0.0f});
        ASSERT_EQ(out.px.size(), in.px.size());
        // With identity tables only the level stretch and the two mixes remain.
        const Image expected = makeImage(64, 40, [&](int x, int y, uint8_t *p) {
            for (int c = 0; c < 3; ++c) {
                const double e = in.at(x, y)[c] / 255.0;
                // Worked for 51: e is 0.2, level about 0.179 and the mix 0.181, which is stored as
                // 46. Values up to 6 have level 0, and 255 stays 255.
                const double level = std::clamp((e - 0.0258820) * 1.02657, 0.0, 1.0);
                p[c] = unorm(0.09 * e + 0.91 * level);
            }
            p[3] = 255;
        });
        const Diff d = compare(out, expected);
        EXPECT_LE(d.worst, 2) << "at " << d.x << "," << d.y;
    }
}

TEST_F(FaceFilterGlTest, FiltersWithAMissingImageAreNotCreated)
{
    const struct {
        const char *missing;
        std::function<bool()> create;
    } cases[] = {
        {"lookup_gray.png", [] { return bool(BeautyFaceFilter::Create()); }},
        {"lookup_light.png", [] { return bool(BeautyFaceUnitFilter::Create()); }},
        {"mouth.png", [] { return bool(LipstickFilter::Create()); }},
        {"blusher.png", [] { return bool(BlusherFilter::Create()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.missing);
        ASSERT_FALSE(makeRoot({c.missing}).empty());
        EXPECT_FALSE(c.create());
    }
    // With the full set of images back, the filters can be made again, which ties the refusals
    // above to the removed files.
    Util::SetResourcePath(buildpaths::glgraphResources);
    EXPECT_TRUE(BeautyFaceFilter::Create());
    EXPECT_TRUE(LipstickFilter::Create());
    EXPECT_TRUE(BlusherFilter::Create());
}

// ---- Face reshape ---------------------------------------------------------------------------

// Red and green carry the low 8 bits of x and y, blue their high bits, so that a read-back pixel
// tells where the warp fetched it from.
Image coordinateImage(int width, int height)
{
    // Blue holds four high bits for each axis, so positions up to 4095 fit. Pixel (300, 90) is
    // stored as 44, 90, 16, and decode turns that back into 44 + 256 and 90.
    return makeImage(width, height, [](int x, int y, uint8_t *p) {
        p[0] = uint8_t(x & 255);
        p[1] = uint8_t(y & 255);
        p[2] = uint8_t(((x >> 8) << 4) | (y >> 8));
        p[3] = 255;
    });
}

struct Warp {
    std::vector<float> points;
    float slim, eye;
};

// Distance in units of the frame width, which makes equal pixel distances equal on both axes. At
// 320 x 180, 20 rows are 20 / 180 / 1.778 = 0.0625, the same as 20 columns, 20 / 320.
double aspectDistance(double ax, double ay, double bx, double by, double aspect)
{
    const double dx = ax - bx;
    const double dy = (ay - by) / aspect;
    return std::sqrt(dx * dx + dy * dy);
}

// The warps of the reshape pass in double precision: the texture position pixel (x, y) reads.
void cpuWarp(const Warp &w, int width, int height, int x, int y, double *fx, double *fy)
{
    const double aspect = double(width) / height;
    double px = (x + 0.5) / width;
    double py = (y + 0.5) / height;
    auto pt = [&](int i) { return std::pair<double, double>{w.points[i * 2], w.points[i * 2 + 1]}; };
    // Each pair is an origin and its target, and the order matters: a pair starts from the
    // position that the ones before it have already shifted.
    const int pairs[9][2] = {{3, 44}, {29, 44}, {7, 45}, {25, 45}, {10, 46}, {22, 46}, {14, 49}, {18, 49}, {16, 49}};
    for (const auto &pair : pairs) {
        const auto [ox, oy] = pt(pair[0]);
        const auto [tx, ty] = pt(pair[1]);
        const double r = aspectDistance(tx, ty, ox, oy, aspect);
        // A pair whose points coincide has no radius and would divide by zero below, so it is
        // skipped.
        if (r < 1e-6)
            continue;
        // The pull is full at the origin and fades to 0 at distance r. With an origin at x = 100,
        // a target at 160 and slim 1, a pixel at 120 has q = 2/3 and moves back by 40 to 80.
        const double q = std::clamp(1.0 - aspectDistance(px, py, ox, oy, aspect) / r, 0.0, 1.0);
        px -= (tx - ox) * w.slim * q;
        py -= (ty - oy) * w.slim * q;
    }
    for (const auto &pair : {std::pair{74, 72}, std::pair{77, 75}}) {
        const auto [cx, cy] = pt(pair.first);
        const auto [ex, ey] = pt(pair.second);
        const double r = 5.0 * aspectDistance(ex, ey, cx, cy, aspect);
        if (r < 1e-6)
            continue;
        double k = aspectDistance(px, py, cx, cy, aspect) / r;
        // With eye = 1 and a pixel at half the radius, k goes from 0.5 to 0.25, so the pixel reads
        // from nearer the centre and the area is magnified. Beyond r the value reaches 1 or more
        // and the clamp leaves the pixel in place.
        k = std::clamp(1.0 - (1.0 - k * k) * w.eye, 0.0, 1.0);
        px = cx + (px - cx) * k;
        py = cy + (py - cy) * k;
    }
    *fx = std::clamp(px * width - 0.5, 0.0, width - 1.0);
    *fy = std::clamp(py * height - 0.5, 0.0, height - 1.0);
}

void decode(const Image &im, int x, int y, double *sx, double *sy)
{
    const uint8_t *p = im.at(x, y);
    *sx = p[0] + 256.0 * (p[2] >> 4);
    *sy = p[1] + 256.0 * (p[2] & 15);
}

Image runReshape(const Image &in, const Warp &w)
{
    auto reshape = FaceReshapeFilter::Create();
    if (!reshape)
        return {};
    reshape->SetFaceSlimLevel(w.slim);
    reshape->SetEyeZoomLevel(w.eye);
    reshape->SetFaceLandmarks(w.points);
    Rig rig(reshape);
    return rig.run(in);
}

// A layout with every point at the frame centre: all pairs coincide and no warp acts.
std::vector<float> centredLayout()
{
    return std::vector<float>(212, 0.5f);
}

void place(std::vector<float> &points, int index, double px, double py, int width, int height)
{
    // The half puts the point on the pixel's centre, matching the (x + 0.5) / width of the CPU
    // warp, so a placed origin falls on a pixel that can be read back.
    points[index * 2] = float((px + 0.5) / width);
    points[index * 2 + 1] = float((py + 0.5) / height);
}

struct WarpCase {
    const char *name;
    int width, height;
    Warp warp;
};

// GoogleTest finds this overload by the argument's type and prints the case by name and size
// instead of raw bytes.
void PrintTo(const WarpCase &c, std::ostream *os)
{
    *os << c.name << " " << c.width << "x" << c.height << " slim " << c.warp.slim << " eye " << c.warp.eye;
}

class ReshapeWarpTest : public FaceFilterGlTest, public testing::WithParamInterface<WarpCase> {};

TEST_P(ReshapeWarpTest, FetchesWhereTheWarpsSay)
{
    const WarpCase &c = GetParam();
    const Image in = coordinateImage(c.width, c.height);
    const Image out = runReshape(in, c.warp);
    // runReshape gives an Image of width 0 when the filter cannot be made, and this stops the case
    // before its pixels are read.
    ASSERT_EQ(out.width, c.width);
    double worst = 0.0;
    int wx = -1, wy = -1;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            double fx, fy, sx, sy;
            cpuWarp(c.warp, c.width, c.height, x, y, &fx, &fy);
            // Between columns (rows) 255 and 256 the filtered code is a blend of two encodings.
            if (std::floor(fx) == 255.0 || std::floor(fy) == 255.0)
                continue;
            decode(out, x, y, &sx, &sy);
            const double e = std::max(std::abs(sx - fx), std::abs(sy - fy));
            if (e > worst) {
                worst = e;
                wx = x;
                wy = y;
            }
        }
    // The decoded position is a whole number while the computed one is fractional, so up to one
    // texel of difference is accepted.
    EXPECT_LE(worst, 1.0) << "at " << wx << "," << wy;
}

WarpCase onePairCase()
{
    // Point 44 is also the target of point 29. Moving 44 alone would open a second pair from the
    // frame centre, so 29 is moved onto it.
    std::vector<float> points = centredLayout();
    place(points, 3, 100, 90, 320, 180);
    place(points, 44, 160, 90, 320, 180);
    place(points, 29, 160, 90, 320, 180); // coincides with its target: inactive
    return {"one_pair_slim_1", 320, 180, {points, 1.0f, 0.0f}};
}

WarpCase eyeCase()
{
    // The 6 px between 74 and 72 give the zoom a reach of 30 px; the other eye's points coincide
    // and are skipped.
    std::vector<float> points = centredLayout();
    place(points, 74, 200, 80, 320, 180);
    place(points, 72, 206, 80, 320, 180);
    return {"eye_zoom_1", 320, 180, {points, 0.0f, 1.0f}};
}

WarpCase referenceFaceCase(int width, int height, float slim, float eye)
{
    std::vector<float> points = FaceMakeupFilter::FaceTextureCoordinates();
    // The reshape cases use 212 values, 106 points; the makeup cases below need 222.
    points.resize(212);
    return {"reference_face", width, height, {points, slim, eye}};
}

INSTANTIATE_TEST_SUITE_P(Warps, ReshapeWarpTest,
                         testing::Values(onePairCase(), eyeCase(), referenceFaceCase(320, 180, 0.7f, 0.6f),
                                         referenceFaceCase(200, 300, 1.0f, 1.0f)),
                         [](const testing::TestParamInfo<WarpCase> &info) {
                             // Two cases share a name and GoogleTest wants unique ones, so the
                             // index is added.
                             return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

TEST_F(FaceFilterGlTest, ReshapePairMirrorsTheTargetAboutTheOriginAndStaysCircular)
{
    const WarpCase c = onePairCase();
    const Image out = runReshape(coordinateImage(320, 180), c.warp);
    ASSERT_EQ(out.width, 320);
    double sx, sy;
    decode(out, 100, 90, &sx, &sy); // o fetches 2o - t
    EXPECT_NEAR(sx, 40, 1);
    EXPECT_NEAR(sy, 90, 1);
    decode(out, 100 + 61, 90 + 40, &sx, &sy); // beyond R = 60 px: unmoved
    EXPECT_NEAR(sx, 161, 0.5);
    EXPECT_NEAR(sy, 130, 0.5);
    // 20 px right of o and 20 px below it lie at the same pixel distance: the same pull.
    double rx, ry, bx, by;
    // Both pixels are 20 px into the 60 px radius, so two thirds of the 60 px pull remains: 40 px
    // to the left. The lower one moves sideways too, since the pull follows the pair's direction
    // and not the pixel's.
    decode(out, 120, 90, &rx, &ry);
    decode(out, 100, 110, &bx, &by);
    EXPECT_NEAR(120 - rx, 100 - bx, 1.0);
    EXPECT_NEAR(120 - rx, 40.0, 1.0);

    const WarpCase e = eyeCase();
    const Image eyes = runReshape(coordinateImage(320, 180), e.warp);
    decode(eyes, 200, 80, &sx, &sy);
    EXPECT_NEAR(sx, 200, 0.5);
    EXPECT_NEAR(sy, 80, 0.5);
}

TEST_F(FaceFilterGlTest, ReshapeLeavesTheFrameAloneWithoutAWarp)
{
    const Image in = coordinateImage(320, 180);
    std::vector<float> face = referenceFaceCase(320, 180, 0, 0).warp.points;
    const struct {
        const char *name;
        std::vector<std::vector<float>> sets; // applied in turn, the last one renders
        float slim, eye;
    } cases[] = {
        {"strengths_0", {face}, 0.0f, 0.0f},
        {"empty_after_full", {face, {}}, 1.0f, 1.0f},
        {"coincident_points", {centredLayout()}, 1.0f, 1.0f},
        {"wrong_length", {std::vector<float>(face.begin(), face.end() - 2)}, 1.0f, 1.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto reshape = FaceReshapeFilter::Create();
        ASSERT_TRUE(reshape);
        reshape->SetFaceSlimLevel(c.slim);
        reshape->SetEyeZoomLevel(c.eye);
        Rig rig(reshape);
        for (const auto &set : c.sets) {
            // A frame is rendered after each set, so "empty_after_full" shows that an empty set
            // takes back warps which have already been drawn.
            reshape->SetFaceLandmarks(set);
            (void)rig.run(in);
        }
        const Image out = rig.run(in);
        ASSERT_EQ(out.px.size(), in.px.size());
        EXPECT_EQ(out.px, in.px);
    }
}

// ---- Face makeup ----------------------------------------------------------------------------

Image referenceFrame()
{
    // Red rises across, green rises down and blue repeats along the diagonals, so a pixel taken
    // from the wrong place is likely to show.
    return makeImage(1280, 1280, [](int x, int y, uint8_t *p) {
        p[0] = uint8_t(x * 255 / 1279);
        p[1] = uint8_t(y * 255 / 1279);
        p[2] = uint8_t((x + y) & 255);
        p[3] = 255;
    });
}

// Pixel of reference point (x, y) of the 1280 x 1280 space.
std::pair<int, int> refPixel(double x, double y)
{
    // Truncates to the pixel that contains the point: (0.5, 0.63) is pixel (640, 806).
    return {int(x * 1280), int(y * 1280)};
}

struct MakeupRun {
    uint8_t templateGrey;
    float strength;
    bool tint;
    size_t pointValues;
};

class FaceMakeupTest : public FaceFilterGlTest {
protected:
    Image run(const MakeupRun &r, bool generatedTemplate = false)
    {
        if (!generatedTemplate) {
            // The grey template replaces mouth.png before Create, which loads it. With
            // generatedTemplate the root set in SetUp stays in use.
            if (makeRoot({}).empty())
                return {};
            writeGreyTemplate(tempRoot_ / "res" / "mouth.png", r.templateGrey);
        }
        auto lipstick = LipstickFilter::Create();
        if (!lipstick)
            return {};
        EXPECT_FLOAT_EQ(lipstick->GetTintGain(), 1.0f);
        lipstick->SetTintGain(1.5f);
        lipstick->SetBlendLevel(r.strength);
        // The colour is set in both modes and cleared again for template mode, so those runs also
        // show that ClearTintColor goes back to the template.
        lipstick->SetTintColor(0.8f, 0.2f, 0.3f);
        if (!r.tint)
            lipstick->ClearTintColor();
        std::vector<float> points = FaceMakeupFilter::FaceTextureCoordinates();
        points.resize(r.pointValues);
        lipstick->SetFaceLandmarks(points);
        EXPECT_EQ(lipstick->HasFace(), r.pointValues == 222);
        Rig rig(lipstick);
        return rig.run(frame_);
    }
    Image frame_ = referenceFrame();
};

TEST_F(FaceMakeupTest, TintFollowsTheTemplateMaskInsideItsRectangleOnly)
{
    // Strength is (1 - grey / 255) x 1.5, capped at 1: grey 41 gives 1.26 and so 1, while grey 242
    // gives about 0.076 and leaves most of the frame's colour.
    const struct {
        uint8_t grey;
        double strength; // of the tint at a lip pixel
    } cases[] = {{41, 1.0}, {242, (1.0 - 242 / 255.0) * 1.5}};
    const auto lip = refPixel(0.5, 0.63);
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.grey));
        const Image out = run({c.grey, 1.0f, true, 222});
        ASSERT_EQ(out.width, 1280);
        const uint8_t *bg = frame_.at(lip.first, lip.second);
        const double tint[3] = {0.8, 0.2, 0.3};
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(out.at(lip.first, lip.second)[ch], bg[ch] + (tint[ch] * 255 - bg[ch]) * c.strength, 1.0) << ch;
        // Inside the mesh but outside the template rectangle (nose bridge, jaw), and outside the mesh.
        for (auto [x, y] : {refPixel(0.5, 0.48), refPixel(0.33, 0.56), std::pair{20, 20}, std::pair{1270, 1000}})
            EXPECT_EQ(std::memcmp(out.at(x, y), frame_.at(x, y), 4), 0) << x << "," << y;
    }
}

TEST_F(FaceMakeupTest, WhiteTemplatePixelsAndAnIncompleteSetLeaveTheFrame)
{
    // The generated template: the mouth opening is white, the lower lip is painted.
    const Image generated = run({0, 1.0f, true, 222}, true);
    ASSERT_EQ(generated.width, 1280);
    const auto opening = refPixel(0.5, 0.608028);
    EXPECT_EQ(std::memcmp(generated.at(opening.first, opening.second), frame_.at(opening.first, opening.second), 4), 0);
    // The painted lip is dark enough for the strength to reach its cap, so the result is the tint
    // itself, 204 for red.
    const auto lip = refPixel(0.5, 0.63);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(generated.at(lip.first, lip.second)[ch], unorm(std::array<double, 3>{0.8, 0.2, 0.3}[ch]), 1.0);

    // Each row switches the makeup off through the points or the strength, so the whole frame has
    // to match exactly, alpha included.
    const struct {
        const char *name;
        MakeupRun run;
    } unchanged[] = {
        {"221_values", {41, 1.0f, true, 221}},
        {"no_points", {41, 1.0f, true, 0}},
        {"template_mode_strength_0", {41, 0.0f, false, 222}},
        {"tint_strength_0", {41, 0.0f, true, 222}},
    };
    for (const auto &c : unchanged) {
        SCOPED_TRACE(c.name);
        const Image out = run(c.run);
        ASSERT_EQ(out.px.size(), frame_.px.size());
        EXPECT_EQ(out.px, frame_.px);
    }
}

TEST_F(FaceMakeupTest, TemplateModeMultipliesTheTemplateIn)
{
    // The factor is 1 - strength + strength x 41 / 255. The red of 127 at this lip pixel goes to
    // about 20 at full strength and 74 at half.
    const struct {
        float strength;
        double factor; // of the frame's colour at a lip pixel
    } cases[] = {{1.0f, 41 / 255.0}, {0.5f, 0.5 + 0.5 * 41 / 255.0}};
    const auto lip = refPixel(0.5, 0.63);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.strength);
        const Image out = run({41, c.strength, false, 222});
        ASSERT_EQ(out.width, 1280);
        const uint8_t *bg = frame_.at(lip.first, lip.second);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(out.at(lip.first, lip.second)[ch], bg[ch] * c.factor, 1.0) << ch;
    }
}

} // namespace
