/*
 * Runs the blemish effect on synthetic faces and checks what it changes, what it leaves alone and
 * when it declines to run. Each test builds a face, sets a strength, calls process with a context
 * made from that face, then compares the output with the untouched input image. Spot removal is
 * judged by contrast ratios, while protected regions must show zero changed pixels. The refusal
 * cases instead damage one input first and expect process to return false with a matching reason
 * and log line.
 */
#include "beauty/BlemishEffect.h"
#include "EffectTestSupport.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>
#include <functional>

using namespace test;

namespace {

// Ring mean around the dot minus the mean of its core, in grey levels.
double dotContrast(const cv::Mat &bgr, cv::Point c, int r)
{
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // The clone gives core its own pixels, so circles drawn into ring do not show up in it.
    cv::Mat ring = cv::Mat::zeros(grey.size(), CV_8UC1), core = ring.clone();
    cv::circle(ring, c, r + 8, cv::Scalar(255), -1);
    // Erasing the inner disc leaves a band from r + 4 to r + 8, clear of the dot's rim. With r = 6
    // the band spans 10 to 14 pixels and the core has radius 3.
    cv::circle(ring, c, r + 4, cv::Scalar(0), -1);
    cv::circle(core, c, std::max(1, r / 2), cv::Scalar(255), -1);
    return cv::mean(grey, ring)[0] - cv::mean(grey, core)[0];
}

struct DotCase {
    float strength;
    float noise;
};

class BlemishDots : public testing::TestWithParam<DotCase> {};

} // namespace

TEST_P(BlemishDots, DarkDotsLoseMostOfTheirContrast)
{
    SyntheticFaceOptions options;
    options.noiseSigma = GetParam().noise;
    const SyntheticFace face = makeSyntheticFace(options);
    // Without this the loop below would pass on a face that has no spots.
    ASSERT_GE(face.spotCentres.size(), 4u);
    // Copying a cv::Mat shares its pixels, so only a deep copy can reveal the effect writing into
    // the caller's masks.
    const beauty::FaceParseMasks masksBefore = deepCopy(face.parse);
    beauty::BlemishEffect effect;
    effect.setParams(withStrength(GetParam().strength));
    cv::Mat out;
    ASSERT_TRUE(effect.process(contextFor(face), face.image, out));
    for (const cv::Point &c : face.spotCentres) {
        const double before = dotContrast(face.image, c, face.spotRadius);
        const double after = dotContrast(out, c, face.spotRadius);
        // The ratio means little for a faint dot. A starting contrast of 40 allows at most 12
        // afterwards.
        ASSERT_GT(before, 30.0);
        EXPECT_LE(after, 0.3 * before) << "dot at " << c.x << "," << c.y << ": " << before << " -> " << after;
    }
    EXPECT_TRUE(sameMasks(masksBefore, face.parse));
}

INSTANTIATE_TEST_SUITE_P(Strengths, BlemishDots,
                         testing::Values(DotCase{1.0f, 0.0f}, DotCase{0.5f, 0.0f}, DotCase{1.0f, 6.0f},
                                         DotCase{0.6f, 6.0f}));

TEST(BlemishEffect, FlatSkinAndEverythingOutsideTheCropStayBitIdentical)
{
    SyntheticFaceOptions options;
    options.noiseSigma = 0.0f;
    options.spots = false;
    const SyntheticFace face = makeSyntheticFace(options);
    for (float s : {0.3f, 1.0f}) {
        beauty::BlemishEffect effect;
        effect.setParams(withStrength(s));
        cv::Mat out;
        ASSERT_TRUE(effect.process(contextFor(face), face.image, out));
        EXPECT_EQ(changedPixels(face.image(face.foreheadPatch), out(face.foreheadPatch)), 0);
        // Changes may reach this far beyond the skin box: a radius of 10 gives 40 pixels, a radius
        // of 8 or less gives 32.
        const int margin = std::max(32, 4 * beauty::BlemishEffect::settingsFor(s, 720).radius);
        const cv::Rect box = cv::boundingRect(face.parse.masks[beauty::ParseSkin]);
        const cv::Rect crop(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin);
        EXPECT_EQ(changedOutside(face.image, out, crop), 0);
    }
}

struct SkipCase {
    const char *reason;
    // Takes everything by reference and runs after the defaults are set, so a case can override
    // the strength as well as the inputs.
    std::function<void(beauty::EffectContext &, cv::Mat &, beauty::BlemishEffect &)> spoil;
};

class BlemishSkips : public testing::TestWithParam<SkipCase> {};

