/*
 * Runs the smoothing effect on drawn faces and flat pictures and judges it by the pixels that come
 * out. Each test builds an image and an EffectContext that carries the parse masks, the frame size
 * or the tier, passes both to process and compares the output with the input. The SmoothTiers
 * tests repeat their checks for tiers 0, 1 and 2. The others pin which region is filtered when the
 * skin mask is missing, mis-sized or zero, which calls are refused, and that dark detail fades
 * more than bright detail.
 */
#include "beauty/SmoothEffect.h"
#include "EffectTestSupport.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

using namespace test;

namespace {

// The standalone flag matters as much as the strength: without it process returns false even at
// strength 1, as RefusesWhatItCannotOrShouldNotDo shows.
std::unique_ptr<beauty::SmoothEffect> standaloneSmooth(float s)
{
    auto e = std::make_unique<beauty::SmoothEffect>();
    e->setStandalone(true);
    e->setParams(withStrength(s));
    return e;
}

class SmoothTiers : public testing::TestWithParam<int> {};

} // namespace

TEST_P(SmoothTiers, LowersSkinNoiseAndTouchesNothingOutsideItsRegion)
{
    const SyntheticFace face = makeSyntheticFace();
    // Copying a cv::Mat shares its pixels, so a plain copy would change along with the masks if
    // the effect wrote into them, and the comparison at the end would prove nothing.
    const beauty::FaceParseMasks before = deepCopy(face.parse);
    auto effect = standaloneSmooth(1.0f);
    const beauty::EffectContext ctx = contextFor(face, GetParam());
    cv::Mat out;
    ASSERT_TRUE(effect->process(ctx, face.image, out));

    const double noiseBefore = lumaStdDev(face.image, face.foreheadPatch);
    const double noiseAfter = lumaStdDev(out, face.foreheadPatch);
    // Guards the ratio that follows: the patch must be noisy to begin with. A deviation of 5
    // before, for example, has to come out at 3 or less.
    ASSERT_GT(noiseBefore, 3.0);
    EXPECT_LE(noiseAfter, 0.6 * noiseBefore) << "before " << noiseBefore << " after " << noiseAfter;

    // The allowance grows with the tier's radius but never drops below 60 pixels: a radius of 10
    // gives 60, a radius of 20 gives 80.
    const int margin = std::max(60, 4 * beauty::SmoothEffect::tierSettings(GetParam()).radius);
    cv::Rect box = cv::boundingRect(face.parse.masks[beauty::ParseSkin]);
    // The widened box can start at negative coordinates or run past the picture, so it is cut to
    // the frame.
    box = cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin) &
          cv::Rect(cv::Point(), face.image.size());
    EXPECT_EQ(changedOutside(face.image, out, box), 0);
    // An effect that returned its input unchanged would pass the check outside the box; this one
    // catches it.
    EXPECT_GT(changedPixels(face.image, out), 1000);
    EXPECT_TRUE(sameMasks(before, face.parse));
}

// The filter needs a margin around the skin, but only pixels the feathered mask reaches may
// change: converting the margin to YCrCb and back alone would move its colours by a level here
// and there, a faint box around the face.
TEST_P(SmoothTiers, PixelsTheMaskDoesNotReachKeepTheirColours)
{
    const SyntheticFace face = makeSyntheticFace();
    auto effect = standaloneSmooth(0.6f);
    cv::Mat out;
    ASSERT_TRUE(effect->process(contextFor(face, GetParam()), face.image, out));
    // A centred odd kernel reaches half its size to each side, rounded down: 21 would reach 10
    // pixels. This bound is tighter than the filter margin allowed in the test above.
    const int reach = beauty::SmoothEffect::featherKernel(face.image.rows) / 2;
    const cv::Rect skin = cv::boundingRect(face.parse.masks[beauty::ParseSkin]);
    const cv::Rect reached = cv::Rect(skin.x - reach, skin.y - reach, skin.width + 2 * reach, skin.height + 2 * reach) &
                             cv::Rect(cv::Point(), face.image.size());
    EXPECT_GT(changedPixels(face.image, out), 0);
    EXPECT_EQ(changedOutside(face.image, out, reached), 0);
}

INSTANTIATE_TEST_SUITE_P(Tiers, SmoothTiers, testing::Values(0, 1, 2));

