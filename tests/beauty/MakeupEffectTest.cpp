#include "beauty/MakeupEffect.h"
#include "beauty/MakeupHelpers.h"
#include "EffectTestSupport.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace test;

TEST(CatmullRomClosed, SmallCases)
{
    const std::vector<cv::Point> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const std::vector<cv::Point> curve = beauty::catmullRomClosed(square, 4);
    ASSERT_EQ(curve.size(), 16u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(curve[size_t(4 * i)], square[size_t(i)]) << "passes through input " << i;
    // Halfway along the first edge the curve bulges outwards; -12.5 truncates toward zero.
    EXPECT_EQ(curve[2], cv::Point(50, -12));
    EXPECT_EQ(curve[1], cv::Point(20, -8));

    const std::vector<cv::Point> triangle = {{0, 0}, {10, 0}, {0, 10}};
    EXPECT_EQ(beauty::catmullRomClosed(triangle, 4), triangle);
    EXPECT_EQ(beauty::catmullRomClosed(square, 1), square);
    EXPECT_EQ(beauty::catmullRomClosed(std::vector<cv::Point>(20, cv::Point(3, 4)), 4).size(), 80u);
}

TEST(ColorToLabAB, AgreesWithOpenCv)
{
    for (const cv::Vec3i &rgb : {cv::Vec3i(200, 80, 95), cv::Vec3i(235, 130, 125), cv::Vec3i(0, 0, 0),
                                cv::Vec3i(255, 255, 255), cv::Vec3i(20, 200, 40), cv::Vec3i(30, 60, 250)}) {
        cv::Mat px(1, 1, CV_8UC3, cv::Scalar(rgb[2], rgb[1], rgb[0])), lab;
        cv::cvtColor(px, lab, cv::COLOR_BGR2Lab);
        const auto ab = beauty::colorToLabAB(rgb[0], rgb[1], rgb[2]);
        EXPECT_EQ(ab.first, lab.at<cv::Vec3b>(0, 0)[1]);
        EXPECT_EQ(ab.second, lab.at<cv::Vec3b>(0, 0)[2]);
    }
    // Grey has no chroma.
    EXPECT_EQ(beauty::colorToLabAB(128, 128, 128), std::make_pair(uchar(128), uchar(128)));
}

namespace {

std::unique_ptr<beauty::MakeupEffect> makeup(float lip, float blusher, beauty::Rgb lipColor = {200, 80, 95})
{
    auto e = std::make_unique<beauty::MakeupEffect>();
    beauty::EffectParams p;
    p.strength = lip;
    p.strength2 = blusher;
    p.lipColor = lipColor;
    e->setParams(p);
    return e;
}

cv::Rect around(const cv::Point &p, int r) { return {p.x - r, p.y - r, 2 * r + 1, 2 * r + 1}; }

} // namespace

TEST(MakeupEffect, LipstickTakesTheColourAndKeepsTheLightness)
{
    SyntheticFaceOptions options;
    options.faceWidth = 600;
    options.noiseSigma = 0;
    options.spots = false;
    SyntheticFace face = makeSyntheticFace(options);
    // A muted lip colour, so that the lightness and the target chroma fit together.
    face.image.setTo(cv::Scalar(110, 120, 150));
    auto effect = makeup(1.0f, 0.0f);
    cv::Mat out;
    ASSERT_TRUE(effect->process(contextFor(face), face.image, out));

    const auto ab = beauty::colorToLabAB(200, 80, 95);
    // Middle of the lower lip, between mesh 17 (outer) and 14 (inner).
    const cv::Point lower((face.landmarks[17].px + face.landmarks[14].px) / 2,
                          (face.landmarks[17].py + face.landmarks[14].py) / 2);
    const cv::Scalar before = labAt(face.image, lower), after = labAt(out, lower);
    EXPECT_NEAR(after[1], ab.first, 1);
    EXPECT_NEAR(after[2], ab.second, 1);
    EXPECT_NEAR(after[0], before[0], 1);
    // Cheeks stay.
    EXPECT_EQ(changedPixels(face.image(around({face.landmarks[50].px, face.landmarks[50].py}, 20)),
                            out(around({face.landmarks[50].px, face.landmarks[50].py}, 20))),
              0);
}

TEST(MakeupEffect, WithoutTheCheekLandmarksOnlyLipstick)
{
    const SyntheticFace face = makeSyntheticFace();
    beauty::EffectContext ctx = contextFor(face);
    ctx.landmarks = face.landmarks.mid(0, 420);
    auto effect = makeup(0.8f, 1.0f);
    cv::Mat out;
    ASSERT_TRUE(effect->process(ctx, face.image, out));
    const cv::Point lip((face.landmarks[17].px + face.landmarks[14].px) / 2,
                        (face.landmarks[17].py + face.landmarks[14].py) / 2);
    EXPECT_GT(changedPixels(face.image(around(lip, 5)), out(around(lip, 5))), 0);
    for (int cheek : {50, 280}) {
        const cv::Rect r = around({face.landmarks[cheek].px, face.landmarks[cheek].py}, 25);
        EXPECT_EQ(changedPixels(face.image(r), out(r)), 0) << "cheek " << cheek;
    }
    // With the full mesh the cheeks do change.
    ASSERT_TRUE(effect->process(contextFor(face), face.image, out));
    const cv::Rect r = around({face.landmarks[50].px, face.landmarks[50].py}, 25);
    EXPECT_GT(changedPixels(face.image(r), out(r)), 100);
}

namespace {

// Pixels the blusher changed left and right of the nose.
std::pair<int, int> blusherSides(const SyntheticFace &face, const cv::Mat &out)
{
    cv::Mat diff;
    cv::absdiff(face.image, out, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    const int split = face.landmarks[1].px;
    return {cv::countNonZero(diff.colRange(0, split)), cv::countNonZero(diff.colRange(split, diff.cols))};
}

} // namespace

TEST(MakeupEffect, YawNarrowsTheFarCheek)
{
    SyntheticFaceOptions options;
    options.noiseSigma = 0;
    options.spots = false;
    const SyntheticFace straight = makeSyntheticFace(options);
    options.yaw = 0.6f; // the nose turns towards the image's left: the left cheek is the far one
    const SyntheticFace turned = makeSyntheticFace(options);
    auto effect = makeup(0.0f, 1.0f);
    cv::Mat out;
    ASSERT_TRUE(effect->process(contextFor(straight), straight.image, out));
    const auto even = blusherSides(straight, out);
    EXPECT_NEAR(double(even.first) / even.second, 1.0, 0.05);
    MessageCapture capture;
    ASSERT_TRUE(effect->process(contextFor(turned), turned.image, out));
    const auto sides = blusherSides(turned, out);
    EXPECT_LT(double(sides.first), 0.9 * sides.second);
}

TEST(MakeupEffect, PoseFromTheLandmarks)
{
    using P = beauty::MakeupEffect::Pose;
    // Eye corners less than a pixel apart: no roll.
    const P same = beauty::MakeupEffect::cheekPose({100.2f, 50.0f}, {100.9f, 50.6f}, 0, 300, 150, 40);
    EXPECT_EQ(same.rollDeg, 0.0f);
    EXPECT_EQ(same.yaw, 0.0f);
    EXPECT_EQ(same.leftAxis, 40);
    EXPECT_EQ(same.rightAxis, 40);
    const P tilted = beauty::MakeupEffect::cheekPose({0, 0}, {100, 100}, 0, 300, 150, 40);
    EXPECT_NEAR(tilted.rollDeg, 45.0f, 1e-3);
    // Nose at a quarter of the face: yaw 0.5, the left cheek narrows to 3/4.
    const P left = beauty::MakeupEffect::cheekPose({0, 0}, {100, 0}, 0, 300, 75, 40);
    EXPECT_NEAR(left.yaw, 0.5f, 1e-6);
    EXPECT_EQ(left.leftAxis, 30);
    EXPECT_EQ(left.rightAxis, 40);
    // Far past the edge: yaw clamps at -1 and the narrowing stops at half, never below 5.
    const P right = beauty::MakeupEffect::cheekPose({0, 0}, {100, 0}, 0, 300, 900, 8);
    EXPECT_EQ(right.yaw, -1.0f);
    EXPECT_EQ(right.leftAxis, 8);
    EXPECT_EQ(right.rightAxis, 5);

    // The same through the effect, on a face whose outer eye corners coincide.
    SyntheticFace face = makeSyntheticFace();
    face.landmarks[263] = face.landmarks[33];
    auto effect = makeup(0.0f, 0.5f);
    MessageCapture capture;
    cv::Mat out;
    ASSERT_TRUE(effect->process(contextFor(face), face.image, out));
    EXPECT_TRUE(capture.contains("[MakeupEffect] pose roll= \"0.0\" deg  yaw= \"0.00\"")) << capture.texts().join('\n').toStdString();
}

TEST(MakeupEffect, RefusesWithoutLandmarksOrStrength)
{
    const SyntheticFace face = makeSyntheticFace();
    beauty::EffectContext ctx = contextFor(face);
    cv::Mat out;
    auto off = makeup(0.001f, 0.0f);
    EXPECT_FALSE(off->process(ctx, face.image, out));
    auto on = makeup(0.5f, 0.5f);
    ctx.landmarks.clear();
    EXPECT_FALSE(on->process(ctx, face.image, out));
    on->setStandalone(false);
    EXPECT_TRUE(on->usesBackend());
    EXPECT_FALSE(on->process(contextFor(face), face.image, out));
}

namespace {

class LipstickOpenMouth : public testing::TestWithParam<float> {};

} // namespace

// The lip mask leaves the mouth opening out, but the blur that softens the mask spreads it back
// over the opening: the teeth took the lip colour.
TEST_P(LipstickOpenMouth, TintsTheLipsAndNotTheTeeth)
{
    SyntheticFaceOptions options;
    options.mouthOpen = 0.1f;
    options.noiseSigma = 0;
    options.spots = false;
    const SyntheticFace face = makeSyntheticFace(options);
    const beauty::Rgb purple{150, 30, 180};
    auto effect = makeup(GetParam(), 0.0f, purple);
    cv::Mat out;
    ASSERT_TRUE(effect->process(contextFor(face), face.image, out));

    // The teeth, leaving out the three pixels next to the lips: where the lip's own edge meets
    // them a pixel may go either way.
    cv::Mat teeth;
    cv::inRange(face.clean, face.teethColour, face.teethColour, teeth);
    cv::erode(teeth, teeth, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
    ASSERT_GT(cv::countNonZero(teeth), 200);
    cv::Point where;
    EXPECT_LE(largestChange(face.image, out, teeth, &where), 3.0) << "teeth at " << where.x << "," << where.y;

    // The middle of the lower lip moves most of the way to the colour's chroma.
    const auto ab = beauty::colorToLabAB(purple.r, purple.g, purple.b);
    const cv::Point lower((face.landmarks[17].px + face.landmarks[14].px) / 2,
                          (face.landmarks[17].py + face.landmarks[14].py) / 2);
    const cv::Scalar before = labAt(face.image, lower), after = labAt(out, lower);
    const double gap = std::hypot(before[1] - ab.first, before[2] - ab.second);
    const double left = std::hypot(after[1] - ab.first, after[2] - ab.second);
    EXPECT_LT(left, (1.0 - 0.6 * GetParam()) * gap);

    const cv::Rect lips = cv::boundingRect(face.parse.masks[beauty::ParseUpperLip] | face.parse.masks[beauty::ParseLowerLip]);
    keepPicture("lipstick_" + std::to_string(int(GetParam() * 100)), face.image, out,
                lips - cv::Point(20, 20) + cv::Size(40, 40), 3);
}

INSTANTIATE_TEST_SUITE_P(Strengths, LipstickOpenMouth, testing::Values(1.0f, 0.5f),
                         [](const testing::TestParamInfo<float> &i) {
                             return "Strength" + std::to_string(int(i.param * 100));
                         });
