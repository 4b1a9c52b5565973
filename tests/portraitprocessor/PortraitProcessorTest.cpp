// PortraitProcessor's parameters, routing, frame entry, colour-filter stage and log lines.
#include "CubeWriter.h"
#include "PortraitProcessorTestAccess.h"
#include "support/BuildPaths.h"
#include "support/MessageCapture.h"
#include "support/ScopedPerf.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <thread>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

using Access = PortraitProcessorTest;

namespace {

// A frame with some structure, so that a colour look or a resize changes it visibly.
cv::Mat gradientFrame(cv::Size size)
{
    cv::Mat m(size, CV_8UC3);
    // Blue grows with x and green with y, while red wraps from 255 to 0 along diagonals. Those
    // hard steps make a wrong interpolation show up in the exact comparisons.
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / size.width), uchar(y * 255 / size.height),
                                              uchar((x + y) % 256));
    return m;
}

// --- setters -----------------------------------------------------------------------------------

struct SetterCase {
    const char *name;
    // Type-erased so that rows with different setters fit in one table; the generic lambdas below
    // get their parameter type from this signature.
    std::function<void(PortraitProcessor &)> set;
    // Holds the expectations themselves, because the rows read their values back from different
    // places.
    std::function<void(PortraitProcessor &)> check;
};

void PrintTo(const SetterCase &c, std::ostream *os) { *os << c.name; }

class Setters : public ::testing::TestWithParam<SetterCase> {};

// A new processor per row means that a setter is judged from the default state and cannot be
// helped by an earlier row.
TEST_P(Setters, NormaliseTheirValue)
{
    PortraitProcessor p;
    GetParam().set(p);
    GetParam().check(p);
}

// Reads the value as a frame would get it, through the parameter snapshot.
int blurOf(const PortraitProcessor &p) { return Access::snapshot(p).blurIntensity; }

