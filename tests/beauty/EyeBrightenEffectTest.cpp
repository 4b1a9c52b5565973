/*
 * Checks eye brightening both by the message the effect logs and by the pixels it writes. The
 * parameterised cases each alter a working context and expect the log line to name the outline
 * source used, or the reason for skipping. Two further tests use plain pictures, where a gain in
 * value or a drawn catch light can be read from single pixels. The last one pins the sizes derived
 * from the eye height.
 */
#include "beauty/EyeBrightenEffect.h"
#include "EffectTestSupport.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>
#include <functional>

using namespace test;

namespace {

std::unique_ptr<beauty::EyeBrightenEffect> eyes(float s)
{
    auto e = std::make_unique<beauty::EyeBrightenEffect>();
    e->setParams(withStrength(s));
    return e;
}

struct ModeCase {
    const char *label;
    // Alters the context in place. Masks are replaced whole rather than written into, because
    // their pixels are shared with the face.
    std::function<void(beauty::EffectContext &, const SyntheticFace &)> setup;
    const char *expected; // text the tick or skip line carries
    bool result;
};

class EyeBrightenModes : public testing::TestWithParam<ModeCase> {};

} // namespace

TEST_P(EyeBrightenModes, PicksTheOutlineSource)
{
    SyntheticFaceOptions options;
    options.faceWidth = 400;
    const SyntheticFace face = makeSyntheticFace(options);
    beauty::EffectContext ctx = contextFor(face);
    GetParam().setup(ctx, face);
    // This strength reappears as strength=0.8 in the expected texts, so the two must change
    // together.
    auto effect = eyes(0.8f);
    // Must exist before process runs, since the chosen source shows only in the line logged there.
    MessageCapture capture;
    cv::Mat out;
    EXPECT_EQ(effect->process(ctx, face.image, out), GetParam().result);
    EXPECT_TRUE(capture.contains(GetParam().expected)) << capture.texts().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EyeBrightenModes,
    testing::Values(
        ModeCase{"fullMesh", [](auto &, auto &) {}, "[EyeBrightenEffect] tick mode=mediapipeRing", true},
        ModeCase{"meshOneShort", [](beauty::EffectContext &c, auto &) { c.landmarks.removeLast(); },
                 "[EyeBrightenEffect] tick mode=faceParse strength=0.8 lmRing_px=0", true},
        ModeCase{"meshWithoutFrameSize", [](beauty::EffectContext &c, auto &) { c.frameSize = cv::Size(); },
                 "mode=faceParse", true},
        ModeCase{"nothing",
                 [](beauty::EffectContext &c, auto &) {
                     c.landmarks.clear();
                     // The masks themselves stay filled; clearing the flag is enough to rule them
                     // out as a source.
                     c.parse.valid = false;
                 },
                 "[EyeBrightenEffect] skip reason=noLmNoEyeMask strength=0.8 parseValid=0 landmarks=0 extra=-1", false},
        ModeCase{"wrongSizeMasksOnly",
                 [](beauty::EffectContext &c, auto &) {
                     // The masks are still flagged valid, so this is not the missing-source case
                     // above. At 10 by 10 they do not match the frame and count as no eye area,
                     // which gives a different reason and extra=0 instead of -1.
                     c.landmarks.clear();
                     c.parse.masks[beauty::ParseLeftEye] = cv::Mat(10, 10, CV_8UC1, cv::Scalar(255));
                     c.parse.masks[beauty::ParseRightEye] = cv::Mat(10, 10, CV_8UC1, cv::Scalar(255));
                 },
                 "skip reason=eyeTooSmall strength=0.8 parseValid=1 landmarks=0 extra=0", false}),
    [](const testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.label); });

