/*
 * Checks the two stages of the chroma key on small synthetic pictures. computeMask() turns a
 * colour picture into a float mask, 0 for keyed and 1 for kept pixels, and composite() uses such a
 * mask to take the key colour's tint out of half-transparent pixels. Pixels are in OpenCV's BGR
 * order and hues on its 8-bit scale, degrees halved, so 0 to 179. Where composite() has nothing to
 * do it returns the input's own pixels, which the tests prove by comparing data pointers.
 */
#include "portraitprocessor/ChromaKey.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

// Converts a single pixel with OpenCV's 8-bit HSV conversion, so the result carries the same
// rounding as that conversion has on whole pictures.
int hueOf(const cv::Vec3b &bgr)
{
    cv::Mat hsv;
    cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2])), hsv, cv::COLOR_BGR2HSV);
    return hsv.at<cv::Vec3b>(0, 0)[0];
}

// A fully saturated, fully bright pixel whose 8-bit hue is exactly `hue` (searched, because the
// conversion rounds and not every hue survives a round trip).
cv::Vec3b pixelWithHue(int hue)
{
    // One channel stays at 255, one at 0 and the third sweeps, which walks the six edges of the
    // colour wheel. Saturation and value are then both 255, so hue alone decides whether the pixel
    // is keyed.
    for (int mid = 0; mid < 256; ++mid) {
        const cv::Vec3b candidates[] = {
            {0, uchar(mid), 255}, {0, 255, uchar(mid)}, {uchar(mid), 255, 0},
            {255, uchar(mid), 0}, {255, 0, uchar(mid)}, {uchar(mid), 0, 255},
        };
        for (const cv::Vec3b &c : candidates) {
            if (hueOf(c) == hue)
                return c;
        }
    }
    // ADD_FAILURE does not stop the test. The black pixel returned below then goes through the
    // caller's own check as well.
    ADD_FAILURE() << "no pixel with hue " << hue;
    return {};
}

// Mask value of each pixel, keyed alone (no feathering, so neighbours do not mix).
std::vector<float> maskOf(ChromaKey &key, const std::vector<cv::Vec3b> &pixels)
{
    cv::Mat row(1, int(pixels.size()), CV_8UC3);
    for (int i = 0; i < row.cols; ++i)
        row.at<cv::Vec3b>(0, i) = pixels[size_t(i)];
    // This overwrites the radius in the caller's key and stays in force after the call.
    key.setFeatherRadius(0);
    const cv::Mat mask = key.computeMask(row);
    EXPECT_EQ(mask.type(), CV_32FC1);
    // The picture is one row high, so row 0 holds the whole mask, in the order of `pixels`.
    return std::vector<float>(mask.ptr<float>(0), mask.ptr<float>(0) + mask.cols);
}

