/*
 * Checks the under-eye effect in two ways: its kernel and band sizes directly through sizesFor,
 * and its result by running process on drawn faces. The runs cover how many landmarks it needs,
 * how much it lifts a flat colour, how it scales landmarks given for a larger frame, and its
 * refusal when the bands meet no usable skin. Tests adjust the context from contextFor before the
 * call, so that one condition at a time decides the outcome.
 */
#include "beauty/UnderEyeEffect.h"
#include "EffectTestSupport.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

using namespace test;

namespace {

std::unique_ptr<beauty::UnderEyeEffect> underEye(float s)
{
    auto e = std::make_unique<beauty::UnderEyeEffect>();
    e->setParams(withStrength(s));
    return e;
}

struct SizeCase {
    float faceWidth;
    beauty::UnderEyeEffect::Sizes expected;
};

class UnderEyeSizes : public testing::TestWithParam<SizeCase> {};

} // namespace

TEST_P(UnderEyeSizes, FollowTheFaceWidth)
{
    const auto got = beauty::UnderEyeEffect::sizesFor(GetParam().faceWidth);
    const auto &want = GetParam().expected;
    EXPECT_EQ(got.bandHeight, want.bandHeight);
    EXPECT_EQ(got.sideMargin, want.sideMargin);
    EXPECT_EQ(got.featherKernel, want.featherKernel);
    EXPECT_EQ(got.smoothKernel, want.smoothKernel);
    EXPECT_EQ(got.smoothSigma, want.smoothSigma);
}

// The inner braces fill Sizes in the order its fields are declared, so reordering them there
// shifts these numbers. Small faces do not simply scale down: a width of 300 gives a band height
// of 30, but 80 gives 10 and not 8.
INSTANTIATE_TEST_SUITE_P(Faces, UnderEyeSizes,
                         testing::Values(SizeCase{300, {30, 12, 31, 41, 10}}, SizeCase{80, {10, 6, 11, 33, 8}}));

TEST(UnderEyeEffect, NeedsTheFaceEdgeLandmarks)
{
    const SyntheticFace face = makeSyntheticFace();
    auto effect = underEye(1.0f);
    beauty::EffectContext ctx = contextFor(face);
    cv::Mat out;
    // Keeps indexes 0 to 453, so point 454 at the face's edge is just missing. One more landmark,
    // further down, is enough for the effect to run.
    ctx.landmarks = face.landmarks.mid(0, 454);
    MessageCapture capture;
    EXPECT_FALSE(effect->process(ctx, face.image, out));
    EXPECT_TRUE(capture.contains("[UnderEyeEffect] skip reason=lmTooFew strength=1 parseValid=1 lm=454"))
        << capture.texts().join('\n').toStdString();
    ctx.landmarks = face.landmarks.mid(0, 455);
    EXPECT_TRUE(effect->process(ctx, face.image, out));
}

TEST(UnderEyeEffect, LiftsAUniformBandByFifteen)
{
    SyntheticFaceOptions options;
    options.noiseSigma = 0;
    options.spots = false;
    SyntheticFace face = makeSyntheticFace(options);
    const cv::Scalar colour(120, 130, 150);
    face.image.setTo(colour);
    beauty::EffectContext ctx = contextFor(face);
    // Skin everywhere keeps the edge of a skin mask from weakening the lift at the measured point.
    ctx.parse.masks[beauty::ParseSkin] = cv::Mat(face.image.size(), CV_8UC1, cv::Scalar(255));
    auto effect = underEye(1.0f);
    cv::Mat out;
    ASSERT_TRUE(effect->process(ctx, face.image, out));
    // Middle of the first band: below lower-lid point 145, half a band height down.
    const int K = beauty::UnderEyeEffect::sizesFor(float(face.landmarks[454].px - face.landmarks[234].px)).bandHeight;
    // For a face 300 pixels wide K is 30, so the sample lies 15 rows below the lid point. There
    // 120, 130, 150 should become about 135, 145, 165.
    const cv::Point p(face.landmarks[145].px, face.landmarks[145].py + K / 2);
    const cv::Vec3b v = out.at<cv::Vec3b>(p);
    // Lightness equals the face's mean: 0.85 of (smooth copy - pixel + 18) = 15.3.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(int(v[c]) - int(colour[c]), 15, 1) << "channel " << c;
}

TEST(UnderEyeEffect, LandmarksOfALargerFrameAreScaledDown)
{
    SyntheticFaceOptions options;
    options.noiseSigma = 0;
    options.spots = false;
    const SyntheticFace full = makeSyntheticFace(options);
    options.frameSize = {640, 360};
    options.centre = {320, 180};
    options.faceWidth = 150;
    const SyntheticFace half = makeSyntheticFace(options);

    // The half-size picture with the full-size landmarks.
    beauty::EffectContext ctx = contextFor(half);
    // frameSize names the frame the landmarks were measured in, not the size of the picture passed
    // to process. At half size, a landmark at (600, 400) belongs at (300, 200); used unscaled, it
    // would put the bands far from the eyes.
    ctx.landmarks = full.landmarks;
    ctx.frameSize = full.image.size();
    auto effect = underEye(1.0f);
    cv::Mat out;
    ASSERT_TRUE(effect->process(ctx, half.image, out));
    cv::Mat diff;
    cv::absdiff(half.image, out, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    // The box spans the changed pixels of both eyes together, as does the box of the drawn bands,
    // so their centres and widths can be compared.
    const cv::Rect changed = cv::boundingRect(diff);
    ASSERT_FALSE(changed.empty());
    // All of it lies at the half-size eyes, around the drawn dark bands.
    const cv::Rect bands = cv::boundingRect(half.underEyeBands);
    EXPECT_FALSE((changed & bands).empty());
    EXPECT_LT(std::abs((changed.x + changed.width / 2) - (bands.x + bands.width / 2)), 4);
    EXPECT_LT(changed.width, bands.width + 30);
    // The lowest change must stay above landmark 1, so nothing may spill further down the face.
    EXPECT_LT(changed.br().y, half.landmarks[1].py);
}

TEST(UnderEyeEffect, BandsOffTheSkinChangeNothing)
{
    const SyntheticFace face = makeSyntheticFace();
    beauty::EffectContext ctx = contextFor(face);
    // Skin only on the forehead: the bands find fewer than 64 skin pixels.
    cv::Mat skin = cv::Mat::zeros(face.image.size(), CV_8UC1);
    skin(face.foreheadPatch).setTo(255);
    ctx.parse.masks[beauty::ParseSkin] = skin;
    auto effect = underEye(1.0f);
    cv::Mat out;
    EXPECT_FALSE(effect->process(ctx, face.image, out));
    // A skin mask of another size counts as missing.
    ctx.parse.masks[beauty::ParseSkin] = cv::Mat(360, 640, CV_8UC1, cv::Scalar(255));
    // The capture starts after the first refusal, so the noSkin message it finds belongs to the
    // mask of the wrong size.
    MessageCapture capture;
    EXPECT_FALSE(effect->process(ctx, face.image, out));
    EXPECT_TRUE(capture.contains("skip reason=noSkin"));
}
