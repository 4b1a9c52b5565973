#include "beauty/BeautyEngine.h"
#include "beauty/EffectSupport.h"
#include "EffectTestSupport.h"
#include "support/MatAllocationCounter.h"
#include "support/SyntheticFace.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

struct Case {
    const char *name;
    std::vector<int> effects;
    int tier;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::vector<int> kAllCpuEffects = {beauty::Smooth,   beauty::Whitening,      beauty::Makeup,
                                         beauty::Blemish,  beauty::UnderEye,       beauty::TeethWhitening,
                                         beauty::EyeBrighten};

class SteadyStateAllocations : public testing::TestWithParam<Case> {};

} // namespace

// Once warm, a frame allocates no plane and no matrix larger than a filter kernel: each effect
// keeps its planes from frame to frame and the engine alternates between its two working frames
// while the caller holds the last result, as the pipeline does. A plane allocated per frame costs a trip to the heap and, for large ones,
// fresh pages the kernel has to fault in.
TEST_P(SteadyStateAllocations, AWarmFrameAllocatesNoPlane)
{
    test::MatAllocationCounter &allocations = test::matAllocations();
    const Case &c = GetParam();
    BeautyEngine engine(false);
    engine.setTier(c.tier);
    for (int id : c.effects)
        engine.setParams(id, test::withStrength(0.6f, 0.6f));

    test::SyntheticFaceOptions options;
    options.mouthOpen = 0.06f;
    const test::SyntheticFace face = test::makeSyntheticFace(options);
    const cv::Mat input = face.image.clone();
    cv::Mat held;
    for (int i = 0; i < 10; ++i) {
        held = engine.process(input, face.landmarks, face.parse);
        ASSERT_GT(cv::norm(held, input, cv::NORM_L1), 0.0) << "the effect did nothing, so proves nothing";
    }
    const long planesBefore = allocations.planes.load();
    const long linesBefore = allocations.lines.load();
    allocations.largest = 0;
    const cv::Mat out = engine.process(input, face.landmarks, face.parse);
    EXPECT_EQ(allocations.planes.load() - planesBefore, 0) << "planes allocated by one warm frame";
    // What remains are the kernels OpenCV's separable filters copy on every call, tens to a few
    // hundred bytes each; an image row or anything of the frame's size is a fault.
    EXPECT_LE(allocations.largest.load(), size_t(1024)) << "bytes of the largest matrix of one warm frame";
    EXPECT_NE(out.data, held.data);
    RecordProperty("kernelCopies", int(allocations.lines.load() - linesBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Effects, SteadyStateAllocations,
    testing::Values(Case{"Smooth", {beauty::Smooth}, 1}, Case{"SmoothLowTier", {beauty::Smooth}, 0},
                    Case{"Whitening", {beauty::Whitening}, 1}, Case{"Makeup", {beauty::Makeup}, 1},
                    Case{"Blemish", {beauty::Blemish}, 1}, Case{"UnderEye", {beauty::UnderEye}, 1},
                    Case{"TeethWhitening", {beauty::TeethWhitening}, 1},
                    Case{"EyeBrighten", {beauty::EyeBrighten}, 1}, Case{"AllAtOnce", kAllCpuEffects, 1}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Moving the teeth mask by whole pixels takes a copy instead of the warp; both must give the same
// bytes, at the edges too, and fractional moves still go through the warp.
TEST(TranslateMask, EqualsTheBilinearWarp)
{
    cv::Mat src(30, 40, CV_8UC1);
    cv::randu(src, 0, 256);
    const cv::Size size(44, 28);
    const float moves[][2] = {{0, 0},   {3, -2},  {-5, 4},     {43, 0},     {0, -27},   {-44, 0},  {60, 60},
                              {0.5f, 0}, {0, 0.25f}, {-1.5f, 2.75f}, {2.0f, -0.5f}, {-40.0f, 1.0f}};
    for (const auto &m : moves) {
        cv::Mat expected, actual;
        cv::warpAffine(src, expected, cv::Matx23f(1, 0, m[0], 0, 1, m[1]), size, cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
        beauty::translateMask(src, actual, size, m[0], m[1]);
        ASSERT_EQ(actual.size(), size);
        EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0) << "move " << m[0] << ", " << m[1];
    }
}