// One preset with a tolerance, and the hues that must fall inside and outside the resulting range.
struct HueCase {
    const char *name;
    int preset;
    int tolerance;
    std::vector<int> keyed;
    std::vector<int> kept;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages;
// without it the struct would be dumped as raw bytes.
void PrintTo(const HueCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChromaKeyHueRange : public ::testing::TestWithParam<HueCase> {};

TEST_P(ChromaKeyHueRange, KeysExactlyTheRangeIncludingWrapAround)
{
    const HueCase c = GetParam();
    ChromaKey key;
    key.setPresetColor(c.preset);
    key.hueTolerance = c.tolerance;
    for (int hue : c.keyed)
        EXPECT_EQ(maskOf(key, {pixelWithHue(hue)})[0], 0.0f) << "hue " << hue << " should be keyed";
    // Most of these hues lie one step outside the range, so together with the keyed ends they pin
    // both bounds as inclusive: with Green ± 40, 20 and 100 are keyed while 19 and 101 are kept.
    for (int hue : c.kept)
        EXPECT_EQ(maskOf(key, {pixelWithHue(hue)})[0], 1.0f) << "hue " << hue << " should be kept";
}

// The largest 8-bit hue is 179, so a range that ends at 180 is tested with 179. BlueNarrow is 120
// ± 10, [110, 130]. In WidestKeysAll, 60 ± 90 is [-30, 150], and the part below zero wraps to
// [150, 180], which leaves no hue out.
INSTANTIATE_TEST_SUITE_P(ChromaKey, ChromaKeyHueRange,
                         ::testing::Values(
                             // Green 60 ± 40: [20, 100].
                             HueCase{"Green", ChromaKey::Green, 40, {20, 60, 100}, {19, 101, 0, 150}},
                             // Red 0 ± 40 runs below 0: [0, 40] and [140, 180].
                             HueCase{"RedWrapsBelowZero", ChromaKey::Red, 40, {0, 40, 140, 179}, {41, 139, 90}},
                             // Magenta 150 ± 40 runs above 180: [110, 180] and [0, 10].
                             HueCase{"MagentaWrapsAbove180", ChromaKey::Magenta, 40, {110, 179, 0, 10}, {109, 11, 60}},
                             // Yellow 30 ± 40 runs below 0: [0, 70] and [170, 180].
                             HueCase{"YellowWrapsBelowZero", ChromaKey::Yellow, 40, {0, 70, 170, 179}, {71, 169, 120}},
                             HueCase{"BlueNarrow", ChromaKey::Blue, 10, {110, 130}, {109, 131}},
                             // The widest tolerance keys every hue.
                             HueCase{"WidestKeysAll", ChromaKey::Green, 90, {0, 60, 150, 179}, {}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ChromaKey, DimOrPaleKeyColourIsNotKeyed)
{
    ChromaKey key;
    // These are pure green hues, so only the saturation and value limits can keep them. Saturation
    // is 255 × (max - min) / max: 255 and 206 give 49, 255 and 205 give 50. Value is the largest
    // channel. Both limits let 50 through and stop 49.
    const std::vector<float> mask = maskOf(key, {
                                                    {206, 255, 206}, // saturation 49
                                                    {205, 255, 205}, // saturation 50
                                                    {0, 49, 0},      // value 49
                                                    {0, 50, 0},      // value 50
                                                });
    EXPECT_EQ(mask, (std::vector<float>{1.0f, 0.0f, 1.0f, 0.0f}));
}

TEST(ChromaKey, PresetsSetKeyHue)
{
    ChromaKey key;
    EXPECT_EQ(key.keyHue, 60);
    const std::pair<int, int> table[] = {{ChromaKey::Blue, 120}, {ChromaKey::Red, 0}, {ChromaKey::Yellow, 30},
                                         {ChromaKey::Magenta, 150}, {ChromaKey::DarkGreen, 60},
                                         {ChromaKey::Green, 60}};
    for (const auto &[preset, hue] : table)
        EXPECT_EQ(key.setPresetColor(preset), hue) << "preset " << preset;

    // An index no button sends is remembered but keeps the colour in use.
    key.setPresetColor(ChromaKey::Red);
    // Red was chosen first because its hue 0 differs from the default 60, so the result shows that
    // the previous hue was kept and not reset.
    EXPECT_EQ(key.setPresetColor(7), 0);
    EXPECT_EQ(key.preset, 7);
    EXPECT_EQ(key.keyColor, QColor(255, 0, 0));
}

TEST(ChromaKey, FeatherRadiusIsClampedAndOdd)
{
    ChromaKey key;
    // Negative radii become 0, even ones go up to the next odd number, and 15 is the ceiling: 14
    // becomes 15, and so does 16. The setter returns the value it stored.
    const std::pair<int, int> table[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 3}, {4, 5}, {14, 15}, {15, 15}, {16, 15}};
    for (const auto &[given, stored] : table) {
        EXPECT_EQ(key.setFeatherRadius(given), stored) << given;
        EXPECT_EQ(key.featherRadius, stored) << given;
    }
}

// Green on the left half, grey on the right: a vertical key edge between columns 19 and 20.
cv::Mat edgeFrame()
{
    // Every row is the same, so the mask varies along x only and row 4 can stand for the picture.
    cv::Mat frame(8, 40, CV_8UC3, cv::Scalar(0, 255, 0));
    frame(cv::Rect(20, 0, 20, 8)).setTo(cv::Scalar(128, 128, 128));
    return frame;
}

TEST(ChromaKey, FeatherSoftensOnlyWithinItsRadius)
{
    ChromaKey key;
    key.setFeatherRadius(-3);
    // The radius -3 was clamped to 0, so the mask steps straight from 0 to 1 at column 20.
    cv::Mat hard = key.computeMask(edgeFrame());
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(hard.at<float>(4, x), x < 20 ? 0.0f : 1.0f) << x;

    key.setFeatherRadius(4); // stored as 5: an 11-pixel kernel
    const cv::Mat soft = key.computeMask(edgeFrame());
    for (int x = 0; x < 40; ++x) {
        const float v = soft.at<float>(4, x);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        // The kernel reaches five pixels to each side. At column 14 (distance 5) it covers 9 to
        // 19, all green, and the mask stays 0; at column 15 (distance 4) it covers 10 to 20 and
        // takes in the first grey pixel. Columns 15 to 24 must therefore be mixed.
        const int distance = x < 20 ? 19 - x : x - 20; // pixels between x and the other side
        if (distance >= 5)
            EXPECT_NEAR(v, x < 20 ? 0.0f : 1.0f, 1e-6f) << x;
        else
            EXPECT_TRUE(v > 1e-4f && v < 1.0f - 1e-4f) << x << " " << v;
    }
    EXPECT_TRUE(key.computeMask(cv::Mat()).empty());
}

// A uniform picture of `pixel` under a uniform mask of `alpha`, with the colour that composite()
// must return at strength `spill`.
struct SpillCase {
    const char *name;
    int preset;
    cv::Vec3b pixel;
    float alpha;
    float spill;
    cv::Vec3b expected;
};

void PrintTo(const SpillCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChromaKeySpill : public ::testing::TestWithParam<SpillCase> {};

TEST_P(ChromaKeySpill, PullsTheSpillChannelTowardsTheOthersInTheEdgeBand)
{
    const SpillCase c = GetParam();
    ChromaKey key;
    key.setPresetColor(c.preset);
    key.spill = c.spill;
    const cv::Mat picture(2, 6, CV_8UC3, cv::Scalar(c.pixel[0], c.pixel[1], c.pixel[2]));
    const cv::Mat mask(2, 6, CV_32FC1, cv::Scalar(c.alpha));
    const cv::Mat out = key.composite(picture, mask);
    // A changed picture comes back in a buffer of its own.
    EXPECT_NE(out.data, picture.data);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            ASSERT_EQ(out.at<cv::Vec3b>(y, x), c.expected) << x << "," << y;
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), c.pixel); // the input is not touched
}

// The spill channel is pulled towards the mean of the other two, here (40 + 60) / 2 = 50. Yellow
// works on the green channel and Magenta on the blue one. In these rows the weight is twice alpha
// times the spill strength, so alpha 0.5 at full strength reaches 50 and half strength stops at
// 125. Alpha 0.04 and 0.96 lie outside the band.
INSTANTIATE_TEST_SUITE_P(
    ChromaKey, ChromaKeySpill,
    ::testing::Values(SpillCase{"GreenHalf", ChromaKey::Green, {40, 200, 60}, 0.5f, 1.0f, {40, 50, 60}},
                      SpillCase{"GreenBelowBand", ChromaKey::Green, {40, 200, 60}, 0.04f, 1.0f, {40, 200, 60}},
                      SpillCase{"GreenAboveBand", ChromaKey::Green, {40, 200, 60}, 0.96f, 1.0f, {40, 200, 60}},
                      // w = 0.5: halfway between 200 and 50.
                      SpillCase{"GreenQuarter", ChromaKey::Green, {40, 200, 60}, 0.25f, 1.0f, {40, 125, 60}},
                      SpillCase{"HalfSpill", ChromaKey::Green, {40, 200, 60}, 0.5f, 0.5f, {40, 125, 60}},
                      // w = 0.1 × 0.3: 50 × 0.03 + 200 × 0.97 = 195.5, truncated.
                      SpillCase{"BandEdgeTruncates", ChromaKey::DarkGreen, {40, 200, 60}, 0.05f, 0.3f, {40, 195, 60}},
                      SpillCase{"Red", ChromaKey::Red, {60, 40, 200}, 0.5f, 1.0f, {60, 40, 50}},
                      SpillCase{"Yellow", ChromaKey::Yellow, {40, 200, 60}, 0.5f, 1.0f, {40, 50, 60}},
                      SpillCase{"Blue", ChromaKey::Blue, {200, 40, 60}, 0.5f, 1.0f, {50, 40, 60}},
                      SpillCase{"Magenta", ChromaKey::Magenta, {200, 40, 60}, 0.5f, 1.0f, {50, 40, 60}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ChromaKey, NoSpillWorkReturnsThePictureItself)
{
    ChromaKey key;
    const cv::Mat picture(4, 4, CV_8UC3, cv::Scalar(40, 200, 60));
    const cv::Mat mask(4, 4, CV_32FC1, cv::Scalar(0.5));
    key.spill = 0.001f;
    // The mask is in the edge band, so it is the tiny strength alone that turns the step off.
    EXPECT_EQ(key.composite(picture, mask).data, picture.data);
    key.spill = 1.0f;
    EXPECT_EQ(key.composite(picture, cv::Mat()).data, picture.data);
}

TEST(ChromaKey, MaskMadeForAnotherPictureIsNotRead)
{
    // Rows or columns short, or bytes instead of floats: walking the picture would read past the
    // mask's end, so the picture comes back untouched.
    ChromaKey key;
    // At full strength with alpha 0.5 a usable mask would change the picture, so an unchanged
    // pointer can only come from the mask being refused.
    key.spill = 1.0f;
    const cv::Mat picture(4, 6, CV_8UC3, cv::Scalar(40, 200, 60));
    const cv::Mat masks[] = {cv::Mat(3, 6, CV_32FC1, cv::Scalar(0.5)), cv::Mat(4, 5, CV_32FC1, cv::Scalar(0.5)),
                             cv::Mat(4, 6, CV_8UC1, cv::Scalar(128))};
    for (const cv::Mat &mask : masks)
        EXPECT_EQ(key.composite(picture, mask).data, picture.data) << mask.size() << " type " << mask.type();
    // A larger mask covers the picture and is used.
    const cv::Mat larger(5, 7, CV_32FC1, cv::Scalar(0.5));
    // This is the last pixel of the 4 × 6 picture. It comes out right only if each row of the
    // 7-wide mask is found by the mask's own row length.
    EXPECT_EQ(key.composite(picture, larger).at<cv::Vec3b>(3, 5), cv::Vec3b(40, 50, 60));
}

TEST(ChromaKey, MaskSeparatesPersonFromGreenScreen)
{
    // The background is not pure green: its hue is about 58, close to the key hue 60. The
    // rectangle's hue is about 8.
    cv::Mat frame(60, 80, CV_8UC3, cv::Scalar(30, 220, 40));
    cv::rectangle(frame, cv::Rect(30, 20, 20, 30), cv::Scalar(90, 120, 200), cv::FILLED);
    ChromaKey key; // default feather 3
    const cv::Mat mask = key.computeMask(frame);
    // The reads below use frame coordinates, so a mask of another size has to end the test here.
    ASSERT_EQ(mask.size(), frame.size());
    EXPECT_EQ(mask.at<float>(5, 5), 0.0f);
    EXPECT_NEAR(mask.at<float>(35, 40), 1.0f, 1e-6f);
    // at() takes the row first: column 30 is the rectangle's leftmost, where the feather mixes
    // kept and keyed pixels, while column 40 above is at least nine pixels inside.
    const float edge = mask.at<float>(35, 30);
    EXPECT_GT(edge, 0.0f);
    EXPECT_LT(edge, 1.0f);
}

} // namespace