TEST_P(BlemishSkips, RefusesWithItsReason)
{
    SyntheticFaceOptions options;
    options.frameSize = {320, 240};
    options.centre = {160, 120};
    options.faceWidth = 100;
    const SyntheticFace face = makeSyntheticFace(options);
    beauty::EffectContext ctx = contextFor(face);
    // Shares pixels with face.image; a case should assign a new Mat rather than draw into this
    // one.
    cv::Mat in = face.image;
    beauty::BlemishEffect effect;
    effect.setParams(withStrength(0.8f));
    GetParam().spoil(ctx, in, effect);
    MessageCapture capture;
    cv::Mat out;
    EXPECT_FALSE(effect.process(ctx, in, out));
    EXPECT_EQ(effect.lastSkipReason(), GetParam().reason);
    // Ends before the strength value, so the same pattern serves cases run at different strengths.
    const QString line = QStringLiteral("[BlemishEffect] skip reason=%1 strength=").arg(GetParam().reason);
    EXPECT_EQ(capture.count(line), 1) << capture.texts().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, BlemishSkips,
    testing::Values(
        SkipCase{"disabled", [](auto &, auto &, auto &e) { e.setParams(withStrength(0.001f)); }},
        SkipCase{"badInput", [](auto &, cv::Mat &in, auto &) { in = cv::Mat(240, 320, CV_8UC1, cv::Scalar(9)); }},
        SkipCase{"noParse", [](beauty::EffectContext &c, auto &, auto &) { c.parse.valid = false; }},
        SkipCase{"noSkin", [](beauty::EffectContext &c, auto &, auto &) { c.parse.masks[beauty::ParseSkin] = cv::Mat(); }},
        // A mask of another size than the frame counts as missing.
        SkipCase{"noSkin",
                 [](beauty::EffectContext &c, auto &, auto &) {
                     cv::resize(c.parse.masks[beauty::ParseSkin], c.parse.masks[beauty::ParseSkin], cv::Size(160, 120));
                 }},
        SkipCase{"emptySkin",
                 [](beauty::EffectContext &c, auto &, auto &) {
                     // Right size and type but no skin pixels, which must be reported differently
                     // from an absent mask.
                     c.parse.masks[beauty::ParseSkin] = cv::Mat::zeros(240, 320, CV_8UC1);
                 }}));

namespace {

class BlemishOutline : public testing::TestWithParam<float> {};

} // namespace

// Along the skin's edge the background estimate mixes in hair and background, so edge pixels look
// like spots; filling them would leave the jaw and hairline soft and wavy.
TEST_P(BlemishOutline, KeepsTheFaceOutlineAndFillsTheSpots)
{
    const SyntheticFace face = makeSyntheticFace();
    ASSERT_GE(face.spotCentres.size(), 4u);
    beauty::BlemishEffect effect;
    effect.setParams(withStrength(GetParam()));
    cv::Mat out;
    ASSERT_TRUE(effect.process(contextFor(face), face.image, out));

    const cv::Mat &skin = face.parse.masks[beauty::ParseSkin];
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    cv::Mat grown, shrunk;
    cv::dilate(skin, grown, element);
    cv::erode(skin, shrunk, element);
    // The 5x5 element reaches two pixels, so this keeps a thin band on both sides of the mask's
    // edge.
    const cv::Mat outline = grown & ~shrunk;
    cv::Mat diff;
    cv::absdiff(face.image, out, diff);
    cv::Mat changed;
    // Sums the channels so a change of 1 in blue alone still counts, where a grey conversion could
    // round it away. The 8-bit sum saturates at 255 and cannot wrap to zero.
    cv::transform(diff, changed, cv::Matx13f(1, 1, 1));
    changed.convertTo(changed, CV_8U);
    // Changes away from the edge are expected, since the spots get filled there.
    changed.setTo(0, ~outline);
    EXPECT_EQ(cv::countNonZero(changed), 0);

    for (const cv::Point &c : face.spotCentres) {
        const double before = dotContrast(face.image, c, face.spotRadius);
        const double after = dotContrast(out, c, face.spotRadius);
        EXPECT_LE(after, 0.3 * before) << "dot at " << c.x << "," << c.y << ": " << before << " -> " << after;
    }
    keepPicture("blemish_" + std::to_string(int(GetParam() * 100)), face.image, out,
                cv::boundingRect(skin) - cv::Point(40, 40) + cv::Size(80, 80));
}

// Test names may not contain a dot, so strengths appear as whole percentages: 0.55 becomes
// Strength55.
INSTANTIATE_TEST_SUITE_P(Strengths, BlemishOutline, testing::Values(1.0f, 0.55f),
                         [](const testing::TestParamInfo<float> &i) {
                             return "Strength" + std::to_string(int(i.param * 100));
                         });
