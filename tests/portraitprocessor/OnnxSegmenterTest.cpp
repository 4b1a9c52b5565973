#include "OnnxTestSupport.h"

#include "portraitprocessor/GpuExecutionProvider.h"
#include "portraitprocessor/OnnxSegmenter.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <opencv2/imgproc.hpp>

using namespace onnxtest;

namespace {

// The names matter as much as the contents: the segmenter chooses its variant from the file name,
// so the model variants keep these names and differ only by folder.
const QString kHumanSeg = "human_segmentation_pphumanseg_2023mar.onnx";
const QString kSelfie = "selfie_segmentation.onnx";
const QString kRvm = "rvm_mobilenetv3_fp32.onnx";

// Left half red (the stand-in models' person), right half black.
cv::Mat halfRed(cv::Size size = {320, 240})
{
    // Relies on the default colour of frameWith, which is red in BGR order. An odd width rounds
    // the red half down: 333 columns give 166 red ones.
    return frameWith(size, cv::Rect(0, 0, size.width / 2, size.height));
}

// Mean of the mask over the left and the right half.
std::pair<double, double> halves(const cv::Mat &mask)
{
    // Four columns on each side of the middle are left out, so that smoothing at the colour edge
    // does not pull the means. A 320 column mask is averaged over columns 0 to 155 and 164 to 319.
    // The mask must be more than 8 columns wide.
    const int w = mask.cols / 2;
    return {cv::mean(mask(cv::Rect(0, 0, w - 4, mask.rows)))[0],
            cv::mean(mask(cv::Rect(w + 4, 0, mask.cols - w - 4, mask.rows)))[0]};
}

// Switches the GPU hook on for one scope. The destructor also runs when a failing ASSERT leaves
// the test early, so the setting does not reach later tests. Declare it before the load that
// should see it.
class GpuHookFaked {
public:
    GpuHookFaked() { setGpuExecutionProviderSucceedsForTesting(true); }
    ~GpuHookFaked() { setGpuExecutionProviderSucceedsForTesting(false); }
};

} // namespace

// --- variant choice ------------------------------------------------------------------------------

struct VariantCase {
    const char *path;
    OnnxSegmenter::ModelVariant variant;
};

void PrintTo(const VariantCase &c, std::ostream *os)
{
    *os << c.path;
}

class SegmenterVariant : public ::testing::TestWithParam<VariantCase> {};

// variantForPath is static and works on the text of the path, so these files need not exist.
TEST_P(SegmenterVariant, IsTakenFromTheFileNameOnly)
{
    EXPECT_EQ(OnnxSegmenter::variantForPath(GetParam().path), GetParam().variant);
}

// The pairs show that letter case is ignored, that a folder name has no say even when it contains
// rvm, and that an unrecognised file name falls back to MediaPipeSelfie.
INSTANTIATE_TEST_SUITE_P(
    Paths, SegmenterVariant,
    ::testing::Values(VariantCase{"/opt/models_init/rvm_mobilenetv3_fp32.onnx", OnnxSegmenter::RvmAlphaMatting},
                      VariantCase{"/opt/models_init/My_RVM_Model.ONNX", OnnxSegmenter::RvmAlphaMatting},
                      VariantCase{"/home/u/rvm_models/human_segmentation_pphumanseg_2023mar.onnx",
                                  OnnxSegmenter::PpHumanSeg},
                      VariantCase{"/home/u/RVM/selfie_segmentation.onnx", OnnxSegmenter::MediaPipeSelfie},
                      VariantCase{"/x/PPHumanSeg_lite.onnx", OnnxSegmenter::PpHumanSeg},
                      VariantCase{"/x/anything.onnx", OnnxSegmenter::MediaPipeSelfie}));

