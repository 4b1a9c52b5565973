// The effects share their heavier passes out over OpenCV's worker threads in row stripes. A
// stripe that read its neighbours wrongly (a border mirrored at the stripe's edge instead of the
// real rows beyond it, an off-by-one in the rows) would show as seams that depend on the number
// of threads: the result must be the same, bit for bit, with one thread and with several.
#include "beauty/BlemishEffect.h"
#include "beauty/EyeBrightenEffect.h"
#include "beauty/MakeupEffect.h"
#include "beauty/SmoothEffect.h"
#include "beauty/TeethWhiteningEffect.h"
#include "beauty/UnderEyeEffect.h"
#include "beauty/WhiteningEffect.h"
#include "EffectTestSupport.h"

#include <gtest/gtest.h>
#include <functional>
#include <opencv2/core/utility.hpp>

using namespace test;

namespace {

struct ThreadCase {
    const char *label;
    std::function<std::unique_ptr<beauty::IBeautyEffect>()> make;
    int tier;
};

template <class E>
std::unique_ptr<beauty::IBeautyEffect> effect(float s, float s2 = 0.0f)
{
    auto e = std::make_unique<E>();
    e->setParams(withStrength(s, s2));
    return e;
}

std::unique_ptr<beauty::IBeautyEffect> smooth()
{
    auto e = std::make_unique<beauty::SmoothEffect>();
    e->setStandalone(true); // as the engine builds it
    e->setParams(withStrength(0.8f));
    return e;
}

// The face in the middle, and one cut off by the frame's top-left corner, where the stripes
// meet the frame's own border.
SyntheticFace faceAt(bool corner)
{
    SyntheticFaceOptions options;
    options.mouthOpen = 0.1f;
    if (corner)
        options.centre = {170.0f, 150.0f};
    return makeSyntheticFace(options);
}

cv::Mat runWithThreads(const ThreadCase &c, const SyntheticFace &face, int threads)
{
    const int before = cv::getNumThreads();
    cv::setNumThreads(threads);
    auto e = c.make();
    cv::Mat out;
    const bool ok = e->process(contextFor(face, c.tier), face.image, out);
    cv::setNumThreads(before);
    return ok ? out.clone() : cv::Mat();
}

class ThreadCount : public testing::TestWithParam<ThreadCase> {};

} // namespace

TEST_P(ThreadCount, OneThreadAndSeveralGiveTheSamePixels)
{
    for (bool corner : {false, true}) {
        SCOPED_TRACE(corner ? "face in the corner" : "face in the middle");
        const SyntheticFace face = faceAt(corner);
        const cv::Mat single = runWithThreads(GetParam(), face, 1);
        const cv::Mat several = runWithThreads(GetParam(), face, 7);
        ASSERT_EQ(single.empty(), several.empty());
        if (!corner) {
            ASSERT_FALSE(single.empty());
        }
        if (!single.empty()) {
            EXPECT_EQ(changedOutside(single, several, {}), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Effects, ThreadCount,
    testing::Values(ThreadCase{"smoothFast", smooth, 0},
                    ThreadCase{"smoothStandard", smooth, 1},
                    ThreadCase{"smoothQuality", smooth, 2},
                    ThreadCase{"whitening", [] { return effect<beauty::WhiteningEffect>(0.8f); }, 1},
                    // 0.8 reuses the background estimate as the fill, 0.5 blurs its own.
                    ThreadCase{"blemishSharedFill", [] { return effect<beauty::BlemishEffect>(0.8f); }, 1},
                    ThreadCase{"blemishOwnFill", [] { return effect<beauty::BlemishEffect>(0.5f); }, 1},
                    ThreadCase{"makeup", [] { return effect<beauty::MakeupEffect>(0.8f, 0.6f); }, 1},
                    ThreadCase{"underEye", [] { return effect<beauty::UnderEyeEffect>(0.8f); }, 1},
                    ThreadCase{"teeth", [] { return effect<beauty::TeethWhiteningEffect>(0.8f); }, 1},
                    ThreadCase{"eyes", [] { return effect<beauty::EyeBrightenEffect>(0.8f); }, 1}),
    [](const testing::TestParamInfo<ThreadCase> &info) { return std::string(info.param.label); });