TEST(SmoothEffect, WithoutAUsableMaskTheWholeFrameIsTheRegion)
{
    SyntheticFaceOptions options;
    options.frameSize = {320, 240};
    options.centre = {160, 120};
    options.faceWidth = 100;
    const SyntheticFace face = makeSyntheticFace(options);
    auto effect = standaloneSmooth(0.8f);
    MessageCapture capture;

    beauty::EffectContext invalid = contextFor(face);
    invalid.parse.valid = false;
    beauty::EffectContext wrongSize = contextFor(face);
    // Rows come first, so this is 160 wide and 120 high. It is 255 throughout, so only its size
    // can disqualify it.
    wrongSize.parse.masks[beauty::ParseSkin] = cv::Mat(120, 160, CV_8UC1, cv::Scalar(255));
    cv::Mat withoutParse, withWrongMask;
    ASSERT_TRUE(effect->process(invalid, face.image, withoutParse));
    EXPECT_TRUE(capture.contains(" roi=320x240 ")) << capture.texts().join('\n').toStdString();
    EXPECT_LT(lumaStdDev(withoutParse, face.foreheadPatch), lumaStdDev(face.image, face.foreheadPatch));
    // A half-size mask is no mask: the same whole-frame result, not a blend through the wrong pixels.
    ASSERT_TRUE(effect->process(wrongSize, face.image, withWrongMask));
    // Both runs use one effect object, so equality also requires that the first call leaves
    // nothing behind that alters the second.
    EXPECT_EQ(changedPixels(withoutParse, withWrongMask), 0);
}

TEST(SmoothEffect, AnAllZeroMaskBlendsNothingIn)
{
    const SyntheticFace face = makeSyntheticFace();
    auto effect = standaloneSmooth(1.0f);
    beauty::EffectContext ctx = contextFor(face);
    // A zero mask of the frame's size is a usable mask that selects no pixel, unlike the invalid
    // or mis-sized ones above, which make the whole frame the region.
    ctx.parse.masks[beauty::ParseSkin] = cv::Mat::zeros(face.image.size(), CV_8UC1);
    cv::Mat out;
    ASSERT_TRUE(effect->process(ctx, face.image, out));
    // Only the rounding of the colour-space round trip is left.
    EXPECT_LE(cv::norm(out, face.image, cv::NORM_INF), 3.0);
}

TEST(SmoothEffect, RefusesWhatItCannotOrShouldNotDo)
{
    const SyntheticFace face = makeSyntheticFace();
    const beauty::EffectContext ctx = contextFor(face);
    cv::Mat out;
    beauty::SmoothEffect notStandalone;
    notStandalone.setParams(withStrength(1.0f));
    EXPECT_FALSE(notStandalone.process(ctx, face.image, out));
    auto weak = standaloneSmooth(0.0005f);
    EXPECT_FALSE(weak->isActive());
    EXPECT_FALSE(weak->process(ctx, face.image, out));
    // Strength and flag are both right here, so the refusals can only come from the input: first
    // an empty picture, then one with four channels.
    auto ok = standaloneSmooth(1.0f);
    EXPECT_FALSE(ok->process(ctx, cv::Mat(), out));
    EXPECT_FALSE(ok->process(ctx, cv::Mat(10, 10, CV_8UC4), out));
}

TEST(SmoothEffect, DarkDetailGoesBrightDetailStays)
{
    // Plain skin with one dark and one bright dot: pores and spots should vanish, highlights and
    // edges should survive.
    cv::Mat in(200, 300, CV_8UC3, cv::Scalar(140, 160, 205));
    // Both dots differ from the skin by 45 in every channel, one down and one up, so they start
    // with equal grey contrast. The limits below mean that less than 27 of it may remain for the
    // dark dot, while more than 36 must remain for the bright one.
    cv::circle(in, {90, 100}, 4, cv::Scalar(95, 115, 160), -1);
    cv::circle(in, {210, 100}, 4, cv::Scalar(185, 205, 250), -1);
    beauty::EffectContext ctx;
    ctx.frameSize = in.size();
    auto contrast = [](const cv::Mat &img, cv::Point c) {
        cv::Mat grey;
        cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
        // The reference pixel lies 30 columns to the right, well clear of a dot of radius 4 and of
        // the other dot 120 columns away, so it shows plain skin.
        return std::abs(double(grey.at<uchar>(c)) - double(grey.at<uchar>(c.y, c.x + 30)));
    };
    for (int tier : {0, 1, 2}) {
        ctx.tier = tier;
        auto effect = standaloneSmooth(1.0f);
        cv::Mat out;
        ASSERT_TRUE(effect->process(ctx, in, out));
        const double dark = contrast(out, {90, 100}) / contrast(in, {90, 100});
        const double bright = contrast(out, {210, 100}) / contrast(in, {210, 100});
        EXPECT_LT(dark, 0.6) << "tier " << tier;
        EXPECT_GT(bright, 0.8) << "tier " << tier;
    }
}