TEST(SegmenterLoad, AFolderNamedLikeTheMattingModelStillLoadsTheClassifier)
{
    // Declared before the segmenter so that whatever load reads comes from a private, empty
    // settings file.
    ScopedSettings settings;
    OnnxSegmenter seg;
    // The second argument forces the CPU when true; false lets load try the GPU provider first.
    ASSERT_TRUE(seg.load(variant("rvm_models", kHumanSeg), false));
    EXPECT_EQ(seg.variant(), OnnxSegmenter::PpHumanSeg);
    EXPECT_TRUE(seg.usesOrt());
    cv::Mat mask, fg;
    ASSERT_TRUE(seg.segment(halfRed(), mask, fg));
    // Classifiers deliver a mask only; a foreground comes from the matting model.
    EXPECT_TRUE(fg.empty());
    auto [left, right] = halves(mask);
    EXPECT_NEAR(left, 1.0, 0.02);
    EXPECT_NEAR(right, 0.0, 0.02);
}

// --- output layouts and the person channel -------------------------------------------------------

struct LayoutCase {
    const char *name;
    const char *folder; // empty: the model folder
    const char *file;
};

void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class SegmenterOutputLayout : public ::testing::TestWithParam<LayoutCase> {};

// The same picture must give the same mask whatever the shape of the model's output. A channel or
// layout read wrongly would swap, mix or flatten the two halves.
TEST_P(SegmenterOutputLayout, PersonChannelIsReadWhereTheModelPutsIt)
{
    ScopedSettings settings;
    const LayoutCase c = GetParam();
    const QString path = QString(c.folder).isEmpty() ? model(c.file) : variant(c.folder, c.file);
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(path, false));
    ASSERT_TRUE(seg.usesOrt());
    // An odd size that fits no model input, so the mask has to be scaled back to exactly 333x250.
    const cv::Mat frame = halfRed({333, 250});
    cv::Mat mask, fg;
    ASSERT_TRUE(seg.segment(frame, mask, fg));
    EXPECT_EQ(mask.type(), CV_32FC1);
    EXPECT_EQ(mask.size(), frame.size());
    auto [left, right] = halves(mask);
    EXPECT_NEAR(left, 1.0, 0.02);
    EXPECT_NEAR(right, 0.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SegmenterOutputLayout,
    ::testing::Values(LayoutCase{"TwoChannelsFirst", "", "human_segmentation_pphumanseg_2023mar.onnx"},
                      LayoutCase{"OneChannelFirst", "seg_onechannel", "human_segmentation_pphumanseg_2023mar.onnx"},
                      LayoutCase{"ThreeDims", "seg_3d", "human_segmentation_pphumanseg_2023mar.onnx"},
                      LayoutCase{"TwoDims", "seg_2d", "human_segmentation_pphumanseg_2023mar.onnx"},
                      LayoutCase{"SelfieChannelLast", "", "selfie_segmentation.onnx"},
                      LayoutCase{"SelfiePlanarInput", "selfie_nchw_in", "selfie_segmentation.onnx"}),
    [](const auto &info) { return std::string(info.param.name); });

// One NaN would spread through the means and into later blending, so the mask has to be finite
// while the two halves keep their values.
TEST(SegmenterOutput, NaNFromTheModelBecomesZero)
{
    ScopedSettings settings;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(variant("seg_nan", kHumanSeg), true));
    cv::Mat mask, fg;
    ASSERT_TRUE(seg.segment(halfRed(), mask, fg));
    // With quiet set, checkRange returns false for a NaN or an out-of-range value instead of
    // throwing.
    EXPECT_TRUE(cv::checkRange(mask, true, nullptr, -1e6, 1e6));
    auto [left, right] = halves(mask);
    EXPECT_NEAR(left, 1.0, 0.02);
    EXPECT_NEAR(right, 0.0, 0.02);
}

TEST(SegmenterOutput, EmptyFrameGivesNothing)
{
    ScopedSettings settings;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(model(kHumanSeg), false));
    // Both outputs start filled, which proves that a refused frame clears them rather than leaving
    // the previous result in place.
    cv::Mat mask(4, 4, CV_32FC1, cv::Scalar(1)), fg(4, 4, CV_8UC3);
    EXPECT_FALSE(seg.segment(cv::Mat(), mask, fg));
    EXPECT_TRUE(mask.empty());
    EXPECT_TRUE(fg.empty());
}

