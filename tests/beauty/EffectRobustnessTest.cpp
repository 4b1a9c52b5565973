// Faces the camera cuts off, tiny faces and faces larger than the frame: every effect must either
// refuse or hand back a whole frame, never throw or write outside the picture.
#include "beauty/BeautyEngine.h"
#include "beauty/BlemishEffect.h"
#include "beauty/EyeBrightenEffect.h"
#include "beauty/MakeupEffect.h"
#include "beauty/SmoothEffect.h"
#include "beauty/TeethWhiteningEffect.h"
#include "beauty/UnderEyeEffect.h"
#include "beauty/WhiteningEffect.h"
#include "EffectTestSupport.h"

#include <gtest/gtest.h>

using namespace test;

namespace {

struct Placement {
    const char *label;
    // In pixels of the 640 by 360 frame; it may lie outside the frame, as it does in two of the
    // placements.
    cv::Point2f centre;
    float width;
    float roll;
};

class FaceAtTheEdge : public testing::TestWithParam<Placement> {};

std::vector<std::unique_ptr<beauty::IBeautyEffect>> allCpuEffects()
{
    std::vector<std::unique_ptr<beauty::IBeautyEffect>> v;
    auto smooth = std::make_unique<beauty::SmoothEffect>();
    // Smoothing is the one effect here that is switched to standalone explicitly; the others run
    // as constructed.
    smooth->setStandalone(true);
    v.push_back(std::move(smooth));
    v.push_back(std::make_unique<beauty::WhiteningEffect>());
    v.push_back(std::make_unique<beauty::BlemishEffect>());
    v.push_back(std::make_unique<beauty::UnderEyeEffect>());
    v.push_back(std::make_unique<beauty::MakeupEffect>());
    v.push_back(std::make_unique<beauty::TeethWhiteningEffect>());
    v.push_back(std::make_unique<beauty::EyeBrightenEffect>());
    // The second strength matters to makeup, whose blusher would stay off without it.
    for (auto &e : v)
        e->setParams(withStrength(1.0f, 1.0f));
    return v;
}

} // namespace

TEST_P(FaceAtTheEdge, EveryEffectKeepsTheFrameWhole)
{
    SyntheticFaceOptions options;
    options.frameSize = {640, 360};
    options.centre = GetParam().centre;
    options.faceWidth = GetParam().width;
    options.rollDeg = GetParam().roll;
    options.mouthOpen = 0.1f;
    const SyntheticFace face = makeSyntheticFace(options);
    const beauty::EffectContext ctx = contextFor(face);
    // Each effect gets the original picture, not the result of the one before, so a failure
    // belongs to the effect named in the message.
    for (auto &e : allCpuEffects()) {
        for (int frame = 0; frame < 2; ++frame) { // the second frame runs on the effect's caches
            // Declared anew for each frame, so that the second pass cannot meet the size check
            // with the first pass's picture.
            cv::Mat out;
            bool ok = false;
            ASSERT_NO_THROW(ok = e->process(ctx, face.image, out)) << e->name();
            // Returning false is an accepted answer for faces like these; the picture is checked
            // only when the effect reports that it made one.
            if (ok) {
                EXPECT_EQ(out.size(), face.image.size()) << e->name();
                EXPECT_EQ(out.type(), CV_8UC3) << e->name();
            }
        }
    }
    // And all of them in the engine, whose own checks come on top.
    BeautyEngine engine(false);
    for (int id = 0; id < 8; ++id)
        engine.setParams(id, withStrength(0.7f, 0.7f));
    // The engine hands back a picture rather than a success flag, so its size is checked whatever
    // the single effects decided.
    const cv::Mat out = engine.process(face.image, face.landmarks, face.parse);
    EXPECT_EQ(out.size(), face.image.size());
}

// The tiny face pushes sizes derived from the face width down to their lower limits, while 900
// pixels exceed the 640 of the frame. With its centre at -150 and a width of 300, the face in
// mostlyOutside only just reaches x = 0.
INSTANTIATE_TEST_SUITE_P(Placements, FaceAtTheEdge,
                         testing::Values(Placement{"topLeftCorner", {10, 10}, 200, 0},
                                         Placement{"bottomRightCorner", {630, 350}, 200, 30},
                                         Placement{"leftEdgeRolled", {-40, 180}, 220, -40},
                                         Placement{"mostlyOutside", {-150, -150}, 300, 0},
                                         Placement{"tiny", {320, 180}, 24, 10},
                                         Placement{"largerThanTheFrame", {320, 180}, 900, 5}),
                         [](const testing::TestParamInfo<Placement> &i) { return std::string(i.param.label); });
