/*
 * Runs the whitening effect on flat colour patches and on a synthetic face, and compares 8-bit Lab
 * values before and after. The patches come with a skin mask of 255 everywhere, so the tone and
 * mid-grey cases measure the lift without a mask edge; the face brings real parse masks and
 * landmarks for checking where the light goes and where it must stop. The effect gets its strength
 * before process() is called, and the return value of process() tells whether it produced a
 * picture.
 */
#include "beauty/WhiteningEffect.h"
#include "EffectTestSupport.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>
#include <ostream>

using namespace test;

namespace {

// Treats the whole picture as skin. No landmarks are filled in, so the lift on such a patch cannot
// follow the shape of a face.
beauty::EffectContext uniformContext(const cv::Mat &img)
{
    beauty::EffectContext ctx;
    ctx.frame = img;
    ctx.frameSize = img.size();
    ctx.parse.valid = true;
    ctx.parse.masks[beauty::ParseSkin] = cv::Mat(img.size(), CV_8UC1, cv::Scalar(255));
    return ctx;
}

cv::Mat patchOf(const cv::Scalar &bgr) { return cv::Mat(160, 160, CV_8UC3, bgr); }

struct ToneCase {
    const char *tone;
    cv::Scalar bgr;
    // Scales both chroma shifts below: the dark case expects a to move by -3 * 0.6 = -1.8.
    float factorL;
    double deltaA;
    double deltaB;
};

class WhiteningTones : public testing::TestWithParam<ToneCase> {};

} // namespace

TEST_P(WhiteningTones, ClassifiesTheSkinAndShiftsItsChroma)
{
    const ToneCase &c = GetParam();
    const cv::Mat in = patchOf(c.bgr);
    beauty::WhiteningEffect effect;
    effect.setParams(withStrength(1.0f));
    // Must exist before process() runs, because the tone the effect chose is read back from its
    // log line. The spaces around the tone in the search text make the whole word match.
    MessageCapture capture;
    cv::Mat out;
    ASSERT_TRUE(effect.process(uniformContext(in), in, out));
    EXPECT_TRUE(capture.contains(QStringLiteral(" tone=%1 ").arg(c.tone))) << capture.texts().join('\n').toStdString();
    const cv::Scalar before = labAt(in, {80, 80});
    const cv::Scalar after = labAt(out, {80, 80});
    // The BGR round trip costs up to a level or so.
    EXPECT_NEAR(after[1] - before[1], c.deltaA * c.factorL, 1.5) << "a " << before[1] << " -> " << after[1];
    // For the cool case this is -5 * 0.85 = -4.25, so a measured shift between -5.75 and -2.75
    // passes.
    EXPECT_NEAR(after[2] - before[2], c.deltaB * c.factorL, 1.5) << "b " << before[2] << " -> " << after[2];
    EXPECT_GT(after[0], before[0]);
}

INSTANTIATE_TEST_SUITE_P(Tones, WhiteningTones,
                         testing::Values(ToneCase{"dark", cv::Scalar(40, 48, 60), 0.6f, -3, -3},
                                         ToneCase{"cool", cv::Scalar(222, 225, 228), 0.85f, 0, -5},
                                         ToneCase{"warmYellow", cv::Scalar(60, 160, 190), 1.0f, -2, -10},
                                         ToneCase{"normal", cv::Scalar(140, 160, 205), 1.0f, -3, -8}),
                         [](const testing::TestParamInfo<ToneCase> &i) { return std::string(i.param.tone); });

TEST(WhiteningEffect, LiftsAFlatMidGreyTo153)
{
    // Find the grey whose 8-bit Lab lightness is 128.
    int grey = -1;
    // Lab lightness is not linear in grey, so the value is searched for. The loop stops at the
    // first match; without one, grey stays -1 and the assertion below ends the test.
    for (int g = 0; g < 256 && grey < 0; ++g) {
        if (labAt(patchOf(cv::Scalar(g, g, g)), {0, 0})[0] == 128)
            grey = g;
    }
    ASSERT_GE(grey, 0);
    const cv::Mat in = patchOf(cv::Scalar(grey, grey, grey));
    beauty::WhiteningEffect effect;
    effect.setParams(withStrength(1.0f));
    cv::Mat out;
    ASSERT_TRUE(effect.process(uniformContext(in), in, out));
    cv::Mat lab;
    cv::cvtColor(out, lab, cv::COLOR_BGR2Lab);
    // 0.502 + 0.498 * 0.2 = 0.602 of 255.
    EXPECT_NEAR(lab.at<cv::Vec3b>(80, 80)[0], 153, 1);
    // A second point near the corner shows that a flat patch is lifted evenly, not just at its
    // centre.
    EXPECT_NEAR(lab.at<cv::Vec3b>(5, 150)[0], 153, 1);
}