// Frames of another pixel layout than BGR reach the models' input filling too: four channels
// are read by their colour bytes, one channel gives no mask (and no read beyond the row).
TEST(SegmenterOutput, FramesOfAnotherLayoutOnClassifierAndMattingModel)
{
    ScopedSettings settings;
    for (const QString &file : {kHumanSeg, kRvm}) {
        SCOPED_TRACE(file.toStdString());
        OnnxSegmenter seg;
        ASSERT_TRUE(seg.load(model(file), false));
        cv::Mat bgra, grey;
        cv::cvtColor(halfRed(), bgra, cv::COLOR_BGR2BGRA);
        cv::cvtColor(halfRed(), grey, cv::COLOR_BGR2GRAY);
        cv::Mat mask, fg;
        ASSERT_TRUE(seg.segment(bgra, mask, fg));
        auto [left, right] = halves(mask);
        EXPECT_NEAR(left, 1.0, 0.02);
        EXPECT_NEAR(right, 0.0, 0.02);

        test::MessageCapture log;
        // mask still holds the result of the four-channel frame here, so its emptiness shows that
        // the refusal clears it.
        EXPECT_FALSE(seg.segment(grey, mask, fg));
        EXPECT_TRUE(mask.empty());
        EXPECT_TRUE(fg.empty());
    }
}

// --- health rule ---------------------------------------------------------------------------------

struct HealthCase {
    const char *name;
    cv::Mat mask;
    bool healthy;
};

// Lets a failing case print its name; without it GoogleTest would dump the raw bytes of the
// struct, cv::Mat header included.
void PrintTo(const HealthCase &c, std::ostream *os)
{
    *os << c.name;
}

class MaskHealth : public ::testing::TestWithParam<HealthCase> {};

TEST_P(MaskHealth, Judged)
{
    EXPECT_EQ(OnnxSegmenter::isMaskHealthy(GetParam().mask), GetParam().healthy);
}

static cv::Mat withNaN()
{
    // Without the NaN this mask equals the healthy Half case, so the single bad pixel alone
    // decides the verdict.
    cv::Mat m(8, 8, CV_32FC1, cv::Scalar(0.5));
    m.at<float>(3, 3) = std::nanf("");
    return m;
}

static cv::Mat meanOf(double mean)
{
    // One bright pixel among many dark ones, so the mean is small but not zero.
    cv::Mat m(100, 100, CV_32FC1, cv::Scalar(0));
    // The pixel carries the whole sum: a mean of 0.002 over 10000 pixels needs the value 20, and
    // 0.0005 needs 5.
    m.at<float>(0, 0) = float(mean * m.total());
    return m;
}

// The two small means enclose the lower limit, which lies between 0.0005 and 0.002. A mask of all
// ones is as unhealthy as one of all zeros. The float rule does not reach other types: zeros in
// CV_8UC1 pass, while the same zeros as floats fail.
INSTANTIATE_TEST_SUITE_P(
    Masks, MaskHealth,
    ::testing::Values(HealthCase{"Empty", cv::Mat(), false},
                      HealthCase{"MeanFiveTenThousandths", meanOf(0.0005), false},
                      HealthCase{"MeanTwoThousandths", meanOf(0.002), true},
                      HealthCase{"NaN", withNaN(), false},
                      HealthCase{"AllOnes", cv::Mat(8, 8, CV_32FC1, cv::Scalar(1)), false},
                      HealthCase{"AllZeros", cv::Mat(8, 8, CV_32FC1, cv::Scalar(0)), false},
                      HealthCase{"Half", cv::Mat(8, 8, CV_32FC1, cv::Scalar(0.5)), true},
                      HealthCase{"OutOfRange", cv::Mat(8, 8, CV_32FC1, cv::Scalar(2000)), false},
                      HealthCase{"NotFloat", cv::Mat(8, 8, CV_8UC1, cv::Scalar(0)), true}),
    [](const auto &info) { return std::string(info.param.name); });

