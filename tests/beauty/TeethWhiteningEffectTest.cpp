/*
 * Runs the teeth whitening effect on drawn mouths and checks the colours it gives, the pixels it
 * leaves alone and where it finds the mouth: in the landmarks or, failing them, in the parser's
 * mouth mask. An effect object keeps a mask and a count of lost frames between calls, so the order
 * of calls on one object matters. Tests of that memory feed several frames to one object and
 * compare the result with that of a new object that has seen only the last frame.
 */
#include "beauty/TeethWhiteningEffect.h"
#include "EffectTestSupport.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

using namespace test;

namespace {

std::unique_ptr<beauty::TeethWhiteningEffect> teeth(float s)
{
    auto e = std::make_unique<beauty::TeethWhiteningEffect>();
    e->setParams(withStrength(s));
    return e;
}

// Converts one colour through a single-pixel picture. OpenCV's 8-bit hue counts in steps of two
// degrees, so h runs from 0 to 179 while s and v run to 255.
cv::Vec3b bgrOfHsv(int h, int s, int v)
{
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(h, s, v)), bgr;
    cv::cvtColor(px, bgr, cv::COLOR_HSV2BGR);
    return bgr.at<cv::Vec3b>(0, 0);
}

cv::Vec3b hsvOf(const cv::Vec3b &bgr)
{
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2])), hsv;
    cv::cvtColor(px, hsv, cv::COLOR_BGR2HSV);
    return hsv.at<cv::Vec3b>(0, 0);
}

// The mouth is large and noise and spots are off, so the outcome depends on the mouth's shape and
// the chosen colours alone.
SyntheticFace wideOpenMouth()
{
    SyntheticFaceOptions options;
    options.faceWidth = 600;
    options.mouthOpen = 0.2f;
    options.noiseSigma = 0;
    options.spots = false;
    return makeSyntheticFace(options);
}

// Landmarks 13 and 14 both belong to the inner lip ring, so the point halfway between them lies in
// the open mouth.
cv::Point mouthCentre(const SyntheticFace &f)
{
    return {(f.landmarks[13].px + f.landmarks[14].px) / 2, (f.landmarks[13].py + f.landmarks[14].py) / 2};
}

} // namespace

TEST(TeethWhitening, DesaturatesAndBrightensTeeth)
{
    SyntheticFace face = wideOpenMouth();
    // H 100 keeps red minus green small; S 60 and V 150 pass the tooth test.
    const cv::Vec3b tooth = bgrOfHsv(100, 60, 150);
    // The colour works out at about B 150, G 138, R 115, so red minus green is near -23. If the
    // conversion gave a redder colour, the test would stop here rather than blame the effect.
    ASSERT_LE(int(tooth[2]) - int(tooth[1]), 30);
    face.image.setTo(cv::Scalar(tooth[0], tooth[1], tooth[2]));
    auto effect = teeth(1.0f);
    cv::Mat out;
    ASSERT_TRUE(effect->process(contextFor(face), face.image, out));
    const cv::Vec3b hsv = hsvOf(out.at<cv::Vec3b>(mouthCentre(face)));
    // At full strength saturation falls from 60 to 18 and value rises from 150 to 210. The
    // tolerance of 1 covers rounding on the way through BGR and back.
    EXPECT_NEAR(hsv[1], 18, 1);
    EXPECT_NEAR(hsv[2], 210, 1);

    // Pure white stays pure white.
    const cv::Vec3b white(255, 255, 255);
    face.image.setTo(cv::Scalar(255, 255, 255));
    // A new object, because the first one still remembers a mask from the tooth-coloured frame.
    auto fresh = teeth(1.0f);
    ASSERT_TRUE(fresh->process(contextFor(face), face.image, out));
    EXPECT_EQ(out.at<cv::Vec3b>(mouthCentre(face)), white);
}

struct ColourCase {
    const char *label;
    cv::Scalar bgr;
    bool whitened;
};

class TeethColours : public testing::TestWithParam<ColourCase> {};