// The rows pair input outside a range with the nearest value kept. Blur becomes odd and at least
// 1, so 24 turns into 25; hue tolerance stays in 1..90, and spill and intensities in 0..1. A
// preset number such as 9 is stored as given. Hue 120 is blue on OpenCV's 0..179 scale.
INSTANTIATE_TEST_SUITE_P(
    Table, Setters,
    ::testing::Values(
        SetterCase{"Blur0", [](auto &p) { p.setBlurIntensity(0); }, [](auto &p) { EXPECT_EQ(blurOf(p), 1); }},
        SetterCase{"BlurNegative", [](auto &p) { p.setBlurIntensity(-3); }, [](auto &p) { EXPECT_EQ(blurOf(p), 1); }},
        SetterCase{"BlurEven", [](auto &p) { p.setBlurIntensity(24); }, [](auto &p) { EXPECT_EQ(blurOf(p), 25); }},
        SetterCase{"BlurOdd", [](auto &p) { p.setBlurIntensity(25); }, [](auto &p) { EXPECT_EQ(blurOf(p), 25); }},
        SetterCase{"ProcessingSize", [](auto &p) { p.setMaxProcessingSize(-1, 720); },
                   [](auto &p) {
                       // Width and height are treated separately: a negative width becomes 0 while
                       // the valid height of 720 stays.
                       EXPECT_EQ(p.maxProcessingWidth(), 0);
                       EXPECT_EQ(p.maxProcessingHeight(), 720);
                   }},
        SetterCase{"FeatherDownscale0", [](auto &p) { p.setFeatherDownscale(0); },
                   [](auto &p) { EXPECT_EQ(Access::snapshot(p).featherDownscale, 1); }},
        SetterCase{"FeatherDownscale3", [](auto &p) { p.setFeatherDownscale(3); },
                   [](auto &p) { EXPECT_EQ(Access::snapshot(p).featherDownscale, 3); }},
        SetterCase{"ToleranceLow", [](auto &p) { p.setChromaKeyTolerance(0); },
                   [](auto &p) { EXPECT_EQ(Access::chromaKey(p).hueTolerance, 1); }},
        SetterCase{"ToleranceHigh", [](auto &p) { p.setChromaKeyTolerance(120); },
                   [](auto &p) { EXPECT_EQ(Access::chromaKey(p).hueTolerance, 90); }},
        SetterCase{"SpillLow", [](auto &p) { p.setChromaKeySpillSuppression(-0.5f); },
                   [](auto &p) { EXPECT_EQ(Access::chromaKey(p).spill, 0.0f); }},
        SetterCase{"SpillHigh", [](auto &p) { p.setChromaKeySpillSuppression(1.5f); },
                   [](auto &p) { EXPECT_EQ(Access::chromaKey(p).spill, 1.0f); }},
        SetterCase{"PresetIntensityHigh", [](auto &p) { p.setFilterPresetIntensity(1.7f); },
                   [](auto &p) { EXPECT_EQ(Access::colorFilter(p).intensity, 1.0f); }},
        SetterCase{"PresetIntensityLow", [](auto &p) { p.setFilterPresetIntensity(-0.2f); },
                   [](auto &p) { EXPECT_EQ(Access::colorFilter(p).intensity, 0.0f); }},
        SetterCase{"LutIntensityHigh", [](auto &p) { p.setFilterLutIntensity(3.0f); },
                   [](auto &p) { EXPECT_EQ(Access::colorFilter(p).lutIntensity, 1.0f); }},
        SetterCase{"LutIntensityLow", [](auto &p) { p.setFilterLutIntensity(-1.0f); },
                   [](auto &p) { EXPECT_EQ(Access::colorFilter(p).lutIntensity, 0.0f); }},
        SetterCase{"PresetStoredUnchanged", [](auto &p) { p.setFilterPreset(9); },
                   [](auto &p) { EXPECT_EQ(Access::colorFilter(p).preset, 9); }},
        SetterCase{"ChromaPreset", [](auto &p) { p.setChromaKeyPresetColor(1); },
                   [](auto &p) { EXPECT_EQ(Access::chromaKey(p).keyHue, 120); }},
        SetterCase{"ChromaFeather", [](auto &p) { p.setChromaKeyFeatherRadius(4); },
                   [](auto &p) { EXPECT_EQ(Access::chromaKey(p).featherRadius, 5); }},
        SetterCase{"ResizeOptimisation", [](auto &p) { p.setResizeOptimizationEnabled(false); },
                   [](auto &p) { EXPECT_FALSE(p.isResizeOptimizationEnabled()); }},
        SetterCase{"FastBackground", [](auto &p) { p.setFastBackgroundMode(true); },
                   [](auto &p) { EXPECT_TRUE(Access::snapshot(p).fastBackground); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(QualitySetters, BeautifyModeAndLowLatencyMoveTheTierTogether)
{
    PortraitProcessor p;
    // Held as a reference, so tier() shows the current state after each setter below.
    BeautyEngine &engine = Access::engine(p);
    p.setBeautifyMode(0);
    // Mode 0 is the same state as low latency on, so both must change in one call.
    EXPECT_EQ(engine.tier(), 0);
    EXPECT_TRUE(p.isLowLatencyMode());
    p.setBeautifyMode(5);
    // A mode out of range falls back to the middle tier, which also ends the low latency left over
    // from mode 0.
    EXPECT_EQ(engine.tier(), 1);
    EXPECT_FALSE(p.isLowLatencyMode());
    p.setBeautifyMode(2);
    EXPECT_EQ(engine.tier(), 2);
    // Quality keeps its tier; low latency then only cheapens the portrait stages.
    p.setLowLatencyMode(true);
    EXPECT_EQ(engine.tier(), 2);
    EXPECT_TRUE(p.isLowLatencyMode());
    p.setBeautifyMode(1);
    p.setLowLatencyMode(true);
    // From tier 1, low latency moves the engine down to 0, and switching it off brings it back to
    // 1. Tier 2 above did not move.
    EXPECT_EQ(engine.tier(), 0);
    p.setLowLatencyMode(false);
    EXPECT_EQ(engine.tier(), 1);
}

// --- beauty routing ----------------------------------------------------------------------------

struct BeautyCase {
    const char *name;
    // Setter and getter are kept as member pointers, so one test body serves all rows.
    void (PortraitProcessor::*set)(float);
    float (PortraitProcessor::*get)() const;
    // Index of the engine effect that must receive the value; the other indexes are checked for
    // staying at zero.
    int id;
    // Names the field inside that effect, because some effects carry two strengths.
    float beauty::EffectParams::*field;
    float ColorFilter::*colorFallback; // null: no colour-filter fallback
};

void PrintTo(const BeautyCase &c, std::ostream *os) { *os << c.name; }

class BeautyRouting : public ::testing::TestWithParam<BeautyCase> {};

// The value goes through the public setter, is looked up in the engine and the colour filter, and
// is then read back through the public getter.
TEST_P(BeautyRouting, EachSetterReachesItsEffectAndField)
{
    const BeautyCase c = GetParam();
    PortraitProcessor p;
    (p.*c.set)(0.6f);
    const float engineValue = Access::engine(p).params(c.id).*c.field;
    // Rows without a fallback must reach the engine in any case. The others go there only when the
    // engine is available and to the colour filter otherwise, so the test adapts to the machine it
    // runs on.
    const bool toEngine = !c.colorFallback || BeautyEngine::isAvailable();
    if (toEngine) {
        EXPECT_FLOAT_EQ(engineValue, 0.6f);
        if (c.colorFallback) {
            // The colour filter has to stay at zero here, since a strength held in both places
            // would let the effect be applied twice.
            EXPECT_EQ(Access::colorFilter(p).*c.colorFallback, 0.0f);
        }
    } else {
        EXPECT_EQ(engineValue, 0.0f);
        EXPECT_FLOAT_EQ(Access::colorFilter(p).*c.colorFallback, 0.6f);
    }
    // The caller reads the same number back whichever road was taken.
    EXPECT_FLOAT_EQ((p.*c.get)(), 0.6f);
    // Every other effect is left alone.
    for (int id = 0; id < 8; ++id) {
        // The loop covers ids 0 to 7. A new effect id beyond that needs a higher bound to be
        // checked as well.
        if (id == c.id)
            continue;
        EXPECT_EQ(Access::engine(p).params(id).strength, 0.0f) << "effect " << id;
        EXPECT_EQ(Access::engine(p).params(id).strength2, 0.0f) << "effect " << id;
    }

    if (c.colorFallback) {
        // The getter reports whichever of the two is stronger.
        Access::colorFilter(p).*c.colorFallback = 0.9f;
        // Written straight into the filter, 0.9 beats the engine's 0.6. Without the engine the
        // comparison is 0.9 against 0, so the expected value is the same.
        EXPECT_FLOAT_EQ((p.*c.get)(), 0.9f);
    }
}

using PP = PortraitProcessor;
using EP = beauty::EffectParams;

// Reshape and Makeup appear twice: slim face and lipstick use strength, big eye and blusher use
// strength2. Mixing up the two fields would make one slider drive the other.
INSTANTIATE_TEST_SUITE_P(
    Table, BeautyRouting,
    ::testing::Values(
        BeautyCase{"Smooth", &PP::setBeautySmooth, &PP::beautySmooth, beauty::Smooth, &EP::strength,
                   &ColorFilter::smoothSkin},
        BeautyCase{"Whitening", &PP::setBeautyWhitening, &PP::beautyWhitening, beauty::Whitening, &EP::strength,
                   &ColorFilter::whitening},
        BeautyCase{"SlimFace", &PP::setBeautySlimFace, &PP::beautySlimFace, beauty::Reshape, &EP::strength, nullptr},
        BeautyCase{"BigEye", &PP::setBeautyBigEye, &PP::beautyBigEye, beauty::Reshape, &EP::strength2,
                   &ColorFilter::bigEye},
        BeautyCase{"Lipstick", &PP::setBeautyLipstickStrength, &PP::beautyLipstickStrength, beauty::Makeup,
                   &EP::strength, nullptr},
        BeautyCase{"Blusher", &PP::setBeautyBlusherStrength, &PP::beautyBlusherStrength, beauty::Makeup,
                   &EP::strength2, nullptr},
        BeautyCase{"Blemish", &PP::setBeautyBlemish, &PP::beautyBlemish, beauty::Blemish, &EP::strength, nullptr},
        BeautyCase{"UnderEye", &PP::setBeautyUnderEye, &PP::beautyUnderEye, beauty::UnderEye, &EP::strength, nullptr},
        BeautyCase{"Teeth", &PP::setBeautyTeethWhite, &PP::beautyTeethWhite, beauty::TeethWhitening, &EP::strength,
                   nullptr},
        BeautyCase{"EyeBrighten", &PP::setBeautyEyeBrighten, &PP::beautyEyeBrighten, beauty::EyeBrighten,
                   &EP::strength, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BeautyColours, AreStoredInTheMakeupEffectAndClampedByTheEngine)
{
    PortraitProcessor p;
    // Set before the colours, so that the last check can notice a colour setter that replaces the
    // whole parameter set.
    p.setBeautyLipstickStrength(0.4f);
    p.setBeautyLipstickColor(300, -5, 100);
    p.setBeautyBlusherColor(10, 20, 400);
    const beauty::EffectParams makeup = Access::engine(p).params(beauty::Makeup);
    // Each channel is limited to 0..255 by itself: 300 becomes 255, -5 becomes 0 and 100 stays.
    // The parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(makeup.lipColor, (beauty::Rgb{255, 0, 100}));
    EXPECT_EQ(makeup.blusherColor, (beauty::Rgb{10, 20, 255}));
    EXPECT_FLOAT_EQ(makeup.strength, 0.4f) << "a colour change must keep the strengths";
}

// --- needsProcessing ---------------------------------------------------------------------------

struct StickyCase {
    const char *name;
    // Takes the strength as an argument so that the same row can switch its feature on with 0.5
    // and off with 0.
    std::function<void(PortraitProcessor &, float)> set;
    // True when needsProcessing() must keep answering yes after the strength has returned to zero.
    bool sticky;
};

void PrintTo(const StickyCase &c, std::ostream *os) { *os << c.name; }

class NeedsProcessing : public ::testing::TestWithParam<StickyCase> {};

TEST_P(NeedsProcessing, LandmarkEffectsStayRequestedAfterGoingBackToZero)
{
    const StickyCase c = GetParam();
    PortraitProcessor p;
    // The starting point has to be off, otherwise the later answers could come from a default
    // setting.
    ASSERT_FALSE(p.needsProcessing());
    c.set(p, 0.5f);
    EXPECT_TRUE(p.needsProcessing());
    c.set(p, 0.0f);
    EXPECT_EQ(p.needsProcessing(), c.sticky);
}

// The seven rows marked true are the effects that work on face landmarks. Smoothing, whitening,
// blemish removal, the background effect and the preset stop asking as soon as they are off.
INSTANTIATE_TEST_SUITE_P(
    Table, NeedsProcessing,
    ::testing::Values(StickyCase{"SlimFace", [](auto &p, float v) { p.setBeautySlimFace(v); }, true},
                      StickyCase{"BigEye", [](auto &p, float v) { p.setBeautyBigEye(v); }, true},
                      StickyCase{"Lipstick", [](auto &p, float v) { p.setBeautyLipstickStrength(v); }, true},
                      StickyCase{"Blusher", [](auto &p, float v) { p.setBeautyBlusherStrength(v); }, true},
                      StickyCase{"UnderEye", [](auto &p, float v) { p.setBeautyUnderEye(v); }, true},
                      StickyCase{"Teeth", [](auto &p, float v) { p.setBeautyTeethWhite(v); }, true},
                      StickyCase{"EyeBrighten", [](auto &p, float v) { p.setBeautyEyeBrighten(v); }, true},
                      StickyCase{"Smooth", [](auto &p, float v) { p.setBeautySmooth(v); }, false},
                      StickyCase{"Whitening", [](auto &p, float v) { p.setBeautyWhitening(v); }, false},
                      StickyCase{"Blemish", [](auto &p, float v) { p.setBeautyBlemish(v); }, false},
                      StickyCase{"Effect",
                                 [](auto &p, float v) {
                                     // The effect is an enum and not a strength, so anything above
                                     // zero stands for blur and zero for none.
                                     p.setEffect(v > 0 ? PortraitProcessor::BackgroundBlur : PortraitProcessor::None);
                                 },
                                 false},
                      StickyCase{"Preset", [](auto &p, float v) { p.setFilterPreset(v > 0 ? 1 : 0); }, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NeedsProcessingColours, ColoursAloneNeverAskForProcessing)
{
    PortraitProcessor p;
    p.setBeautyLipstickColor(250, 10, 10);
    p.setBeautyBlusherColor(250, 100, 100);
    EXPECT_FALSE(p.needsProcessing());
    // A strength at the threshold is not "on".
    p.setBeautyUnderEye(0.001f);
    // The comparison is strictly greater than 0.001. Under-eye is one of the effects that stay
    // requested, so crossing the limit by mistake would remain visible here.
    EXPECT_FALSE(p.needsProcessing());
}

// --- frame entry -------------------------------------------------------------------------------

TEST(CopyThrough, NothingOnReturnsTheInputAndDropsTheMaskCache)
{
    PortraitProcessor p;
    const QString selfie =
        QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init/selfie_segmentation.onnx");
    ASSERT_TRUE(Access::loadSegmenter(p, selfie));
    const cv::Mat frame = gradientFrame({320, 240});
    frame(cv::Rect(100, 40, 120, 150)).setTo(cv::Scalar(0, 0, 255));
    p.setEffect(PortraitProcessor::BackgroundBlur);
    p.applyEffect(frame);
    // Both stores must be filled first, or finding them empty at the end would prove nothing.
    ASSERT_FALSE(Access::cachedMask(p).empty());
    ASSERT_FALSE(Access::previousMask(p).empty());

    // The effect goes off without setEffect's own clear, as between two frames long ago.
    Access::setEffectField(p, PortraitProcessor::None);
    const cv::Mat out = p.applyEffect(frame);
    // The same data pointer means that no pixels were copied. The result shares the caller's
    // buffer, so writing into one changes the other.
    EXPECT_EQ(out.data, frame.data);
    EXPECT_EQ(out.size(), frame.size());
    // applyEffect itself must drop the old masks when idle; otherwise a later effect could start
    // from the mask of a scene long gone.
    EXPECT_TRUE(Access::cachedMask(p).empty());
    EXPECT_TRUE(Access::previousMask(p).empty());
}

TEST(FrameEntry, NeverReturnsAnEmptyMatrixForAFrame)
{
    // No segmentation model and no background picture are set, so the portrait effects have to
    // cope without their inputs.
    PortraitProcessor p;
    const cv::Mat frame = gradientFrame({64, 48});
    // One processor goes through the effects in turn, so leftovers from the previous effect are
    // part of the test.
    for (auto e : {PortraitProcessor::BackgroundBlur, PortraitProcessor::BackgroundReplace, PortraitProcessor::ChromaKey}) {
        p.setEffect(e);
        const cv::Mat out = p.applyEffect(frame);
        EXPECT_EQ(out.size(), frame.size()) << e;
        EXPECT_EQ(out.type(), CV_8UC3) << e;
    }
    p.setEffect(PortraitProcessor::None);
    p.setFilterPreset(ColorFilter::Warm);
    // The colour look takes a road without any portrait effect and must keep the frame size as
    // well.
    EXPECT_EQ(p.applyEffect(frame).size(), frame.size());
}

TEST(SetEffect, EmitsOnlyOnChangeAndKeepsOpenClOffWithoutADevice)
{
    PortraitProcessor p;
    QSignalSpy spy(&p, &PortraitProcessor::effectChanged);
    p.setEffect(PortraitProcessor::BackgroundBlur);
    p.setEffect(PortraitProcessor::BackgroundBlur);
    // The second call repeats the current effect and must stay silent, so listeners are not told
    // about a change that did not happen.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<PortraitProcessor::Effect>(), PortraitProcessor::BackgroundBlur);
    EXPECT_EQ(p.effect(), PortraitProcessor::BackgroundBlur);
    // Blur would like OpenCL, but the processor's flag and OpenCV's own switch must both stay off
    // when there is no device.
    EXPECT_FALSE(Access::snapshot(p).openCl);
    EXPECT_FALSE(cv::ocl::useOpenCL());
    p.setEffect(PortraitProcessor::None);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).value<PortraitProcessor::Effect>(), PortraitProcessor::None);
    EXPECT_FALSE(Access::snapshot(p).openCl);
}

TEST(SetEffect, WithOpenClPresentThePortraitEffectsSwitchItOnAndNoneOff)
{
    PortraitProcessor p;
    // Sets the processor's idea of OpenCL being present, so the switching logic can be tested on a
    // machine without a device.
    Access::forceOpenCl(p, true);
    QSignalSpy spy(&p, &PortraitProcessor::effectChanged);
    p.setEffect(PortraitProcessor::ChromaKey);
    EXPECT_TRUE(Access::snapshot(p).openCl);
    p.setEffect(PortraitProcessor::None);
    EXPECT_FALSE(Access::snapshot(p).openCl);
    // One signal for chroma key and one for none; the change of the OpenCL flag does not add a
    // signal of its own.
    EXPECT_EQ(spy.count(), 2);
    // The same effect with a changed OpenCL choice counts as a change.
    Access::forceOpenCl(p, false);
    p.setEffect(PortraitProcessor::BackgroundBlur);
    Access::forceOpenCl(p, true);
    p.setEffect(PortraitProcessor::BackgroundBlur);
    // Blur with OpenCL absent is the third signal. Repeating blur once OpenCL is present turns the
    // flag from off to on, and that makes the fourth.
    EXPECT_EQ(spy.count(), 4);
    EXPECT_TRUE(Access::snapshot(p).openCl);
}

// --- parameters for the OpenGL filter path ------------------------------------------------------

class GpuFilterParamsTest : public ::testing::Test {
protected:
    // A table of edge n has n * n * n entries. The file name is fixed, so a second call within one
    // test overwrites the first file.
    QString writeTable(int n)
    {
        return cube::write(m_dir.path(), QStringLiteral("t.cube"), cube::table(n));
    }
    // Removed together with the fixture. GoogleTest builds a new fixture for each test, so no
    // table file carries over to the next one.
    QTemporaryDir m_dir;
};

TEST_F(GpuFilterParamsTest, PresetAloneFillsEveryField)
{
    PortraitProcessor p;
    p.setFilterPreset(ColorFilter::Vintage);
    p.setFilterPresetIntensity(0.4f);
    ASSERT_TRUE(p.loadLut(writeTable(3)));
    p.setFilterLutIntensity(0.8f);
    // Written directly into the colour filter, with a value that differs from the other numbers
    // here so that a swapped field is noticed.
    Access::colorFilter(p).lutGamma = 0.45f;
    GpuFilterParams out;
    // An impossible preset marks the field as untouched, so the check below shows that it was
    // really written.
    out.preset = -1;
    ASSERT_TRUE(p.gpuFilterParams(out));
    EXPECT_EQ(out.preset, int(ColorFilter::Vintage));
    EXPECT_FLOAT_EQ(out.presetIntensity, 0.4f);
    EXPECT_EQ(out.smooth, 0.0f);
    EXPECT_EQ(out.whiten, 0.0f);
    EXPECT_FLOAT_EQ(out.lutIntensity, 0.8f);
    EXPECT_FLOAT_EQ(out.lutGamma, 0.45f);
    EXPECT_EQ(out.lutSize, 3);
    // The version must be the colour filter's own count, so that it belongs to the table copied
    // below.
    EXPECT_EQ(out.lutVersion, int(Access::colorFilter(p).lutVersion));

    std::vector<cv::Vec3f> lut;
    p.copyLutData(lut);
    // Edge 3 gives 3 * 3 * 3 = 27 colours, which has to agree with the lutSize reported above.
    EXPECT_EQ(lut.size(), 27u);
}

TEST_F(GpuFilterParamsTest, FaintTableCountsAsNoTable)
{
    PortraitProcessor p;
    p.setFilterPreset(ColorFilter::Warm);
    ASSERT_TRUE(p.loadLut(writeTable(2)));
    // The table stays loaded; only its intensity is too weak to matter. The preset keeps the look
    // active, so the call still succeeds.
    p.setFilterLutIntensity(0.005f);
    GpuFilterParams out;
    ASSERT_TRUE(p.gpuFilterParams(out));
    EXPECT_EQ(out.lutIntensity, 0.0f);
    // Intensity and size go to zero together, so the receiver does not take a table for present
    // when it has no effect.
    EXPECT_EQ(out.lutSize, 0);
}

TEST_F(GpuFilterParamsTest, CopyLutEmptiesTheListWithoutATable)
{
    PortraitProcessor p;
    // Filled beforehand so that a copy which merely returns without clearing the list is caught.
    std::vector<cv::Vec3f> lut(5, cv::Vec3f(1, 2, 3));
    p.copyLutData(lut);
    EXPECT_TRUE(lut.empty());
    ASSERT_TRUE(p.loadLut(writeTable(2)));
    p.clearLut();
    // Filled again for the same reason: after clearLut the old contents must not survive in the
    // caller's list.
    lut.assign(3, cv::Vec3f());
    p.copyLutData(lut);
    EXPECT_TRUE(lut.empty());
}

struct GpuRefusalCase {
    const char *name;
    // The one change added to a look that would be accepted by itself.
    std::function<void(PortraitProcessor &)> set;
};

void PrintTo(const GpuRefusalCase &c, std::ostream *os) { *os << c.name; }

class GpuFilterRefusal : public ::testing::TestWithParam<GpuRefusalCase> {};

TEST_P(GpuFilterRefusal, AnythingBeyondTheColourLookKeepsTheCpuRoad)
{
    PortraitProcessor p;
    // Warm alone is fit for the OpenGL road, so a refusal must come from what the row adds. The
    // last row takes the look away again instead.
    p.setFilterPreset(ColorFilter::Warm);
    GetParam().set(p);
    GpuFilterParams out;
    // A marker value: a function that fills the struct first and refuses afterwards would
    // overwrite it.
    out.preset = -7;
    EXPECT_FALSE(p.gpuFilterParams(out));
    EXPECT_EQ(out.preset, -7) << "a refusal leaves the output alone";
}

// Two rows write straight into the colour filter, because the public beauty setters may route the
// value to the engine, and the filter's own settings must lead to a refusal as well.
INSTANTIATE_TEST_SUITE_P(
    Table, GpuFilterRefusal,
    ::testing::Values(GpuRefusalCase{"SlimFace", [](auto &p) { p.setBeautySlimFace(0.5f); }},
                      GpuRefusalCase{"Blemish", [](auto &p) { p.setBeautyBlemish(0.5f); }},
                      GpuRefusalCase{"Smooth", [](auto &p) { p.setBeautySmooth(0.5f); }},
                      GpuRefusalCase{"Lipstick", [](auto &p) { p.setBeautyLipstickStrength(0.5f); }},
                      GpuRefusalCase{"ColourFilterBigEye", [](auto &p) { Access::colorFilter(p).setBigEye(0.5f); }},
                      GpuRefusalCase{"ColourFilterSmoothing", [](auto &p) { Access::colorFilter(p).setSmoothSkin(0.5f); }},
                      GpuRefusalCase{"Blur", [](auto &p) { p.setEffect(PortraitProcessor::BackgroundBlur); }},
                      GpuRefusalCase{"Replace", [](auto &p) { p.setEffect(PortraitProcessor::BackgroundReplace); }},
                      GpuRefusalCase{"ChromaKey", [](auto &p) { p.setEffect(PortraitProcessor::ChromaKey); }},
                      GpuRefusalCase{"NoLook", [](auto &p) { p.setFilterPreset(ColorFilter::None); }}),
    [](const auto &info) { return std::string(info.param.name); });

// --- colour-filter stage -----------------------------------------------------------------------

struct ColourStageCase {
    const char *name;
    bool lowLatency;
    bool bigEye;
    bool resizeOptimisation;
    // Size at which the look must be computed. When it equals the frame size, the reference does
    // no resizing.
    cv::Size expectedWork;
};

void PrintTo(const ColourStageCase &c, std::ostream *os) { *os << c.name; }

class ColourStage : public ::testing::TestWithParam<ColourStageCase> {};

// The stage's output is compared with a reference that repeats its resizes by hand, so the work
// size and both interpolation methods are checked through the pixels alone.
TEST_P(ColourStage, WorksAtTheLimitUnlessBigEyeIsOn)
{
    const ColourStageCase c = GetParam();
    PortraitProcessor p;
    p.setFilterPreset(ColorFilter::Vintage);
    p.setFilterPresetIntensity(1.0f);
    p.setMaxProcessingSize(1280, 720);
    p.setResizeOptimizationEnabled(c.resizeOptimisation);
    p.setLowLatencyMode(c.lowLatency);
    if (c.bigEye)
        Access::colorFilter(p).setBigEye(0.5f);
    // The frame has the same 16:9 shape as the limit, so both sides shrink by exactly 2 / 3 to
    // 1280 x 720.
    const cv::Mat frame = gradientFrame({1920, 1080});

    const cv::Mat out = p.applyEffect(frame);
    ASSERT_EQ(out.size(), frame.size());

    // The same look computed by hand at the expected work size.
    ColorFilter reference;
    reference.preset = ColorFilter::Vintage;
    reference.intensity = 1.0f;
    reference.bigEye = c.bigEye ? 0.5f : 0.0f;
    cv::Mat expected;
    if (c.expectedWork == frame.size()) {
        expected = reference.apply(frame, {}, true);
    } else {
        cv::Mat work;
        // Shrinking uses area averaging in both modes; only the way back up depends on low
        // latency.
        cv::resize(frame, work, c.expectedWork, 0, 0, cv::INTER_AREA);
        cv::resize(reference.apply(work, {}, true), expected, frame.size(), 0, 0,
                   c.lowLatency ? cv::INTER_LINEAR : cv::INTER_CUBIC);
    }
    // No tolerance is allowed: reference and stage must do the same operations in the same order,
    // and a different interpolation would already show as a few grey levels.
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
}

// Big eye works at full size although resizing is allowed, and switching the optimisation off has
// the same result without it.
INSTANTIATE_TEST_SUITE_P(Table, ColourStage,
                         ::testing::Values(ColourStageCase{"Cubic", false, false, true, {1280, 720}},
                                           ColourStageCase{"LinearInLowLatency", true, false, true, {1280, 720}},
                                           ColourStageCase{"BigEyeAtFullSize", false, true, true, {1920, 1080}},
                                           ColourStageCase{"NoResizeOptimisation", false, false, false, {1920, 1080}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ColourStageLandmarks, FacePointsAreMovedOntoTheShrunkImageForFaceSmoothing)
{
    PortraitProcessor p;
    QList<beauty::FaceLandmark> points;
    // The 468 points form a grid of 30 columns with x from 600 to 890 and y from 300 to 600, well
    // inside the frame.
    for (int i = 0; i < 468; ++i) {
        beauty::FaceLandmark pt;
        pt.px = 600 + (i % 30) * 10;
        pt.py = 300 + (i / 30) * 20;
        points << pt;
    }
    // 1919 * 1280 / 1920 = 1279.33, which rounds to 1279, the last valid column of the small
    // image.
    points[0].px = 1919; // the far edge maps onto the last column
    Access::setLandmarks(p, points);
    Access::colorFilter(p).setSmoothSkin(0.8f);
    // The size limit is set in a copy of the parameters, because the stage is called directly here
    // and does not go through applyEffect.
    auto params = Access::snapshot(p);
    params.maxWidth = 1280;
    params.maxHeight = 720;
    const cv::Mat frame = gradientFrame({1920, 1080});
    // Portrait-shaped result, so the smoothing is limited to the face.
    const cv::Mat out = Access::colorFilterStage(p, frame, params, false);
    ASSERT_EQ(out.size(), frame.size());

    ColorFilter reference;
    reference.setSmoothSkin(0.8f);
    QList<beauty::FaceLandmark> scaled = points;
    for (auto &pt : scaled) {
        // For example, x = 600 becomes 400 and x = 890 becomes 593. The std::min keeps a rounded
        // point from landing at 1280, one column outside the image.
        pt.px = std::min(int(std::round(float(pt.px) * 1280.0f / 1920.0f)), 1279);
        pt.py = std::min(int(std::round(float(pt.py) * 720.0f / 1080.0f)), 719);
    }
    cv::Mat work;
    cv::resize(frame, work, cv::Size(1280, 720), 0, 0, cv::INTER_AREA);
    cv::Mat expected;
    // The smoothing is limited by the scaled points. Unscaled ones would put the face too far
    // right and too low on the small image, and the exact comparison would fail.
    cv::resize(reference.apply(work, scaled, false), expected, frame.size(), 0, 0, cv::INTER_CUBIC);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
}

// --- log lines ---------------------------------------------------------------------------------

// The timing line comes only when someone asked for it.
class PerfLine : public ::testing::TestWithParam<test::PerfAsk> {};

TEST_P(PerfLine, SixtiethTimedFrameWritesOneLineAndNoneFramesDoNotCount)
{
    // Must outlive the thread below; the join at the end of the statement makes sure of that.
    const test::ScopedPerf perfAsked(GetParam());
    const size_t expected = GetParam() == test::PerfAsk::Off ? 0 : 1;
    // The counters belong to the thread; a fresh one starts them at zero whatever ran before.
    std::thread([expected] {
        // Created inside the thread, so the processor lives and runs on the thread whose counters
        // are tested.
        PortraitProcessor p;
        const cv::Mat frame = gradientFrame({1280, 720});
        test::MessageCapture capture;
        p.setEffect(PortraitProcessor::BackgroundBlur);
        // The first 30 timed frames, half of what a line needs.
        for (int i = 0; i < 30; ++i)
            p.applyEffect(frame);
        p.setEffect(PortraitProcessor::None);
        p.setFilterPreset(ColorFilter::Warm);
        // Were these 40 frames counted, the total would pass 60 in this loop and the line would
        // come too early.
        for (int i = 0; i < 40; ++i)
            p.applyEffect(frame);
        p.setFilterPreset(ColorFilter::None);
        p.setEffect(PortraitProcessor::BackgroundBlur);
        // 30 + 29 = 59 timed frames, one short of the line.
        for (int i = 0; i < 29; ++i)
            p.applyEffect(frame);
        EXPECT_EQ(capture.count("[Perf applyEffect]"), 0);
        p.applyEffect(frame);
        const auto lines = capture.matching("[Perf applyEffect]");
        // ASSERT leaves only the lambda and not the test body, which is enough here because
        // nothing follows the join.
        ASSERT_EQ(lines.size(), expected);
        // With timing not asked for there is no line to inspect, and the checks below assume one.
        if (lines.empty())
            return;
        EXPECT_EQ(lines[0].type, QtInfoMsg);
        // Anchored at both ends, so extra text fails as well. Average and maximum have one decimal
        // and vary between runs; the tier, the flags and the size are fixed by the set-up above.
        static const QRegularExpression form(
            QStringLiteral("^\\[Perf applyEffect\\] tier=1 avg=\\d+\\.\\d\\dms max=\\d+\\.\\d\\dms seg=1 beauty=0 "
                           "size=1280x720$"));
        EXPECT_TRUE(form.match(lines[0].text).hasMatch()) << lines[0].text.toStdString();
        // The counters start again.
        for (int i = 0; i < 59; ++i)
            p.applyEffect(frame);
        EXPECT_EQ(capture.count("[Perf applyEffect]"), 1);
    }).join();
}

INSTANTIATE_TEST_SUITE_P(Asked, PerfLine, test::allPerfAsks(), test::perfAskName);

TEST(Lifecycle, ConstructorReportsThreadsAndOpenCl)
{
    // Must exist before the processor, since the lines of interest are written during
    // construction.
    test::MessageCapture capture;
    auto p = std::make_unique<PortraitProcessor>();
    const int cores = QThread::idealThreadCount();
    // The steps are 16 cores or more for 8 threads, 12 for 6, 8 for 4, 4 for 3, and 2 below that.
    // A machine with 10 cores therefore gets 4.
    const int expected = cores >= 16 ? 8 : cores >= 12 ? 6 : cores >= 8 ? 4 : cores >= 4 ? 3 : 2;
    // Read back from OpenCV, because the log line alone would not show that the setting took
    // effect.
    EXPECT_EQ(cv::getNumThreads(), expected);
    EXPECT_TRUE(capture.contains(QStringLiteral("[PortraitProcessor] OpenCV 线程配置: cores= %1 cvThreads= %2")
                                     .arg(cores)
                                     .arg(expected)))
        << capture.texts().join('\n').toStdString();
    // This expects that OpenCL is reported as unavailable, with the background effects taking the
    // CPU road, so the test needs a set-up without a usable device.
    EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] OpenCL 不可用，背景效果走 CPU 路径")), 1);
    EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] OpenCV 构建能力: IPP=")), 1);
    EXPECT_FALSE(cv::ocl::useOpenCL());
}

TEST(Lifecycle, DestructorWritesItsNineLinesInOrder)
{
    auto p = std::make_unique<PortraitProcessor>();
    // Installed after construction, so the constructor's own lines stay out of the list.
    test::MessageCapture capture;
    // Runs the destructor here, while the capture is still active.
    p.reset();
    // The order is part of the contract: first the note that blocking unloads are skipped, then
    // the modules one by one from the chroma key to the face parser. Moving a release in the
    // destructor means moving its line here.
    const QStringList expected = {
        "[PortraitProcessor] 开始析构...",        "[PortraitProcessor] 跳过阻塞卸载，直接释放模块",
        "[PortraitProcessor] 释放 chromaKey...",   "[PortraitProcessor] 释放 colorFilter...",
        "[PortraitProcessor] 释放 beautyEngine...", "[PortraitProcessor] 释放 segmenter...",
        "[PortraitProcessor] 释放 faceLandmark...", "[PortraitProcessor] 释放 faceParser...",
        "[PortraitProcessor] 析构完成",
    };
    QStringList seen;
    // Other parts may log while they are destroyed; the prefix keeps only the processor's own
    // lines.
    for (const QString &t : capture.texts())
        if (t.startsWith(QStringLiteral("[PortraitProcessor]")))
            seen << t;
    // Comparing whole lists checks the text, the order and the count at once, so a missing or
    // repeated line fails too.
    EXPECT_EQ(seen, expected);
}

} // namespace