// The switch needs 30 unhealthy masks without a break. The sequence is 29 empty frames, one
// healthy, 29 empty: 58 unhealthy masks in all, yet no switch, since the healthy one sets the
// count back to zero. The next empty frame is the 30th in a row and triggers it.
TEST(SegmenterHealth, ThirtyUnhealthyMasksInARowOnTheGpuSwitchToDnnInTheSameCall)
{
    ScopedSettings settings;
    GpuHookFaked gpu;
    test::MessageCapture log;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(model(kHumanSeg), false));
    EXPECT_TRUE(log.contains("[OnnxSegmenter] GPU 预热完成"));
    // A black frame has no person in it, so the model answers with an all-zero mask, which the
    // health rule rejects.
    const cv::Mat empty = frameWith({160, 120});
    cv::Mat mask, fg;

    for (int i = 0; i < 29; ++i)
        ASSERT_TRUE(seg.segment(empty, mask, fg));
    ASSERT_TRUE(seg.segment(halfRed({160, 120}), mask, fg)); // healthy: the run starts again
    for (int i = 0; i < 29; ++i)
        ASSERT_TRUE(seg.segment(empty, mask, fg));
    EXPECT_TRUE(seg.usesOrt());
    EXPECT_EQ(log.count("判定 GPU 后端不可用"), 0);

    ASSERT_TRUE(seg.segment(empty, mask, fg)); // the 30th in a row
    EXPECT_FALSE(seg.usesOrt());
    EXPECT_TRUE(seg.isLoaded());
    EXPECT_EQ(log.count("[OnnxSegmenter] 连续 30 帧 mask 异常"), 1);
    EXPECT_TRUE(log.contains("[OnnxSegmenter] 已切换到 OpenCV DNN CPU 推理"));
    // The frame that triggers the switch is not lost: its call still succeeds and returns a mask
    // of full size.
    EXPECT_EQ(mask.size(), empty.size());

    // The DNN road then serves the frames and reads the person channel.
    ASSERT_TRUE(seg.segment(halfRed({160, 120}), mask, fg));
    auto [left, right] = halves(mask);
    EXPECT_NEAR(left, 1.0, 0.05);
    EXPECT_NEAR(right, 0.0, 0.05);
}

// Two ways to end up with a CPU session: the GPU provider is not available, or it is available but
// load is told not to use it.
struct CpuCase {
    const char *name;
    bool fakeGpu;
    bool forceCpu;
};

void PrintTo(const CpuCase &c, std::ostream *os)
{
    *os << c.name;
}

class SegmenterCpuSession : public ::testing::TestWithParam<CpuCase> {};