TEST_P(TeethColours, OnlyToothColouredPixelsCount)
{
    SyntheticFace face = wideOpenMouth();
    // With the whole frame in one colour, the mouth is found alike in each case and only the
    // colour test decides.
    face.image.setTo(GetParam().bgr);
    auto effect = teeth(1.0f);
    MessageCapture capture;
    cv::Mat out;
    EXPECT_EQ(effect->process(contextFor(face), face.image, out), GetParam().whitened);
    if (!GetParam().whitened) {
        // The reason is checked too, so that a refusal for another cause, such as a mouth that was
        // not found, cannot pass for a colour refusal.
        EXPECT_TRUE(capture.contains("skip reason=teethTooSmall")) << capture.texts().join('\n').toStdString();
    }
}

// The last case differs from the tooth mainly in saturation: 255 * (220 - 120) / 220 is about 116,
// against 31 for the tooth, while its red minus green is only 20 and its value 220.
INSTANTIATE_TEST_SUITE_P(Colours, TeethColours,
                         testing::Values(ColourCase{"tooth", cv::Scalar(200, 218, 228), true},
                                         ColourCase{"redLip", cv::Scalar(150, 160, 200), false}, // R - G = 40
                                         ColourCase{"darkGap", cv::Scalar(100, 105, 110), false}, // V 110
                                         ColourCase{"saturated", cv::Scalar(120, 200, 220), false}),
                         [](const testing::TestParamInfo<ColourCase> &i) { return std::string(i.param.label); });

TEST(TeethWhitening, LipsAndTheGapAroundTheTeethStay)
{
    SyntheticFaceOptions options;
    options.mouthOpen = 0.12f;
    options.noiseSigma = 0;
    const SyntheticFace face = makeSyntheticFace(options);
    auto effect = teeth(1.0f);
    cv::Mat out;
    ASSERT_TRUE(effect->process(contextFor(face), face.image, out));
    // Every changed pixel lies within the feathering reach (10 px) of a tooth pixel.
    cv::Mat teethPx;
    // Equal lower and upper bounds select exactly the drawn tooth colour, which works only because
    // the noise is off.
    cv::inRange(face.image, face.teethColour, face.teethColour, teethPx);
    cv::Mat reach;
    // A 23 pixel square reaches 11 pixels to each side, one more than the feathering.
    cv::dilate(teethPx, reach, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(23, 23)));
    cv::Mat diff;
    cv::absdiff(face.image, out, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    ASSERT_GT(cv::countNonZero(diff), 100);
    // Clears the permitted changes, so whatever is left lies too far from a tooth. The count
    // before it makes sure that there were changes to judge.
    diff.setTo(0, reach);
    EXPECT_EQ(cv::countNonZero(diff), 0);
}

TEST(TeethWhitening, FallsBackToTheParsersMouth)
{
    const SyntheticFace face = wideOpenMouth();
    auto effect = teeth(1.0f);
    MessageCapture capture;
    cv::Mat out;
    // Without landmarks the parser's mouth class finds the mouth.
    beauty::EffectContext noLandmarks = contextFor(face);
    noLandmarks.landmarks.clear();
    ASSERT_TRUE(effect->process(noLandmarks, face.image, out));
    // A ring of zero pixels shows that the result came from the mask and not from leftover
    // landmarks.
    EXPECT_TRUE(capture.contains("lmRing_px=0 ")) << capture.texts().join('\n').toStdString();
    EXPECT_GT(changedPixels(face.image, out), 100);

    // A closed mouth (inner lips on one point) with a usable mouth mask: the mask again.
    beauty::EffectContext closed = contextFor(face);
    // With all twenty points of the ring on one spot it encloses no area, although the landmark
    // list still has its full length.
    for (int i : {78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308, 324, 318, 402, 317, 14, 87, 178, 88, 95})
        closed.landmarks[i] = face.landmarks[13];
    auto second = teeth(1.0f);
    EXPECT_TRUE(second->process(closed, face.image, out));

    // Neither ring nor mask; nor landmarks nor parse.
    closed.parse.masks[beauty::ParseMouth] = cv::Mat();
    // This object never succeeds, so its lost-frame count covers just the two refusals before the
    // check.
    auto third = teeth(1.0f);
    EXPECT_FALSE(third->process(closed, face.image, out));
    beauty::EffectContext nothing = noLandmarks;
    nothing.parse.valid = false;
    EXPECT_FALSE(third->process(nothing, face.image, out));
    EXPECT_EQ(third->lostFrames(), 2);
    // A mouth mask of another size is no mask.
    closed.parse.masks[beauty::ParseMouth] = cv::Mat(360, 640, CV_8UC1, cv::Scalar(255));
    EXPECT_FALSE(third->process(closed, face.image, out));
}