TEST(WhiteningEffect, FaceHighPointsGetMoreLightThanMouthCorners)
{
    SyntheticFaceOptions options;
    // Noise and spots would disturb the single-pixel readings compared below.
    options.noiseSigma = 0;
    options.spots = false;
    const SyntheticFace face = makeSyntheticFace(options);
    // Copying a cv::Mat shares its pixels, so a plain copy would change along with the masks and
    // hide a write to them.
    const beauty::FaceParseMasks before = deepCopy(face.parse);
    beauty::WhiteningEffect effect;
    effect.setParams(withStrength(1.0f));
    cv::Mat out;
    ASSERT_TRUE(effect.process(contextFor(face), face.image, out));
    // Lightness gained at landmark lm, moved by dy pixels; image y grows downwards, so -20 lies
    // above the landmark.
    auto lift = [&](int lm, int dy) {
        const cv::Point p(face.landmarks[lm].px, face.landmarks[lm].py + dy);
        return labAt(out, p)[0] - labAt(face.image, p)[0];
    };
    // Cheek centre against a point just outside the mouth corner.
    EXPECT_GT(lift(50, 0), lift(61, -20) + 3);
    EXPECT_GT(lift(10, 0), lift(61, -20) + 3);
    EXPECT_TRUE(sameMasks(before, face.parse));

    // Nothing beyond the skin box plus its margin changes.
    const cv::Rect box = cv::boundingRect(face.parse.masks[beauty::ParseSkin]);
    // The margin is 50 px until the skin box is 612 px high, where 612 / 12 = 51 takes over.
    const int m = std::max(50, box.height / 12);
    EXPECT_EQ(changedOutside(face.image, out, cv::Rect(box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m)), 0);
}

TEST(WhiteningEffect, NeedsAValidSkinMaskOfTheFrameSize)
{
    const cv::Mat in = patchOf(cv::Scalar(140, 160, 205));
    beauty::WhiteningEffect effect;
    effect.setParams(withStrength(1.0f));
    cv::Mat out;
    beauty::EffectContext invalid = uniformContext(in);
    invalid.parse.valid = false;
    beauty::EffectContext wrongSize = uniformContext(in);
    wrongSize.parse.masks[beauty::ParseSkin] = cv::Mat(80, 80, CV_8UC1, cv::Scalar(255));
    beauty::EffectContext allZero = uniformContext(in);
    allZero.parse.masks[beauty::ParseSkin].setTo(0);
    for (const auto &ctx : {invalid, wrongSize, allZero}) {
        // Emptied before each call, so that an empty out afterwards shows that the refused call
        // wrote nothing.
        out.release();
        EXPECT_FALSE(effect.process(ctx, in, out));
        EXPECT_TRUE(out.empty());
    }
}

namespace {

struct RimCase {
    float strength;
    // Lift of the cheek (mean over a patch at mesh point 50) in Lab levels, L, a, b.
    double cheekL, cheekA, cheekB;
};

void PrintTo(const RimCase &c, std::ostream *os)
{
    *os << "strength " << c.strength;
}

class WhiteningRim : public testing::TestWithParam<RimCase> {};

cv::Scalar meanLab(const cv::Mat &bgr, const cv::Rect &r)
{
    cv::Mat lab;
    cv::cvtColor(bgr(r), lab, cv::COLOR_BGR2Lab);
    return cv::mean(lab);
}

} // namespace

// On a dark background a weight that reaches past the skin would light hair and background next
// to the face: a glowing rim. The transition has to happen inside the skin.
TEST_P(WhiteningRim, LeavesEverythingOffTheSkinAndLiftsTheCheek)
{
    const RimCase &c = GetParam();
    SyntheticFaceOptions options;
    options.background = cv::Scalar(24, 20, 18);
    options.noiseSigma = 0;
    options.spots = false;
    const SyntheticFace face = makeSyntheticFace(options);
    beauty::WhiteningEffect effect;
    effect.setParams(withStrength(c.strength));
    cv::Mat out;
    ASSERT_TRUE(effect.process(contextFor(face), face.image, out));

    // Pixels more than 3 px away from any skin pixel: background, eyes, lips.
    const cv::Mat &skin = face.parse.masks[beauty::ParseSkin];
    cv::Mat near;
    // A 7x7 kernel reaches 3 px from its centre, which sets the width of the tolerated band.
    cv::dilate(skin, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
    cv::Point where;
    EXPECT_LE(largestChange(face.image, out, ~near, &where), 2.0) << "off the skin at " << where.x << "," << where.y;

    const cv::Rect cheek(face.landmarks[50].px - 6, face.landmarks[50].py - 6, 13, 13);
    const cv::Scalar lift = meanLab(out, cheek) - meanLab(face.image, cheek);
    EXPECT_NEAR(lift[0], c.cheekL, 3.0);
    EXPECT_NEAR(lift[1], c.cheekA, 3.0);
    EXPECT_NEAR(lift[2], c.cheekB, 3.0);
    // The crop is the skin box grown by 40 px on each side: moved by -40, then enlarged by 80.
    keepPicture("whitening_" + std::to_string(int(c.strength * 100)), face.image, out,
                cv::boundingRect(skin) - cv::Point(40, 40) + cv::Size(80, 80));
}

// The cheek's lift is the one measured before the weight was kept inside the skin; 0.5 is what the
// panel sends at its maximum.
INSTANTIATE_TEST_SUITE_P(Strengths, WhiteningRim, testing::Values(RimCase{1.0f, 20, -3, -8}, RimCase{0.5f, 10, -2, -4}),
                         [](const testing::TestParamInfo<RimCase> &i) {
                             // Test names may not contain a decimal point, so 0.5 becomes
                             // Strength50.
                             return "Strength" + std::to_string(int(i.param.strength * 100));
                         });