// On a CPU session an all-zero mask is taken as an empty room, not as a broken backend, so the
// switch must stay off.
TEST_P(SegmenterCpuSession, NeverSwitchesOnAnEmptyRoom)
{
    ScopedSettings settings;
    setGpuExecutionProviderSucceedsForTesting(GetParam().fakeGpu);
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(model(kHumanSeg), GetParam().forceCpu));
    cv::Mat mask, fg;
    // 40 frames, well past the 30 that would trigger the switch on a GPU session.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(seg.segment(frameWith({96, 64}), mask, fg));
    EXPECT_TRUE(seg.usesOrt());
    setGpuExecutionProviderSucceedsForTesting(false);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SegmenterCpuSession,
                         ::testing::Values(CpuCase{"NoGpuProvider", false, false},
                                           CpuCase{"CpuForced", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- the switch to the CPU -----------------------------------------------------------------------

TEST(SegmenterFallback, ClassifierMovesToDnnAndReadsChannelLastOutput)
{
    ScopedSettings settings;
    OnnxSegmenter seg;
    // Planar input, channel-last output: the DNN road must read [1, 256, 256, 1] as one channel.
    ASSERT_TRUE(seg.load(variant("selfie_nchw_in", kSelfie), false));
    EXPECT_TRUE(seg.forceFallbackToCpu());
    EXPECT_FALSE(seg.usesOrt());
    cv::Mat mask, fg;
    ASSERT_TRUE(seg.segment(halfRed(), mask, fg));
    auto [left, right] = halves(mask);
    EXPECT_NEAR(left, 1.0, 0.05);
    EXPECT_NEAR(right, 0.0, 0.05);

    // Opened after the first switch, so an empty log means that the second call neither reloads
    // nor reports anything.
    test::MessageCapture log;
    EXPECT_TRUE(seg.forceFallbackToCpu()); // already there
    EXPECT_TRUE(log.texts().isEmpty());
}

// The matting model has no DNN road. A fallback request therefore unloads it and returns false,
// and segment fails from then on.
TEST(SegmenterFallback, MattingModelIsDisabledNotMoved)
{
    ScopedSettings settings;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(model(kRvm), false));
    test::MessageCapture log;
    EXPECT_FALSE(seg.forceFallbackToCpu());
    EXPECT_TRUE(log.contains("[OnnxSegmenter] forceFallbackToCpu: RVM 不支持 DNN 降级, 卸载并禁用"));
    EXPECT_FALSE(seg.isLoaded());
    cv::Mat mask, fg;
    EXPECT_FALSE(seg.segment(halfRed(), mask, fg));

    log.clear();
    // A repeated request returns true although no model is loaded. True means that there is
    // nothing left to move, so callers need isLoaded to learn whether segment can work.
    EXPECT_TRUE(seg.forceFallbackToCpu());
    EXPECT_TRUE(log.texts().isEmpty());
}

// The DNN reload needs the path kept from load, and unload forgets it. Unlike a repeated fallback,
// this request returns false and logs the reason.
TEST(SegmenterFallback, AfterUnloadThereIsNoPathToReload)
{
    ScopedSettings settings;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(model(kHumanSeg), false));
    seg.unload();
    test::MessageCapture log;
    EXPECT_FALSE(seg.forceFallbackToCpu());
    EXPECT_TRUE(log.contains("[OnnxSegmenter] forceFallbackToCpu: 未记录模型路径, 无法重新加载 DNN"));
    EXPECT_FALSE(seg.isLoaded());
}

// --- recurrent matting ---------------------------------------------------------------------------

namespace {

// The stand-in matting model writes the frames since the last state reset into fgr's red byte
// and the downsample ratio into its green byte.
int frameCount(const cv::Mat &fg)
{
    // Index 2 is red in BGR order. The foreground must be a non-empty CV_8UC3 image.
    return fg.at<cv::Vec3b>(fg.rows / 2, fg.cols / 2)[2];
}

// One byte step is about 0.004, so a ratio of 0.7 comes back as 178 or 179 over 255; comparisons
// need a tolerance such as 0.01.
double ratioOf(const cv::Mat &fg)
{
    return fg.at<cv::Vec3b>(fg.rows / 2, fg.cols / 2)[1] / 255.0;
}

} // namespace

class RvmRefused : public ::testing::TestWithParam<const char *> {};

// A matting model whose tensor names do not match is refused for good. The single refusal line and
// the missing DNN messages show that load does not go on to the fallback used for classifiers.
TEST_P(RvmRefused, WrongTensorNamesAreRefusedWithoutTryingDnn)
{
    ScopedSettings settings;
    test::MessageCapture log;
    OnnxSegmenter seg;
    EXPECT_FALSE(seg.load(variant(GetParam(), kRvm), false));
    EXPECT_FALSE(seg.isLoaded());
    EXPECT_EQ(log.count("[OnnxSegmenter] RVM 模型 input/output 名称不匹配, 拒绝加载."), 1);
    EXPECT_TRUE(log.contains("[OnnxSegmenter] RVM 必须走 ONNX Runtime, 加载失败不降级 DNN"));
    EXPECT_FALSE(log.contains("DNN 模型加载"));
    EXPECT_FALSE(log.contains("回退 OpenCV DNN"));
}