// The expected sizes are odd, which gives the kernel a centre pixel, and growth stops at 7: a crop
// of 200 rows gets no more than one of 100.
TEST(TeethWhitening, ShrinkFollowsTheCropHeight)
{
    EXPECT_EQ(beauty::TeethWhiteningEffect::shrinkKernel(50), 3);
    EXPECT_EQ(beauty::TeethWhiteningEffect::shrinkKernel(70), 5);
    EXPECT_EQ(beauty::TeethWhiteningEffect::shrinkKernel(100), 7);
    EXPECT_EQ(beauty::TeethWhiteningEffect::shrinkKernel(200), 7);
}

namespace {

// Two faces from this helper differ only in position and mouth opening, so a difference between
// their results comes from those alone.
SyntheticFace mouthAt(float centreX, float open)
{
    SyntheticFaceOptions options;
    options.centre.x = centreX;
    options.mouthOpen = open;
    options.noiseSigma = 0;
    options.spots = false;
    return makeSyntheticFace(options);
}

} // namespace

TEST(TeethWhitening, TheRememberedMaskMovesWithTheMouth)
{
    // The shift is a whole number of pixels, so the moved mask needs no interpolation and can
    // match exactly. A mask left in its old place would blend in 10 pixels off and change the
    // output.
    const SyntheticFace first = mouthAt(640, 0.12f), moved = mouthAt(650, 0.12f);
    auto steadied = teeth(1.0f);
    cv::Mat out, alone;
    ASSERT_TRUE(steadied->process(contextFor(first), first.image, out));
    ASSERT_TRUE(steadied->process(contextFor(moved), moved.image, out));
    // Moved 10 px right, the old mask lands exactly on the new one: the same as no history.
    auto fresh = teeth(1.0f);
    ASSERT_TRUE(fresh->process(contextFor(moved), moved.image, alone));
    EXPECT_EQ(changedPixels(out, alone), 0);
}

TEST(TeethWhitening, FiveLostFramesForgetTheOldMask)
{
    const SyntheticFace wide = mouthAt(640, 0.16f), narrow = mouthAt(640, 0.08f);
    beauty::EffectContext lost = contextFor(wide);
    lost.landmarks.clear();
    lost.parse.valid = false;
    cv::Mat alone;
    // The reference: the narrow mouth as seen by an effect without history.
    ASSERT_TRUE(teeth(1.0f)->process(contextFor(narrow), narrow.image, alone));

    // The two counts straddle the limit: after 4 lost frames the wide mask still counts, after 5
    // it is dropped.
    for (int skips : {4, 5}) {
        auto effect = teeth(1.0f);
        cv::Mat out;
        ASSERT_TRUE(effect->process(contextFor(wide), wide.image, out));
        for (int i = 0; i < skips; ++i)
            EXPECT_FALSE(effect->process(lost, wide.image, out));
        EXPECT_EQ(effect->lostFrames(), skips);
        ASSERT_TRUE(effect->process(contextFor(narrow), narrow.image, out));
        if (skips < 5) {
            EXPECT_GT(changedPixels(out, alone), 0) << "still blended with the wide mouth";
        } else {
            EXPECT_EQ(changedPixels(out, alone), 0) << "starts afresh";
        }
        // One successful frame sets the count back to zero, so only losses in a row add up.
        EXPECT_EQ(effect->lostFrames(), 0);
    }
}