TEST(EyeBrighten, EyeWhitesGainFiftyInValue)
{
    // One large parser eye on a uniform eye-white picture: hard-edged mask, no catch light.
    const cv::Size size(400, 300);
    // A value of 180 leaves room for the whole gain: 180 + 50 = 230 stays below the ceiling of
    // 255.
    cv::Mat hsv(size, CV_8UC3, cv::Scalar(20, 30, 180)), in;
    cv::cvtColor(hsv, in, cv::COLOR_HSV2BGR);
    beauty::EffectContext ctx;
    ctx.frameSize = size;
    ctx.parse.valid = true;
    cv::Mat eye = cv::Mat::zeros(size, CV_8UC1);
    cv::ellipse(eye, cv::Point(200, 150), cv::Size(100, 50), 0, 0, 360, cv::Scalar(255), -1);
    ctx.parse.masks[beauty::ParseLeftEye] = eye;
    auto effect = eyes(1.0f);
    cv::Mat out;
    ASSERT_TRUE(effect->process(ctx, in, out));
    cv::Mat outHsv, inHsv;
    cv::cvtColor(out, outHsv, cv::COLOR_BGR2HSV);
    // The input is converted back as well, because the trip through 8-bit BGR may already have
    // rounded its value and saturation.
    cv::cvtColor(in, inHsv, cv::COLOR_BGR2HSV);
    EXPECT_NEAR(outHsv.at<cv::Vec3b>(150, 200)[2], inHsv.at<cv::Vec3b>(150, 200)[2] + 50, 1);
    EXPECT_NEAR(outHsv.at<cv::Vec3b>(150, 200)[1], inHsv.at<cv::Vec3b>(150, 200)[1], 2);
    // Outside the eye nothing moves, not even by the colour round trip.
    cv::Mat outside;
    cv::bitwise_not(eye, outside);
    // Takes 4 pixels off around the eye, so that softening right at the mask's edge is not counted
    // as a change outside.
    cv::erode(outside, outside, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    cv::Mat diff;
    cv::absdiff(in, out, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    diff.setTo(0, ~outside);
    EXPECT_EQ(cv::countNonZero(diff), 0);
}

TEST(EyeBrighten, CatchLightLeftOutWhereTheCropCutsIt)
{
    // Eyes on a plain white picture so the light spot shows; the face sits so high and tilted
    // that the first eye's light would be cut by the frame's top edge.
    SyntheticFaceOptions options;
    options.rollDeg = 12.0f;
    options.centre = {640.0f, 46.0f};
    options.noiseSigma = 0;
    SyntheticFace face = makeSyntheticFace(options);
    face.image.setTo(cv::Scalar(200, 200, 200));
    auto effect = eyes(1.0f);
    cv::Mat out;
    ASSERT_TRUE(effect->process(contextFor(face), face.image, out));
    auto lightAt = [&](int a, int b, int c, int d) {
        const auto &L = face.landmarks;
        const int x = (L[a].px + L[b].px + L[c].px + L[d].px) / 4;
        const int y = (L[a].py + L[b].py + L[c].py + L[d].py) / 4;
        // An average above the frame reads row 0 instead; x is not clamped and has to lie inside
        // the picture.
        const cv::Vec3b v = out.at<cv::Vec3b>(std::max(0, y), x);
        // The light's colour is slightly warm: blue above red only where it was drawn.
        return int(v[0]) - int(v[2]);
    };
    // Guards the setup: with the upper lid further down the light might fit into the frame, and
    // the zero expected next would no longer test the cut.
    ASSERT_LT(face.landmarks[159].py, 6);
    EXPECT_EQ(lightAt(133, 33, 159, 145), 0);
    EXPECT_GE(lightAt(362, 263, 386, 374), 1);
}

TEST(EyeBrighten, SizesFollowTheEyeHeight)
{
    // At both heights the margin equals the height and the blur kernel is odd, but the kernel does
    // not double with the eye: it goes from 25 to 41.
    const auto h40 = beauty::EyeBrightenEffect::sizesFor(40);
    EXPECT_EQ(h40.blurKernel, 25);
    EXPECT_EQ(h40.margin, 40);
    EXPECT_EQ(h40.erosion, 5);
    const auto h80 = beauty::EyeBrightenEffect::sizesFor(80);
    EXPECT_EQ(h80.blurKernel, 41);
    EXPECT_EQ(h80.margin, 80);
    EXPECT_EQ(h80.erosion, 11);
}