INSTANTIATE_TEST_SUITE_P(Models, RvmRefused, ::testing::Values("rvm_noratio", "rvm_badnames"));

// A long side above the default limit of 1280 is scaled down before inference, and mask and
// foreground are scaled back to the frame. 1920x1080 runs at 1280x720 with ratio 0.4; 640x480
// already fits, runs unscaled and gets 0.7.
TEST(Rvm, InputSizeAndRatioFollowTheFrame)
{
    ScopedSettings settings;
    // Has to exist before load, because the warm-up message is written there.
    test::MessageCapture log;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(model(kRvm), false));
    EXPECT_TRUE(log.contains("[OnnxSegmenter] RVM 预热完成"));
    cv::Mat mask, fg;

    ASSERT_TRUE(seg.segment(halfRed({1920, 1080}), mask, fg));
    EXPECT_EQ(mask.size(), cv::Size(1920, 1080));
    EXPECT_EQ(fg.size(), cv::Size(1920, 1080));
    EXPECT_NEAR(ratioOf(fg), 0.4, 0.01);
    EXPECT_TRUE(log.contains("[OnnxSegmenter][RVM] 推理 ok orig=1920x1080 in=1280x720 ratio=0.4 mask=1920x1080 "
                             "fgr=1920x1080"));
    auto [left, right] = halves(mask);
    EXPECT_NEAR(left, 1.0, 0.02);
    EXPECT_NEAR(right, 0.0, 0.02);

    ASSERT_TRUE(seg.segment(halfRed({640, 480}), mask, fg));
    EXPECT_NEAR(ratioOf(fg), 0.7, 0.01);
    EXPECT_TRUE(log.contains("[OnnxSegmenter][RVM] 推理 ok orig=640x480 in=640x480 ratio=0.7"));
}

// The recurrent state belongs to one input size. Frames of the same size count up 1, 2, 3; a new
// size resets the state once, before the frame is run, so that frame counts as 1 again.
TEST(Rvm, OneResetPerSizeChangeAndTheSequenceStartsAgain)
{
    ScopedSettings settings;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(model(kRvm), false));
    test::MessageCapture log;
    cv::Mat mask, fg;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(seg.segment(halfRed({1280, 720}), mask, fg));
        EXPECT_EQ(frameCount(fg), i);
    }
    // The warm-up ran at this size and reset the state after itself: no second reset.
    EXPECT_EQ(log.count("[OnnxSegmenter][RVM] 时序状态已重置"), 0);

    log.clear();
    ASSERT_TRUE(seg.segment(halfRed({640, 360}), mask, fg));
    EXPECT_EQ(log.count("[OnnxSegmenter][RVM] 时序状态已重置"), 1);
    EXPECT_EQ(frameCount(fg), 1);
    ASSERT_TRUE(seg.segment(halfRed({640, 360}), mask, fg));
    EXPECT_EQ(frameCount(fg), 2);
    EXPECT_EQ(log.count("[OnnxSegmenter][RVM] 时序状态已重置"), 1);

    // An explicit reset restarts the sequence even though the size stays the same.
    seg.resetRvmState();
    ASSERT_TRUE(seg.segment(halfRed({640, 360}), mask, fg));
    EXPECT_EQ(frameCount(fg), 1);
}

// An unusable foreground costs only the foreground: the call still succeeds with a mask, and the
// recurrent state moves on. If the state were dropped with it, the matte would stay at 1 / 255 on
// every frame.
TEST(Rvm, FourChannelForegroundStillAdvancesTheState)
{
    ScopedSettings settings;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(variant("rvm_fgr4", kRvm), false));
    test::MessageCapture log;
    cv::Mat mask, fg;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(seg.segment(halfRed({320, 240}), mask, fg));
        EXPECT_TRUE(fg.empty());
        // This stand-in puts the frame count into the matte: count / 255.
        EXPECT_NEAR(mask.at<float>(120, 160) * 255.0f, float(i), 1e-3);
    }
    EXPECT_EQ(log.count("[OnnxSegmenter][RVM] fgr shape 不正确"), 3);
}

