// The person mask road of the processor with the stand-in models: smoothing over time, the
// guided filter, the matting model's own road, the mask cache and the feather of a frame.
// The stand-ins read red as the person (mask = red / 255).
#include "PortraitProcessorTestAccess.h"
#include "portraitprocessor/PortraitSteps.h"
#include "support/BuildPaths.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using Access = PortraitProcessorTest;

namespace {

// Model paths are built at run time from the test model root, so the tests do not depend on the
// working directory.
QString model(const char *file)
{
    return QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init/") + file;
}
// Altered models sit in a folder of their own but keep the regular file name, so kHumanSeg and
// kRvm serve both helpers.
QString variant(const char *folder, const char *file)
{
    return QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/variants/") + folder + "/" + file;
}

const char *const kSelfie = "selfie_segmentation.onnx";
const char *const kHumanSeg = "human_segmentation_pphumanseg_2023mar.onnx";
const char *const kRvm = "rvm_mobilenetv3_fp32.onnx";

// OpenCV stores the channels as blue, green, red, hence red in third place. With one value
// everywhere, a resize cannot blur the expected mask.
cv::Mat uniformRed(cv::Size size, int red) { return cv::Mat(size, CV_8UC3, cv::Scalar(0, 0, red)); }

// A person (red block) on a dark background, ending well above the bottom edge.
cv::Mat personFrame(cv::Size size)
{
    // Red is 0 here, so the expected mask is 0. Blue 30 and green 40 give a grey of about 27
    // against about 76 for the person, so a grey guide has an edge where the mask has one.
    cv::Mat m(size, CV_8UC3, cv::Scalar(30, 40, 0));
    // At 320 x 240 this block covers columns 106 to 211 and rows 30 to 149, which leaves 90
    // background rows below it.
    m(cv::Rect(size.width / 3, size.height / 8, size.width / 3, size.height / 2)).setTo(cv::Scalar(0, 0, 255));
    return m;
}

// Largest difference of a single element, so one bad pixel is enough to fail. cv::norm throws when
// the two matrices differ in size or type.
double maxAbsDiff(const cv::Mat &a, const cv::Mat &b) { return cv::norm(a, b, cv::NORM_INF); }

// --- classifiers ---------------------------------------------------------------------------------

class ClassifierMask : public ::testing::TestWithParam<const char *> {};

TEST_P(ClassifierMask, SecondMaskIsSevenTenthsNewAndThreeTenthsOld)
{
    PortraitProcessor p;
    ASSERT_TRUE(Access::loadSegmenter(p, model(GetParam())));
    const cv::Size size(160, 120);
    // Cloned because the second call may write into the same buffer, and the first mask is still
    // needed for the expected value.
    const cv::Mat first = Access::segmentPerson(p, uniformRed(size, 200)).clone();
    ASSERT_EQ(first.size(), size);
    ASSERT_EQ(first.type(), CV_32FC1);
    // There is no older mask to mix in yet, so the first result must be the plain model output,
    // 200 / 255 = 0.784.
    EXPECT_NEAR(cv::mean(first)[0], 200.0 / 255.0, 2e-3);

    const cv::Mat second = Access::segmentPerson(p, uniformRed(size, 60)).clone();
    // Worked through: 0.7 * 60 / 255 = 0.165 plus 0.3 * 0.784 = 0.235 gives 0.400. The measured
    // mean of the first mask is used, so its small error does not count against the second.
    const cv::Mat expected(size, CV_32FC1, cv::Scalar(0.7 * 60.0 / 255.0 + 0.3 * cv::mean(first)[0]));
    EXPECT_LT(maxAbsDiff(second, expected), 1e-3);
    // The stored history is the blended mask and not the raw one, so a third frame would be mixed
    // with 0.400 and older frames fade out gradually.
    EXPECT_LT(maxAbsDiff(Access::previousMask(p), expected), 1e-3);
    EXPECT_TRUE(Access::matteForeground(p).empty()) << "only the matting model yields a foreground";
}

INSTANTIATE_TEST_SUITE_P(Models, ClassifierMask, ::testing::Values(kSelfie, kHumanSeg));

TEST(ClassifierMaskGuide, EdgesFollowTheGuideAndStayInRange)
{
    PortraitProcessor p;
    ASSERT_TRUE(Access::loadSegmenter(p, model(kSelfie)));
    const cv::Mat frame = personFrame({320, 240});
    const cv::Mat mask = Access::segmentPerson(p, frame).clone();
    ASSERT_EQ(mask.size(), frame.size());
    ASSERT_FALSE(Access::guidedMask(p).empty()) << "the guided filter must have run";
    double lo = 0, hi = 0;
    cv::minMaxLoc(mask, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    // The guided result is the clamped guided filter of the mask brought to frame size.
    cv::Mat small;
    cv::resize(frame, small, cv::Size(256, 256), 0, 0, cv::INTER_AREA);
    std::vector<cv::Mat> ch;
    cv::split(small, ch);
    cv::Mat raw;
    ch[2].convertTo(raw, CV_32F, 1.0 / 255.0);
    cv::resize(raw, raw, frame.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    gray.convertTo(gray, CV_32F, 1.0 / 255.0);
    cv::Mat expected;
    // The guide is the grey frame scaled to 0..1. The values 8, 0.001 and 2 have to agree with
    // those the processor uses, so change them together.
    portrait::refineMaskGuided(gray, raw, expected, 8, 0.001f, 2);
    // A guided filter fits a straight line per window and can overshoot beside a strong edge, so
    // the reference needs the same limit to 0..1 as the mask.
    expected = cv::min(cv::max(expected, 0.0), 1.0);
    EXPECT_LT(maxAbsDiff(mask, expected), 1e-3);
}

TEST(ClassifierMaskNaN, NaNModelGivesAFiniteMask)
{
    PortraitProcessor p;
    ASSERT_TRUE(Access::loadSegmenter(p, variant("seg_nan", kHumanSeg)));
    const cv::Mat frame = personFrame({320, 240});
    // The frame is const, but that covers only the matrix header; writing through a sub-rectangle
    // still changes its pixels.
    frame(cv::Rect(0, 0, 40, 40)).setTo(cv::Scalar(0, 0, 0)); // black: the stand-in divides 0 by 0
    // The second round matters because it blends with the mask kept from the first. A NaN stored
    // there would spread into later frames even if the first result looked right.
    for (int i = 0; i < 2; ++i) {
        const cv::Mat mask = Access::personMask(p, frame, PortraitProcessor::BackgroundBlur, false);
        ASSERT_EQ(mask.size(), frame.size());
        // checkRange also rejects NaN and infinity. Its upper bound is exclusive, so the small
        // margin is needed to let a mask value of exactly 1.0 pass.
        EXPECT_TRUE(cv::checkRange(mask, true, nullptr, -1e-6, 1.0 + 1e-6));
    }
}

TEST(ClassifierMaskCleanup, CleanupRunsExceptInLowLatency)
{
    PortraitProcessor p;
    ASSERT_TRUE(Access::loadSegmenter(p, model(kSelfie)));
    const cv::Size size(320, 240);
    const cv::Mat frame = personFrame(size);
    // At 320 x 240 this is (160, 180): in the middle of the person's columns, but 30 rows below
    // the block's end at row 150.
    const cv::Point belowPerson(size.width / 2, size.height / 8 + size.height / 2 + 30);

    const cv::Mat full = Access::personMask(p, frame, PortraitProcessor::BackgroundBlur, false).clone();
    // The frame has no red at this point, so the model gives 0 there. A value above 0.7 can only
    // come from the cleanup that extends the person downwards.
    EXPECT_GT(full.at<float>(belowPerson), 0.7f) << "the lower-body band";

    // A second processor keeps the smoothing history and the cache of the first run out of the
    // low-latency result.
    PortraitProcessor q;
    ASSERT_TRUE(Access::loadSegmenter(q, model(kSelfie)));
    const cv::Mat fast = Access::personMask(q, frame, PortraitProcessor::BackgroundBlur, true).clone();
    EXPECT_LT(fast.at<float>(belowPerson), 0.05f);
}

// --- matting model -------------------------------------------------------------------------------

TEST(MattingMask, KeepsTheForegroundAndSkipsSmoothingGuideAndCleanup)
{
    PortraitProcessor p;
    ASSERT_TRUE(Access::loadSegmenter(p, model(kRvm)));
    const cv::Size size(320, 240);
    const cv::Mat frame = personFrame(size);
    const cv::Point belowPerson(size.width / 2, size.height / 8 + size.height / 2 + 20);
    // Smoothing two equal frames would not change the numbers, so the empty previous mask checked
    // after the loop is what shows that no history is kept.
    for (int i = 0; i < 2; ++i) {
        const cv::Mat mask = Access::personMask(p, frame, PortraitProcessor::BackgroundBlur, false);
        ASSERT_EQ(mask.size(), size);
        // pha = red, untouched: no smoothing, no guide, no band below the person.
        cv::Mat expected;
        std::vector<cv::Mat> ch;
        cv::split(frame, ch);
        ch[2].convertTo(expected, CV_32F, 1.0 / 255.0);
        // The limit is far tighter than the 1e-3 of the classifiers: with no filter on this road,
        // only float rounding may separate the two masks.
        EXPECT_LT(maxAbsDiff(mask, expected), 1e-5);
        EXPECT_LT(mask.at<float>(belowPerson), 1e-6f);
    }
    EXPECT_TRUE(Access::previousMask(p).empty());
    EXPECT_TRUE(Access::guidedMask(p).empty());
    // The foreground is a colour picture in 8-bit BGR at frame size, kept beside the mask from the
    // last run.
    const cv::Mat fg = Access::matteForeground(p);
    ASSERT_EQ(fg.size(), size);
    EXPECT_EQ(fg.type(), CV_8UC3);
}

// The stand-in fails on a frame whose blue reaches 255 (at 640 x 480).
const cv::Size kThrowSize(640, 480);

cv::Mat throwingFrame()
{
    cv::Mat m = personFrame(kThrowSize);
    // Blue is at most 30 in the rest of the frame, so this small block alone makes the model fail.
    m(cv::Rect(4, 4, 4, 4)).setTo(cv::Scalar(255, 0, 0));
    return m;
}

TEST(MaskCache, ModelWithoutOutputReusesTheLastGoodMask)
{
    PortraitProcessor p;
    ASSERT_TRUE(Access::loadSegmenter(p, variant("rvm_bluethrows", kRvm)));
    test::MessageCapture capture; // the failed runs warn; keep them out of the output
    // The clone must stay independent of the processor, otherwise the later comparison could
    // compare a buffer with itself.
    const cv::Mat good = Access::personMask(p, personFrame(kThrowSize), PortraitProcessor::BackgroundBlur, false).clone();
    // The person covers 213 * 240 = 51120 pixels, so a good mask sums far above 1000. An empty one
    // would make the reuse check below meaningless.
    ASSERT_GT(cv::sum(good)[0], 1000.0);
    const cv::Mat reused = Access::personMask(p, throwingFrame(), PortraitProcessor::BackgroundBlur, false);
    EXPECT_EQ(maxAbsDiff(reused, good), 0.0);

    // Another effect or another size cannot use it: the whole picture is background.
    const cv::Mat otherEffect = Access::personMask(p, throwingFrame(), PortraitProcessor::BackgroundReplace, false);
    EXPECT_EQ(cv::countNonZero(otherEffect), 0);
    // A good run refills the cache for the blur effect, so the next failure can miss it only
    // because of the size.
    Access::personMask(p, personFrame(kThrowSize), PortraitProcessor::BackgroundBlur, false);
    cv::Mat larger;
    // Nearest-neighbour scaling copies pixels, so blue stays at exactly 255 and the model still
    // fails; an averaging filter could lower it.
    cv::resize(throwingFrame(), larger, cv::Size(720, 540), 0, 0, cv::INTER_NEAREST);
    const cv::Mat otherSize = Access::personMask(p, larger, PortraitProcessor::BackgroundBlur, false);
    ASSERT_EQ(otherSize.size(), larger.size());
    EXPECT_EQ(cv::countNonZero(otherSize), 0);
}

TEST(MaskCache, NothingCachedGivesAnAllZeroMask)
{
    PortraitProcessor p;
    ASSERT_TRUE(Access::loadSegmenter(p, variant("rvm_bluethrows", kRvm)));
    test::MessageCapture capture;
    const cv::Mat mask = Access::personMask(p, throwingFrame(), PortraitProcessor::BackgroundBlur, false);
    // Even without a usable mask the caller gets the frame's size and the float type, so it can go
    // on without a special case.
    ASSERT_EQ(mask.size(), kThrowSize);
    ASSERT_EQ(mask.type(), CV_32FC1);
    EXPECT_EQ(cv::countNonZero(mask), 0);

    // No model at all behaves the same.
    PortraitProcessor q;
    EXPECT_EQ(cv::countNonZero(Access::personMask(q, personFrame({64, 48}), PortraitProcessor::BackgroundBlur, false)), 0);
}

TEST(MaskCache, EffectSwitchDropsTheCache)
{
    PortraitProcessor p;
    ASSERT_TRUE(Access::loadSegmenter(p, model(kSelfie)));
    p.setEffect(PortraitProcessor::BackgroundBlur);
    // The frame takes the public road here, which fills both the cache and the smoothing history
    // before the switch.
    p.applyEffect(personFrame({320, 240}));
    ASSERT_FALSE(Access::cachedMask(p).empty());
    p.setEffect(PortraitProcessor::BackgroundReplace);
    // Checked before another frame is processed, so setEffect itself must do the clearing.
    EXPECT_TRUE(Access::cachedMask(p).empty());
    EXPECT_TRUE(Access::previousMask(p).empty());
}

// --- recurrent state resets ----------------------------------------------------------------------

TEST(MattingReset, HundredFramesWithoutPortraitEffectResetTheStateAtMostOnce)
{
    PortraitProcessor p;
    ASSERT_TRUE(Access::loadSegmenter(p, model(kRvm)));
    const cv::Mat frame = personFrame({320, 240});
    p.setEffect(PortraitProcessor::BackgroundBlur);
    p.applyEffect(frame);
    // The capture starts after the first blurred frame, so messages from loading and from that run
    // are not counted.
    test::MessageCapture capture;
    p.setEffect(PortraitProcessor::None);
    for (int i = 0; i < 100; ++i)
        p.applyEffect(frame);
    // The text says that the temporal state was reset. Leaving the portrait effect writes it once;
    // a reset on each idle frame would give up to 100 lines. The match depends on the exact
    // wording of the log.
    EXPECT_EQ(capture.count(QStringLiteral("[OnnxSegmenter][RVM] 时序状态已重置")), 1);

    // Segmenting again arms the next reset.
    capture.clear();
    p.setEffect(PortraitProcessor::BackgroundBlur);
    p.applyEffect(frame);
    p.setEffect(PortraitProcessor::None);
    p.applyEffect(frame);
    EXPECT_EQ(capture.count(QStringLiteral("[OnnxSegmenter][RVM] 时序状态已重置")), 1);
}

// --- feather of a frame --------------------------------------------------------------------------

struct FeatherCase {
    const char *name;
    bool lowLatency;
    int downscale;
    bool openCl;
    // Kernel size expected from the mode; it goes straight into the reference call and is not
    // given to the processor.
    int kernel;
};

// GoogleTest finds this function through the argument's namespace and prints the row name instead
// of the raw bytes of the struct.
void PrintTo(const FeatherCase &c, std::ostream *os) { *os << c.name; }

class FrameFeather : public ::testing::TestWithParam<FeatherCase> {};

TEST_P(FrameFeather, UsesTheKernelOfTheModeOnEitherRoad)
{
    const FeatherCase c = GetParam();
    PortraitProcessor p;
    cv::Mat mask = cv::Mat::zeros(360, 640, CV_32FC1);
    // The block ends at row 60 + 300 = 360, the bottom edge of the mask, so the handling of the
    // border is compared too.
    mask(cv::Rect(200, 60, 240, 300)).setTo(1.0f);
    // The changes go into a local copy of the parameters that is handed to the stage, which leaves
    // the processor's own settings alone.
    auto params = Access::snapshot(p);
    params.lowLatency = c.lowLatency;
    params.featherDownscale = c.downscale;
    params.openCl = c.openCl;
    test::MessageCapture capture;
    const cv::Mat out = Access::featherForFrame(p, mask, params).clone();
    const cv::Mat expected = portrait::featherMask(mask, c.kernel, c.downscale).clone();
    EXPECT_LT(maxAbsDiff(out, expected), 1e-5);
    // The warm-up must finish within the first call on the OpenCL road and must not run at all on
    // the other.
    EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] OpenCL 内核预热完成")), c.openCl ? 1 : 0);
    Access::featherForFrame(p, mask, params);
    EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] OpenCL 内核预热 (worker线程)...")), c.openCl ? 1 : 0)
        << "the warm-up runs once per processor";
}

// Low latency picks kernel 3 and normal mode 5. Neither the downscale nor the OpenCL road changes
// that choice.
INSTANTIATE_TEST_SUITE_P(Table, FrameFeather,
                         ::testing::Values(FeatherCase{"Normal", false, 1, false, 5},
                                           FeatherCase{"LowLatency", true, 1, false, 3},
                                           FeatherCase{"Downscale2", false, 2, false, 5},
                                           FeatherCase{"Downscale3LowLatency", true, 3, false, 3},
                                           FeatherCase{"OpenClRoad", false, 1, true, 5},
                                           FeatherCase{"OpenClRoadDownscale3", false, 3, true, 5}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
