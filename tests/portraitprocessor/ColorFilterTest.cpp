/*
 * Checks the colour filter's stages one at a time and where they meet: the preset look, the 3D
 * table applied on top of it, and the skin, whitening and eye effects. Each test builds a fresh
 * filter, sets public fields or clamping setters, and passes a synthetic picture to apply() with
 * face points and a flag for full-frame skin smoothing. Expected colours are worked out by hand
 * and compared exactly or within rounding. Equal data pointers show that an inactive filter hands
 * its input back without a copy, and other tests check that the caller's picture is never written.
 */
#include "CubeWriter.h"
#include "LevelPicture.h"
#include "portraitprocessor/ColorFilter.h"
#include "support/MessageCapture.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// The fixed seed gives the same picture on every run. The upper bound 256 is exclusive, so bytes
// cover 0 to 255.
cv::Mat noise(int w, int h, int seed = 3)
{
    cv::Mat image(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

cv::Mat solid(const cv::Vec3b &bgr, int w = 8, int h = 4)
{
    return cv::Mat(h, w, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
}

// The largest absolute difference in any channel of any pixel; 0 means the pictures are identical.
double maxDifference(const cv::Mat &a, const cv::Mat &b)
{
    return cv::norm(a, b, cv::NORM_INF);
}

// Stands for a frame in which no face was found.
const QList<beauty::FaceLandmark> kNoLandmarks;

// Gives each test a temporary folder for its table files, removed with the fixture.
class ColorFilterTable : public ::testing::Test {
protected:
    // An ASSERT inside a helper returns from the helper only, so after a failed load the test
    // still runs on, without a table. The file is named after its edge length n.
    void load(ColorFilter &filter, int n, const cube::Mapping &mapping = cube::identity)
    {
        ASSERT_TRUE(filter.loadLut(cube::write(m_dir.path(), QStringLiteral("t%1.cube").arg(n),
                                               cube::table(n, mapping))));
    }
    QTemporaryDir m_dir;
};

// The fixture already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class IdentityTable : public ColorFilterTable, public ::testing::WithParamInterface<int> {};

TEST_P(IdentityTable, KeepsEveryColour)
{
    ColorFilter filter;
    filter.lutIntensity = 1.0f;
    load(filter, GetParam());
    // Every byte value in every channel, and random colours beside them.
    const cv::Mat image = levels::everyLevel();
    const cv::Mat out = filter.apply(image, kNoLandmarks, true);
    EXPECT_NE(out.data, image.data);
    // One level of difference is allowed for rounding in the lookup.
    EXPECT_LE(maxDifference(out, image), 1.0);
}

// Edge 2 stores only the eight corners of the colour cube, so nearly every colour there comes from
// interpolation. The finer tables check the choice of cell as well.
INSTANTIATE_TEST_SUITE_P(ColorFilter, IdentityTable, ::testing::Values(2, 17, 33));

TEST_F(ColorFilterTable, LookupFollowsTheTableOrderAndChannels)
{
    // Linear in each axis on its own, so the trilinear lookup reproduces it exactly even on a
    // coarse table; any mix-up of axes, entry order or byte order shows at once.
    const auto mapping = [](float r, float g, float b) { return cv::Vec3f(1.0f - r, 0.5f * g + 0.25f * b, r * g); };
    ColorFilter filter;
    // With edge 5 the grid values are 0, 0.25, 0.5, 0.75 and 1, so most of the noise falls between
    // entries.
    load(filter, 5, mapping);
    const cv::Mat image = noise(128, 64);
    // applyLut() is called directly, which leaves the preset and the other effects out of the
    // result.
    const cv::Mat out = filter.applyLut(image);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b in = image.at<cv::Vec3b>(y, x);
            // Pictures are BGR while the mapping takes and returns red, green, blue, hence the
            // reversed indices here and below. Yellow, BGR (0, 255, 255), is r = 1, g = 1, b = 0
            // and maps to (0, 0.5, 1), so the expected BGR is (255, 127.5, 0).
            const cv::Vec3f e = mapping(in[2] / 255.0f, in[1] / 255.0f, in[0] / 255.0f);
            const cv::Vec3b o = out.at<cv::Vec3b>(y, x);
            ASSERT_NEAR(o[2], e[0] * 255.0f, 1.0f) << x << "," << y;
            ASSERT_NEAR(o[1], e[1] * 255.0f, 1.0f) << x << "," << y;
            ASSERT_NEAR(o[0], e[2] * 255.0f, 1.0f) << x << "," << y;
        }
}

TEST_F(ColorFilterTable, GammaBendsTheColourBeforeTheLookup)
{
    ColorFilter filter;
    load(filter, 17);
    // Set after load(), because loading a table decides the gamma anew and would overwrite it.
    filter.lutGamma = 0.45f;
    cv::Mat ramp(1, 256, CV_8UC3);
    // Green runs against blue and red, so a mix-up of channels would show. The table is the
    // identity, which leaves the gamma curve as the only change: 64 becomes 255 × (64 / 255)^0.45,
    // about 137.
    for (int v = 0; v < 256; ++v)
        ramp.at<cv::Vec3b>(0, v) = cv::Vec3b(uchar(v), uchar(255 - v), uchar(v));
    const cv::Mat out = filter.applyLut(ramp);
    for (int v = 0; v < 256; ++v) {
        const cv::Vec3b o = out.at<cv::Vec3b>(0, v);
        EXPECT_NEAR(o[0], 255.0 * std::pow(v / 255.0, 0.45), 1.0) << v;
        EXPECT_NEAR(o[1], 255.0 * std::pow((255 - v) / 255.0, 0.45), 1.0) << v;
    }
}

TEST_F(ColorFilterTable, SingleEntryTableMapsEverythingToIt)
{
    ColorFilter filter;
    // A table of edge 1 has no neighbouring entries to interpolate between. The row 0.2 0.4 0.6 is
    // red, green, blue, so times 255 it is BGR (153, 102, 51).
    ASSERT_TRUE(filter.loadLut(cube::write(m_dir.path(), QStringLiteral("one.cube"), {"LUT_3D_SIZE 1", "0.2 0.4 0.6"})));
    const cv::Mat image = noise(64, 32);
    const cv::Mat out = filter.apply(image, kNoLandmarks, true);
    EXPECT_EQ(maxDifference(out, solid({153, 102, 51}, 64, 32)), 0.0);
}

TEST_F(ColorFilterTable, StrengthBlendsTableAndOriginal)
{
    ColorFilter filter;
    // The table inverts each channel. Inversion is linear, so the coarse grid reproduces it.
    load(filter, 9, [](float r, float g, float b) { return cv::Vec3f(1 - r, 1 - g, 1 - b); });
    filter.lutIntensity = 0.5f;
    const cv::Mat out = filter.apply(noise(64, 32), kNoLandmarks, true);
    // v and 255 - v meet in the middle.
    EXPECT_LE(maxDifference(out, solid({128, 128, 128}, 64, 32)), 1.0);

    // So weak a table counts as switched off, and since nothing else is set the whole filter is
    // inactive.
    filter.lutIntensity = 0.005f;
    EXPECT_FALSE(filter.isActive());
}

TEST_F(ColorFilterTable, TableWorksOnThePresetLook)
{
    ColorFilter filter;
    load(filter, 9, [](float r, float g, float b) { return cv::Vec3f(1 - r, 1 - g, 1 - b); });
    filter.preset = ColorFilter::Warm;
    filter.intensity = 1.0f;
    // Warm gives (90, 50, 220), inverted (165, 205, 35); the other order would give (140, 205, 61).
    const cv::Vec3b got = filter.apply(solid({100, 50, 200}), kNoLandmarks, true).at<cv::Vec3b>(0, 0);
    // The colours are widened to int before the subtraction, because byte vectors saturate at 0
    // and would hide a channel that came out too low.
    EXPECT_LE(cv::norm(cv::Vec3i(got) - cv::Vec3i(165, 205, 35), cv::NORM_INF), 1.0) << cv::Vec3i(got);
}

// `in` and `out` are BGR. The tolerance is 1 for looks whose saturation step goes through 8-bit
// HSV and 0 for those with exact arithmetic.
struct PresetCase {
    const char *name;
    int preset;
    cv::Vec3b in;
    cv::Vec3b out; // worked out by hand from the look's steps
    double tolerance;
};

void PrintTo(const PresetCase &c, std::ostream *os)
{
    *os << c.name;
}

class Presets : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Presets, ProduceTheLook)
{
    const PresetCase c = GetParam();
    ColorFilter filter;
    filter.preset = c.preset;
    // Full strength, so the look itself is compared and not a blend with the original.
    filter.intensity = 1.0f;
    const cv::Mat image = solid(c.in);
    const cv::Mat out = filter.apply(image, kNoLandmarks, true);
    const cv::Vec3b got = out.at<cv::Vec3b>(1, 1);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(got[ch], c.out[ch], c.tolerance) << "channel " << ch << " got " << cv::Vec3i(got);
    EXPECT_EQ(image.at<cv::Vec3b>(1, 1), c.in); // the input is never written
}

// The rows without worked steps fit simple factors. WarmSaturates gives 240 × 1.1 = 264, held at
// 255; Cool is blue × 1.15 and red × 0.85. The first step of Vintage is 0.85 x + 20 (100 becomes
// 105), of Faded 0.75 x + 50 (40 becomes 80), and of Drama 1.4 x - 30 (100 becomes 110, as
// DramaGrey shows).
INSTANTIATE_TEST_SUITE_P(
    ColorFilter, Presets,
    ::testing::Values(
        // Blue × 0.9, red × 1.1.
        PresetCase{"Warm", ColorFilter::Warm, {100, 50, 200}, {90, 50, 220}, 0},
        PresetCase{"WarmSaturates", ColorFilter::Warm, {100, 50, 240}, {90, 50, 255}, 0},
        PresetCase{"Cool", ColorFilter::Cool, {100, 50, 200}, {115, 50, 170}, 0},
        // 0.299 R + 0.587 G + 0.114 B = 100.55.
        PresetCase{"BlackWhite", ColorFilter::BlackWhite, {100, 50, 200}, {101, 101, 101}, 0},
        // (105, 71, 173) → (89, 67, 182) → 0.85 x + 0.15 (30, 50, 80) = (80.15, 64.45, 166.7).
        PresetCase{"Vintage", ColorFilter::Vintage, {100, 60, 180}, {80, 64, 167}, 0},
        // Hue 20°, S 191 × 1.4 → 255, V 200 → (0, 66.7, 200), then × 1.1.
        PresetCase{"Vivid", ColorFilter::Vivid, {50, 100, 200}, {0, 74, 220}, 1},
        // (80, 125, 200): hue 22°, S 153 × 0.6 = 92 → (127.8, 154.3, 200).
        PresetCase{"Faded", ColorFilter::Faded, {40, 100, 200}, {128, 154, 200}, 1},
        // (26, 110, 250): hue 22°, S 228 × 0.8 = 182 → (71.6, 137, 250).
        PresetCase{"Drama", ColorFilter::Drama, {40, 100, 200}, {72, 137, 250}, 1},
        // Grey has no saturation to scale: only the contrast step shows.
        PresetCase{"DramaGrey", ColorFilter::Drama, {100, 100, 100}, {110, 110, 110}, 0},
        // A value no button sends leaves the picture alone.
        PresetCase{"Unknown", 9, {100, 50, 200}, {100, 50, 200}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ColorFilter, FilmWarmsHighlightsAndCoolsShadows)
{
    ColorFilter filter;
    filter.preset = ColorFilter::Film;
    filter.intensity = 1.0f;
    // Light grey: × 1.15 − 10 gives 220; L above the middle pushes a and b towards red and yellow.
    const cv::Vec3b light = filter.apply(solid({200, 200, 200}), kNoLandmarks, true).at<cv::Vec3b>(0, 0);
    EXPECT_GT(light[2], light[0] + 4) << cv::Vec3i(light);
    // The mean of the three channels stands in for brightness, so the contrast step is checked
    // apart from the tint that the line above looks for.
    EXPECT_NEAR((light[0] + light[1] + light[2]) / 3.0, 220.0, 3.0);
    // Dark grey: 36, below the middle: towards green and blue.
    const cv::Vec3b dark = filter.apply(solid({40, 40, 40}), kNoLandmarks, true).at<cv::Vec3b>(0, 0);
    EXPECT_GT(dark[0], dark[2] + 2) << cv::Vec3i(dark);
    EXPECT_NEAR((dark[0] + dark[1] + dark[2]) / 3.0, 36.0, 3.0);
}

TEST(ColorFilter, PresetStrength)
{
    ColorFilter filter;
    filter.preset = ColorFilter::Warm;
    const cv::Mat image = solid({100, 50, 200});

    filter.intensity = 0.5f;
    // Halfway between the picture and the full look: blue (100 + 90) / 2 = 95 and red (200 + 220)
    // / 2 = 210.
    EXPECT_EQ(filter.apply(image, kNoLandmarks, true).at<cv::Vec3b>(0, 0), cv::Vec3b(95, 50, 210));

    // Below the threshold the preset step is left out altogether.
    filter.intensity = 0.005f;
    EXPECT_FALSE(filter.isActive());
    const cv::Mat same = filter.apply(image, kNoLandmarks, true);
    EXPECT_EQ(same.data, image.data);
}

// Strengths from 0.99 up return the filtered picture and those from 0.01 down the base, without
// blending. With a black base the mix is simply the filtered colour times the strength: 200, 100
// and 50 at 0.25 give 50, 25 and 12.5.
TEST(ColorFilter, BlendShortcutsHandBackAnInput)
{
    const cv::Mat base = solid({0, 0, 0});
    const cv::Mat filtered = solid({200, 100, 50});
    EXPECT_EQ(ColorFilter::blendIntensity(base, filtered, 1.0f).data, filtered.data);
    EXPECT_EQ(ColorFilter::blendIntensity(base, filtered, 0.99f).data, filtered.data);
    EXPECT_EQ(ColorFilter::blendIntensity(base, filtered, 0.01f).data, base.data);
    EXPECT_EQ(ColorFilter::blendIntensity(base, filtered, 0.0f).data, base.data);
    const cv::Mat mixed = ColorFilter::blendIntensity(base, filtered, 0.25f);
    EXPECT_EQ(mixed.at<cv::Vec3b>(0, 0), cv::Vec3b(50, 25, 12)); // 12.5 rounds to even
}

TEST(ColorFilter, NothingActiveReturnsTheInput)
{
    ColorFilter filter;
    const cv::Mat image = noise(16, 8);
    EXPECT_FALSE(filter.isActive());
    EXPECT_EQ(filter.apply(image, kNoLandmarks, true).data, image.data);
    // With an effect on, the empty result below cannot come merely from the filter being inactive.
    filter.setWhitening(0.5f);
    EXPECT_TRUE(filter.apply(cv::Mat(), kNoLandmarks, true).empty());
}

// The setters hold strengths within 0 to 1 and leave a value inside that range as it is.
TEST(ColorFilter, StrengthSettersClamp)
{
    ColorFilter filter;
    filter.setSmoothSkin(1.5f);
    filter.setWhitening(-0.5f);
    filter.setBigEye(0.3f);
    EXPECT_EQ(filter.smoothSkin, 1.0f);
    EXPECT_EQ(filter.whitening, 0.0f);
    EXPECT_EQ(filter.bigEye, 0.3f);
}

TEST(ColorFilter, WhiteningLiftsAndSmoothingFlattens)
{
    ColorFilter filter;
    filter.setWhitening(1.0f);
    // × 1.15 + 20; grey has no saturation to lower.
    EXPECT_EQ(filter.apply(solid({100, 100, 100}), kNoLandmarks, true).at<cv::Vec3b>(1, 1), cv::Vec3b(135, 135, 135));

    ColorFilter smoother;
    smoother.setSmoothSkin(1.0f);
    // Noise around 128 with a standard deviation of about 20. Full smoothing has to bring that
    // below a quarter while the mean stays within two levels, so a step that only darkened or
    // brightened the picture would fail.
    cv::Mat grain(64, 64, CV_8UC3);
    cv::RNG(5).fill(grain, cv::RNG::NORMAL, 128, 20);
    cv::Scalar meanBefore, sdBefore, meanAfter, sdAfter;
    cv::meanStdDev(grain, meanBefore, sdBefore);
    cv::meanStdDev(smoother.apply(grain, kNoLandmarks, true), meanAfter, sdAfter);
    EXPECT_LT(sdAfter[1], sdBefore[1] * 0.25);
    EXPECT_NEAR(meanAfter[1], meanBefore[1], 2.0);
}

// The points cycle through the four corners of a square: i % 2 picks the column and (i / 2) % 2
// the row. From four points on, the bounding box no longer depends on the count, so 19 and 20
// points differ in their number alone.
QList<beauty::FaceLandmark> cornerPoints(int count, int x0, int y0, int spread)
{
    QList<beauty::FaceLandmark> points;
    for (int i = 0; i < count; ++i) {
        beauty::FaceLandmark p;
        p.px = x0 + spread * (i % 2);
        p.py = y0 + spread * ((i / 2) % 2);
        points << p;
    }
    return points;
}

// A face given by its number of points and the side of their square, and whether smoothing must
// take place on it.
struct RegionCase {
    const char *name;
    int points;
    int spread; // the face box is spread + 2 × 16 pixels wide
    bool smoothed;
};

void PrintTo(const RegionCase &c, std::ostream *os)
{
    *os << c.name;
}

class FaceRegionSmoothing : public ::testing::TestWithParam<RegionCase> {};

TEST_P(FaceRegionSmoothing, WorksOnlyOnAUsableFace)
{
    const RegionCase c = GetParam();
    ColorFilter filter;
    filter.setSmoothSkin(0.8f);
    // Noise, so that smoothing has something to change at the face's centre.
    const cv::Mat image = noise(200, 200);
    const cv::Mat before = image.clone();
    const QList<beauty::FaceLandmark> face = cornerPoints(c.points, 60, 60, c.spread);
    const cv::Mat out = filter.apply(image, face, false);

    EXPECT_EQ(maxDifference(image, before), 0.0) << "the caller's picture was written";
    // The face box is widened by a sixth of its width, but by at least 16 pixels. A spread of 100
    // gives 100 / 6 = 16 in integer division, and the region starts at 44 and is 132 wide; a
    // spread of 8 also gets 16 and is 40 wide.
    const int margin = std::max(c.spread / 6, 16);
    const cv::Rect region(60 - margin, 60 - margin, c.spread + 2 * margin, c.spread + 2 * margin);
    cv::Mat outside = cv::Mat::ones(image.size(), CV_8UC1);
    outside(region).setTo(0);
    cv::Mat diff;
    cv::absdiff(out, image, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(diff & outside), 0) << "pixels outside the face box changed";
    const cv::Point centre(60 + c.spread / 2, 60 + c.spread / 2);
    // Checks both directions: a usable face must change at its centre, a refused one must keep
    // that pixel.
    EXPECT_EQ(diff.at<uchar>(centre) != 0, c.smoothed);
}

// The limits are met from both sides. 20 points are enough and 19 are not; a box of 8 + 32 = 40
// pixels is wide enough and one of 7 + 32 = 39 is not.
INSTANTIATE_TEST_SUITE_P(ColorFilter, FaceRegionSmoothing,
                         ::testing::Values(RegionCase{"Face", 20, 100, true},
                                           RegionCase{"TooFewPoints", 19, 100, false},
                                           RegionCase{"BoxJustWideEnough", 20, 8, true},
                                           RegionCase{"BoxTooNarrow", 20, 7, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// 468 points, all on the nose except the four that place each eye.
QList<beauty::FaceLandmark> faceWithEyes(cv::Point left, cv::Point right)
{
    QList<beauty::FaceLandmark> points(468);
    for (auto &p : points) {
        p.px = (left.x + right.x) / 2;
        p.py = left.y + 40;
    }
    const auto place = [&](std::initializer_list<int> ids, cv::Point c) {
        // One offset for each id in the list, in order: above, below and the two sides. They add
        // up to zero, so the mean of the four points is exactly the centre asked for.
        const cv::Point offsets[] = {{0, -5}, {0, 5}, {8, 0}, {-8, 0}};
        int i = 0;
        for (int id : ids) {
            points[id].px = c.x + offsets[i].x;
            points[id].py = c.y + offsets[i].y;
            ++i;
        }
    };
    place({159, 145, 133, 33}, left);
    place({386, 374, 362, 263}, right);
    return points;
}

// The comparison gives a mask of 255 where the grey value is under 128, and the count is taken
// over that mask.
int darkPixels(const cv::Mat &image, const cv::Rect &area)
{
    cv::Mat grey;
    cv::cvtColor(image(area), grey, cv::COLOR_BGR2GRAY);
    return cv::countNonZero(grey < 128);
}

struct EyeCase {
    const char *name;
    cv::Size frame;
    int scale; // of the eye layout, so that the working copy sees the same face
};

void PrintTo(const EyeCase &c, std::ostream *os)
{
    *os << c.name;
}

class BigEye : public ::testing::TestWithParam<EyeCase> {};

TEST_P(BigEye, EnlargesAroundEachEyeOnly)
{
    const EyeCase c = GetParam();
    const cv::Point left(130 * c.scale, 100 * c.scale), right(210 * c.scale, 100 * c.scale);
    cv::Mat image(c.frame, CV_8UC3, cv::Scalar(230, 230, 230));
    cv::circle(image, left, 6 * c.scale, cv::Scalar(20, 20, 20), cv::FILLED);
    cv::circle(image, right, 6 * c.scale, cv::Scalar(20, 20, 20), cv::FILLED);
    // A third disc far from both eyes. It puts an edge into the area compared below, where a stray
    // warp would show; on a plain background it would not.
    cv::circle(image, cv::Point(40, 200 * c.scale), 6, cv::Scalar(20, 20, 20), cv::FILLED);

    ColorFilter filter;
    filter.setBigEye(1.0f);
    const cv::Mat out = filter.apply(image, faceWithEyes(left, right), true);

    const int r = 36 * c.scale; // 0.45 × the eye distance
    for (const cv::Point &eye : {left, right}) {
        // The boxes reach 36 pixels from each centre and the eyes are 80 apart, so each holds its
        // own pupil only. Growing from radius 6 to 11.7 multiplies the dark area by about 3.8, and
        // the check asks for more than 3.
        const cv::Rect area(eye.x - r, eye.y - r, 2 * r, 2 * r);
        // The dark pupil of radius 6 grows to about radius 11.7 at full strength.
        EXPECT_GT(darkPixels(out, area), 3 * darkPixels(image, area));
    }
    // The difference must be exactly 0 in the large frame too, so pixels away from the eyes may
    // not pass through the reduced copy and back.
    const cv::Rect far(0, 180 * c.scale, 80, 40);
    EXPECT_EQ(maxDifference(out(far), image(far)), 0.0);
}

// At scale 2 the eyes sit at (260, 200) and (420, 200); halving the 1280-pixel width brings them
// to (130, 100) and (210, 100), the layout of the small frame.
INSTANTIATE_TEST_SUITE_P(ColorFilter, BigEye,
                         ::testing::Values(EyeCase{"Small", {320, 240}, 1},
                                           // Above 640 pixels the warp runs on a reduced copy.
                                           EyeCase{"Large", {1280, 720}, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ColorFilter, BigEyeNeedsTwoSeparateEyesAndAWholeFace)
{
    cv::Mat image = noise(320, 240);
    ColorFilter filter;
    filter.setBigEye(1.0f);
    // Centres 9 pixels apart.
    const cv::Mat close = filter.apply(image, faceWithEyes({150, 100}, {159, 100}), true);
    EXPECT_EQ(maxDifference(close, image), 0.0);
    QList<beauty::FaceLandmark> partial = faceWithEyes({130, 100}, {210, 100});
    // This leaves 467 points. The highest eye index used is 386, so both eyes are still present
    // and the incomplete count alone must stop the warp.
    partial.removeLast();
    EXPECT_EQ(maxDifference(filter.apply(image, partial, true), image), 0.0);
}

TEST(ColorFilter, FirstThreeCallsAreLogged)
{
    test::MessageCapture capture;
    ColorFilter filter;
    for (int i = 0; i < 4; ++i)
        filter.apply(cv::Mat(), kNoLandmarks, i % 2 == 0);
    // The pictures were empty, so the log line has to be written before apply() gives up on an
    // empty input.
    const QStringList lines = capture.texts(QtDebugMsg);
    // Four calls, three lines. The index below needs at least one of them, hence ASSERT.
    ASSERT_EQ(lines.size(), 3);
    // The values are those of an untouched filter; the last one is the flag of the first call,
    // where i = 0 gives true.
    EXPECT_EQ(lines[0], QStringLiteral("[apply] preset= 0 intensity= 0.7 lutLoaded= false lutIntensity= 1 "
                                       "smoothSkin= 0 whitening= 0 bigEye= 0 fullFrameSmoothSkin= true"));
}

} // namespace