// After an exception the state can no longer be trusted to match the frames, so it is reset and
// both outputs are cleared. The next good frame counts as 1, not 3.
TEST(Rvm, AFailedRunResetsTheState)
{
    ScopedSettings settings;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(variant("rvm_bluethrows", kRvm), false));
    cv::Mat mask, fg;
    ASSERT_TRUE(seg.segment(halfRed({640, 480}), mask, fg));
    ASSERT_TRUE(seg.segment(halfRed({640, 480}), mask, fg));
    EXPECT_EQ(frameCount(fg), 2);

    test::MessageCapture log;
    // The blue frame makes this model throw. It has the size of the frames before it, so the reset
    // counted below comes from the failure and not from a size change.
    EXPECT_FALSE(seg.segment(frameWith({640, 480}, cv::Rect(0, 0, 640, 480), {255, 0, 0}), mask, fg));
    EXPECT_TRUE(mask.empty());
    EXPECT_TRUE(fg.empty());
    EXPECT_EQ(log.count("[OnnxSegmenter][RVM] ORT 推理失败:"), 1);
    EXPECT_EQ(log.count("[OnnxSegmenter][RVM] 时序状态已重置"), 1);

    ASSERT_TRUE(seg.segment(halfRed({640, 480}), mask, fg));
    EXPECT_EQ(frameCount(fg), 1);
}

// Without a readable matte there is no result at all, so segment returns false, in contrast to a
// bad foreground.
TEST(Rvm, ThreeDimensionalMatteGivesNoMask)
{
    ScopedSettings settings;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(variant("rvm_pha3d", kRvm), false));
    test::MessageCapture log;
    cv::Mat mask, fg;
    EXPECT_FALSE(seg.segment(halfRed(), mask, fg));
    EXPECT_TRUE(log.contains("[OnnxSegmenter][RVM] pha shape 不正确, 维度: 3"));
}

// One configured limit with the input size and ratio it must lead to. The ratio is text because it
// is compared with the log line.
struct LimitCase {
    int setting;
    cv::Size frame;
    cv::Size expectedInput;
    const char *ratio;
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << "limit " << c.setting << ", frame " << c.frame;
}

class RvmLongSideLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RvmLongSideLimit, IsClampedToItsRange)
{
    // The limit is read once per process; every case runs in a process of its own.
    ScopedSettings settings;
    // Must follow ScopedSettings, which points the settings at a fresh file, and come before the
    // first use of the limit.
    Configer::instance()->setInt("Segmentation/RvmMaxLongSide", GetParam().setting);
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(model(kRvm), false));
    test::MessageCapture log;
    cv::Mat mask, fg;
    ASSERT_TRUE(seg.segment(halfRed(GetParam().frame), mask, fg));
    EXPECT_EQ(mask.size(), GetParam().frame);
    const QString expected = QString("in=%1x%2 ratio=%3")
                                 .arg(GetParam().expectedInput.width)
                                 .arg(GetParam().expectedInput.height)
                                 .arg(GetParam().ratio);
    EXPECT_TRUE(log.contains(expected)) << log.texts().join("\n").toStdString();
}

// 100 is raised to 256, and 1080 * 256 / 1920 gives the height of 144. With 5000 the frame keeps
// its own size, as inputs are not enlarged to the limit. 1280 halves a 2560x1440 frame. The ratio
// follows the scaled input: the same 1920x1080 frame gets 0.7 in the first case and 0.4 in the
// second.
INSTANTIATE_TEST_SUITE_P(Limits, RvmLongSideLimit,
                         ::testing::Values(LimitCase{100, {1920, 1080}, {256, 144}, "0.7"},
                                           LimitCase{5000, {1920, 1080}, {1920, 1080}, "0.4"},
                                           LimitCase{1280, {2560, 1440}, {1280, 720}, "0.4"}),
                         [](const auto &info) { return "Limit" + std::to_string(info.param.setting); });

TEST(Rvm, TimingLineEverySixtyRunsOnAThread)
{
    ScopedSettings settings;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(model(kRvm), false)); // the warm-up is the first run
    test::MessageCapture log;
    cv::Mat mask, fg;
    const cv::Mat frame = halfRed({64, 48});
    // The warm-up and these 58 frames make 59 runs, one short of the first timing line. The next
    // frame is the 60th, and 60 more bring the second line.
    for (int i = 0; i < 58; ++i)
        ASSERT_TRUE(seg.segment(frame, mask, fg));
    EXPECT_EQ(log.count("[RVM-Perf] ep="), 0);
    ASSERT_TRUE(seg.segment(frame, mask, fg));
    EXPECT_EQ(log.count("[RVM-Perf] ep=\"cpu\" Run avg="), 1);
    EXPECT_TRUE(log.contains("in=64x48 ratio=0.7"));
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(seg.segment(frame, mask, fg));
    EXPECT_EQ(log.count("[RVM-Perf] ep="), 2);
}

// Models whose mask is all zeros or all ones whatever the picture shows.
class SegmenterUselessModel : public ::testing::TestWithParam<const char *> {};

// The frames do contain a person, so the model itself is at fault. Both extremes count as
// unhealthy, and the 30th call moves to DNN just as it does for empty frames.
TEST_P(SegmenterUselessModel, OnTheGpuItIsReplacedAfterThirtyFrames)
{
    ScopedSettings settings;
    GpuHookFaked gpu;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(variant(GetParam(), kHumanSeg), false));
    cv::Mat mask, fg;
    for (int i = 0; i < 29; ++i)
        ASSERT_TRUE(seg.segment(halfRed(), mask, fg));
    EXPECT_TRUE(seg.usesOrt());
    ASSERT_TRUE(seg.segment(halfRed(), mask, fg));
    EXPECT_FALSE(seg.usesOrt());
}

INSTANTIATE_TEST_SUITE_P(Models, SegmenterUselessModel, ::testing::Values("seg_zeros", "seg_ones"));

// If ONNX Runtime cannot open a classifier, load falls back to DNN and still returns true. Only
// usesOrt and the log tell the two roads apart.
TEST(SegmenterLoad, ClassifierThatOnnxRuntimeRefusesRunsOnDnn)
{
    ScopedSettings settings;
    test::MessageCapture log;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(variant("seg_dnnonly", kHumanSeg), false));
    EXPECT_TRUE(log.contains("[OnnxSegmenter] ORT 加载失败:"));
    EXPECT_TRUE(log.contains("[OnnxSegmenter] DNN 模型加载成功 (CPU 回退)"));
    EXPECT_FALSE(seg.usesOrt());
    EXPECT_TRUE(seg.isLoaded());
    EXPECT_TRUE(seg.forceFallbackToCpu()); // already on the CPU road
    cv::Mat mask, fg;
    ASSERT_TRUE(seg.segment(halfRed(), mask, fg));
    auto [left, right] = halves(mask);
    EXPECT_NEAR(left, 1.0, 0.05);
    EXPECT_NEAR(right, 0.0, 0.05);
}

TEST(Rvm, GpuSessionIsLabelledInTheTimingLine)
{
    ScopedSettings settings;
    GpuHookFaked gpu;
    test::MessageCapture log;
    OnnxSegmenter seg;
    ASSERT_TRUE(seg.load(model(kRvm), false));
    EXPECT_TRUE(log.contains("[OnnxSegmenter] ORT RVM 模型加载成功 (GPU) 输入数: 6 输出数: 6"));
    cv::Mat mask, fg;
    // 59 frames after the warm-up make 60 runs, enough for exactly one timing line.
    for (int i = 0; i < 59; ++i)
        ASSERT_TRUE(seg.segment(halfRed({64, 48}), mask, fg));
    EXPECT_EQ(log.count("[RVM-Perf] ep=\"directml\" Run avg="), 1);
}
