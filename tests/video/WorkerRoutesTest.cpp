#include "ProcessorStandIns.h"
#include "VideoTestSupport.h"

#include "support/MessageCapture.h"
#include "video/FrameProcessorWorker.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

using namespace videotest;
using Effect = IPortraitProcessor::Effect;

namespace {

// The worker on the test's own thread, with both processors replaced by stand-ins; a frame is
// answered before processFrame returns.
class WorkerRoutes : public testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(worker.get(), &FrameProcessorWorker::frameProcessed, worker.get(),
                         [this](const QImage &image, qint64 start) {
                             results.push_back(image);
                             starts.push_back(start);
                         });
    }

    // Sends one frame and returns its picture. Comparing the counts catches a missing answer as
    // well as a double one; after a missing answer the returned image may be that of an earlier
    // frame, so the failed expectation is what tells.
    QImage process(const QVideoFrame &frame, Effect effect, bool mirrorH = false, bool mirrorV = false,
                   int rotation = 0)
    {
        const std::size_t before = results.size();
        worker->processFrame(frame, effect, mirrorH, mirrorV, rotation);
        EXPECT_EQ(results.size(), before + 1) << "every frame is answered once";
        return results.empty() ? QImage() : results.back();
    }

    // Narrows the log to the calls that tell routes apart; others that are recorded too, such as
    // copyLutData, would make the expected lists longer without saying more about the route.
    QStringList routeCalls() const
    {
        return standIns.log->lines({QStringLiteral("loadModels"), QStringLiteral("setEffect"),
                                    QStringLiteral("applyEffect"), QStringLiteral("applyFrame"),
                                    QStringLiteral("apply")});
    }

    standin::StandInScope standIns;
    std::unique_ptr<FrameProcessorWorker> worker = std::make_unique<FrameProcessorWorker>();
    std::vector<QImage> results;
    std::vector<qint64> starts;
};

enum class Result { Inverted, Filled, Plain };

struct RouteCase {
    const char *name;
    Effect effect;
    bool mirrorH;
    std::function<void(standin::PortraitScript &, standin::GpuScript &)> script;
    QStringList calls;
    Result result;
};

void PrintTo(const RouteCase &c, std::ostream *os) { *os << c.name; }

// WorkerRoutes already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class Route : public WorkerRoutes, public testing::WithParamInterface<RouteCase> {};

// The directory is filled in by the test body, because applicationDirPath needs a running
// application object.
const QString kModels = QStringLiteral("loadModels(%1/models_init)");

// Rows with a background effect go to applyEffect, with models loaded first where they are needed.
// Rows without one try the mapped frame, then the image on the GPU, then the CPU if something is
// active, and otherwise convert plainly. The two smoothing rows pin the threshold: a strength of
// 0.002 loads the models, 0.001 still counts as off.
INSTANTIATE_TEST_SUITE_P(
    Rows, Route,
    testing::Values(
        RouteCase{"BlurWithModels", IPortraitProcessor::BackgroundBlur, false, {},
                  {kModels, "setEffect(1)", "applyEffect()"}, Result::Inverted},
        RouteCase{"BlurWithFailingModels", IPortraitProcessor::BackgroundBlur, false,
                  [](standin::PortraitScript &p, standin::GpuScript &) { p.loadModelsResult = false; },
                  {kModels}, Result::Plain},
        RouteCase{"ChromaKeyLoadsNothing", IPortraitProcessor::ChromaKey, false, {},
                  {"setEffect(3)", "applyEffect()"}, Result::Inverted},
        RouteCase{"ChromaKeyWithSmoothingLoads", IPortraitProcessor::ChromaKey, false,
                  [](standin::PortraitScript &p, standin::GpuScript &) { p.strengths[0] = 0.002f; },
                  {kModels, "setEffect(3)", "applyEffect()"}, Result::Inverted},
        RouteCase{"ChromaKeyWithFaintSmoothingLoadsNothing", IPortraitProcessor::ChromaKey, false,
                  [](standin::PortraitScript &p, standin::GpuScript &) { p.strengths[0] = 0.001f; },
                  {"setEffect(3)", "applyEffect()"}, Result::Inverted},
        RouteCase{"FilterOnlyGoesToTheMappedFrame", IPortraitProcessor::None, false,
                  [](standin::PortraitScript &p, standin::GpuScript &) {
                      // With a filter active and GPU parameters at hand, the first attempt is
                      // applyFrame; its success ends the route, so no apply follows.
                      p.colorFilterActive = true;
                      p.gpuParamsAvailable = true;
                  },
                  {"applyFrame(16x12, 0)"}, Result::Filled},
        RouteCase{"FilterOnlyMirroredGoesToTheImage", IPortraitProcessor::None, true,
                  [](standin::PortraitScript &p, standin::GpuScript &) {
                      // Same script as the row above, but mirroring rules out the mapped frame:
                      // the log starts with apply and shows no attempt at applyFrame.
                      p.colorFilterActive = true;
                      p.gpuParamsAvailable = true;
                  },
                  {"apply(16x12, 0)"}, Result::Filled},
        RouteCase{"FailingMappedFrameFallsBackToTheImage", IPortraitProcessor::None, false,
                  [](standin::PortraitScript &p, standin::GpuScript &g) {
                      p.colorFilterActive = true;
                      p.gpuParamsAvailable = true;
                      g.applyFrameSucceeds = false;
                  },
                  {"applyFrame(16x12, 0)", "apply(16x12, 0)"}, Result::Filled},
        RouteCase{"FailingGpuWithAFilterGoesToTheCpu", IPortraitProcessor::None, false,
                  [](standin::PortraitScript &p, standin::GpuScript &g) {
                      // Both GPU attempts fail while a filter is active, so a plain conversion
                      // would lose the filter; the frame has to go on to applyEffect.
                      p.colorFilterActive = true;
                      p.gpuParamsAvailable = true;
                      g.applyFrameSucceeds = false;
                      g.applySucceeds = false;
                  },
                  {"applyFrame(16x12, 0)", "apply(16x12, 0)", "applyEffect()"}, Result::Inverted},
        RouteCase{"FailingGpuWithBeautyGoesToTheCpu", IPortraitProcessor::None, false,
                  [](standin::PortraitScript &p, standin::GpuScript &g) {
                      // No colour filter here: a beauty strength alone must be enough to send the
                      // frame to the CPU once the GPU has failed.
                      p.strengths[9] = 0.3f;
                      p.gpuParamsAvailable = true;
                      g.applyFrameSucceeds = false;
                      g.applySucceeds = false;
                  },
                  {"applyFrame(16x12, 0)", "apply(16x12, 0)", "applyEffect()"}, Result::Inverted},
        RouteCase{"FailingGpuWithNothingActiveConvertsPlainly", IPortraitProcessor::None, false,
                  [](standin::PortraitScript &p, standin::GpuScript &g) {
                      // Available parameters are enough for both GPU attempts, but with neither
                      // filter nor strength set there is nothing for the CPU to add, so
                      // applyEffect must not appear.
                      p.gpuParamsAvailable = true;
                      g.applyFrameSucceeds = false;
                      g.applySucceeds = false;
                  },
                  {"applyFrame(16x12, 0)", "apply(16x12, 0)"}, Result::Plain},
        RouteCase{"NoGpuParametersWithBeautyGoesToTheCpu", IPortraitProcessor::None, false,
                  [](standin::PortraitScript &p, standin::GpuScript &) { p.strengths[3] = 0.5f; },
                  {"applyEffect()"}, Result::Inverted},
        RouteCase{"NothingToDoConvertsPlainly", IPortraitProcessor::None, false, {}, {}, Result::Plain}),
    [](const testing::TestParamInfo<RouteCase> &info) { return std::string(info.param.name); });

TEST_P(Route, ProducesTheImageThroughTheExpectedCalls)
{
    const RouteCase &c = GetParam();
    if (c.script)
        c.script(*standIns.portrait, *standIns.gpu);
    const QImage picture = halves(0xffc08040);
    // 4242 is given to the frame here and must come back as the second argument of frameProcessed,
    // whichever route the row takes.
    const QImage result = process(frameOf(picture, QVideoFrameFormat::Format_BGRA8888, 4242), c.effect, c.mirrorH);

    QStringList expected = c.calls;
    expected.replaceInStrings(QStringLiteral("%1"), QCoreApplication::applicationDirPath());
    EXPECT_EQ(routeCalls(), expected);
    EXPECT_EQ(starts.back(), 4242);
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result.size(), picture.size());
    // The left half's colour, or the right half's once mirrored.
    const QRgb source = c.mirrorH ? picture.pixel(picture.width() - 1, 0) : picture.pixel(0, 0);
    const QRgb seen = result.pixel(0, 0);
    switch (c.result) {
    case Result::Inverted:
        EXPECT_EQ(seen, invertedRgb(source));
        break;
    case Result::Filled:
        EXPECT_EQ(seen, standin::ScriptedGpuFilter::kFilled);
        break;
    case Result::Plain:
        // Alpha is forced to opaque, so this row compares colour alone.
        EXPECT_EQ(seen | 0xff000000, source);
        break;
    }
}

// The order shows in the corners. The source has red and green on top, blue and white below.
// Mirroring, then turning clockwise, puts white at the top left; turning first and mirroring
// afterwards would put red there.
TEST_F(WorkerRoutes, CpuRouteMirrorsTheMatrixBeforeItTurnsIt)
{
    process(frameOf(quadrants()), IPortraitProcessor::ChromaKey, true, false, 90);
    const auto calls = standIns.log->only({QStringLiteral("applyEffect")});
    ASSERT_EQ(calls.size(), 1u);
    const cv::Mat &m = calls[0].frame;
    ASSERT_EQ(m.cols, 12);
    ASSERT_EQ(m.rows, 16);
    // Mirrored first: red and green swap places; turned clockwise afterwards: the former
    // bottom row (white, blue) becomes the left column read upwards.
    EXPECT_EQ(bgrAt(m, 0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(bgrAt(m, m.cols - 1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(bgrAt(m, m.cols - 1, m.rows - 1), qRgb(255, 0, 0));
    EXPECT_EQ(bgrAt(m, 0, m.rows - 1), qRgb(0, 0, 255));
}

// Two corners are enough: the wrong order would exchange exactly these, giving red at the top left
// and white at the bottom right. Both routes must agree, or switching an effect on would flip the
// picture.
TEST_F(WorkerRoutes, PlainConversionMirrorsAndTurnsTheImageInTheSameOrder)
{
    const QImage result = process(frameOf(quadrants()), IPortraitProcessor::None, true, false, 90);
    ASSERT_EQ(result.size(), QSize(12, 16));
    EXPECT_EQ(result.pixel(0, 0) | 0xff000000, 0xffffffff);
    EXPECT_EQ(result.pixel(11, 15) | 0xff000000, 0xffff0000);
}

// tolerance is the allowed difference from the source: 0 for the RGB formats, which must come
// through exactly, and 12 for the YUV ones. A value above 0 also turns on the skipping of the
// columns at the halves' edge.
struct RecycleCase {
    const char *name;
    QVideoFrameFormat::PixelFormat format;
    QSize size;
    int tolerance;
};

void PrintTo(const RecycleCase &c, std::ostream *os) { *os << c.name; }

class Recycling : public WorkerRoutes, public testing::WithParamInterface<RecycleCase> {};

// Plain pictures go into the pixels of earlier ones their receivers have let go of. One a receiver
// still holds (a photo, the recorder's queue) keeps its pixels, every new picture shows its own
// frame the right way round, and it is a new picture to those that know pictures by their key
// (the virtual camera takes the same key within 80 ms for the same picture).
TEST_P(Recycling, AHeldPictureKeepsItsPixelsAndEachNewOneShowsItsOwnFrame)
{
    const RecycleCase &c = GetParam();
    const QRgb colours[] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00, 0xff00ffff, 0xffff00ff, 0xff808080};
    const QImage held = process(frameOf(quadrants(c.size), c.format), IPortraitProcessor::None);
    // copy() makes a picture with pixels of its own. A plain assignment would share them with
    // held, and the comparison at the end would then pass even if the worker had overwritten them.
    const QImage heldPixels = held.copy();
    qint64 lastKey = held.cacheKey();
    for (int round = 0; round < 3; ++round) {
        for (QRgb colour : colours) {
            // Drops the fixture's reference to the previous picture. Together with the loop's own
            // variable going out of scope, this leaves that picture without a holder in the test,
            // which is the condition for its pixels to be used again; held stays referenced
            // throughout.
            results.clear();
            const QImage source = halves(colour, c.size);
            const QImage picture = process(frameOf(source, c.format), IPortraitProcessor::None);
            ASSERT_EQ(picture.size(), c.size);
            int wrong = 0;
            for (int y = 0; y < c.size.height(); ++y) {
                for (int x = 0; x < c.size.width(); ++x) {
                    // YUV pixel pairs share their colour: the pair across the halves' edge is mixed.
                    if (c.tolerance > 0 && std::abs(x - c.size.width() / 2) <= 1)
                        continue;
                    // Counting gives one failure per picture where a check on each pixel could
                    // give hundreds. In an 18 wide YUV case columns 8, 9 and 10 are left out.
                    wrong += near(picture.pixel(x, y), source.pixel(x, y), c.tolerance) ? 0 : 1;
                }
            }
            EXPECT_EQ(wrong, 0) << "round " << round << " colour " << std::hex << colour;
            // Compares with the picture just before, starting with held. Equal keys would mean
            // that reused pixels had come out under the old identity.
            EXPECT_NE(picture.cacheKey(), lastKey);
            lastKey = picture.cacheKey();
        }
    }
    // QImage compares contents here, so this fails if one of the 21 later pictures was written
    // into the held one.
    EXPECT_EQ(held, heldPixels);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Recycling,
    // Odd widths leave padding at the end of each BGR888 row.
    testing::Values(RecycleCase{"Bgra", QVideoFrameFormat::Format_BGRA8888, QSize(17, 12), 0},
                    RecycleCase{"Rgba", QVideoFrameFormat::Format_RGBA8888, QSize(17, 12), 0},
                    RecycleCase{"Nv12", QVideoFrameFormat::Format_NV12, QSize(18, 12), 12},
                    RecycleCase{"Yuyv", QVideoFrameFormat::Format_YUYV, QSize(18, 12), 12}),
    [](const testing::TestParamInfo<RecycleCase> &info) { return std::string(info.param.name); });

// A failed load is remembered: three frames and a later preload lead to a single loadModels call
// and a single message. Each frame is still answered, with the effect left out.
TEST_F(WorkerRoutes, ModelsThatFailToLoadAreReportedOnceAndNeverTriedAgain)
{
    standIns.portrait->loadModelsResult = false;
    test::MessageCapture capture;
    for (int i = 0; i < 3; ++i) {
        const QImage result = process(frameOf(halves(0xff204060)), IPortraitProcessor::BackgroundReplace);
        EXPECT_EQ(result.pixel(0, 0) | 0xff000000, 0xff204060u) << "frame " << i;
    }
    EXPECT_EQ(standIns.log->count(QStringLiteral("loadModels")), 1);
    EXPECT_EQ(standIns.log->count(QStringLiteral("applyEffect")), 0);
    EXPECT_EQ(capture.count(QStringLiteral("[FrameProcessorWorker] 模型加载失败，不再重试")), 1);
    // preloadModels does not try either.
    worker->preloadModels();
    EXPECT_EQ(standIns.log->count(QStringLiteral("loadModels")), 1);
}

TEST_F(WorkerRoutes, SelfTestFollowsASuccessfulLoadUnlessTheWorkerStopped)
{
    // Has to be set before preloadModels. The short delay is still long enough to show that the
    // self-test does not run within the load itself.
    worker->setSelfTestDelay(30);
    worker->preloadModels();
    EXPECT_EQ(standIns.log->count(QStringLiteral("loadModels")), 1);
    EXPECT_EQ(standIns.log->count(QStringLiteral("runStartupSelfTest")), 0) << "not at once";
    // qWaitFor processes events while it waits, which a delayed call on this thread needs, and
    // returns as soon as the count reaches one; the 5000 ms are an upper bound.
    EXPECT_TRUE(QTest::qWaitFor([&] { return standIns.log->count(QStringLiteral("runStartupSelfTest")) == 1; }, 5000));
    // Loaded once: later frames and requests load nothing.
    process(frameOf(halves(0xff101010)), IPortraitProcessor::BackgroundBlur);
    worker->preloadModels();
    EXPECT_EQ(standIns.log->count(QStringLiteral("loadModels")), 1);

    // A second scope brings its own log, so the count below belongs to the stopped worker and not
    // to the self-test that already ran above.
    standin::StandInScope others;
    FrameProcessorWorker stopped;
    stopped.setSelfTestDelay(30);
    stopped.preloadModels();
    stopped.stop();
    // Waits four times the delay with events being processed, so a self-test that survived stop()
    // would have had its chance to appear.
    QTest::qWait(120);
    EXPECT_EQ(others.log->count(QStringLiteral("runStartupSelfTest")), 0);
}

TEST_F(WorkerRoutes, AfterStopAFrameIsNeitherProcessedNorAnswered)
{
    worker->stop();
    // Leaves the log empty, so that whatever follows could only come from the frame sent after
    // stop().
    standIns.log->clear();
    // Calls the worker directly, because process() expects an answer for each frame and would fail
    // here.
    worker->processFrame(frameOf(halves(0xff808080)), IPortraitProcessor::ChromaKey, false, false, 0);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(standIns.log->calls().empty());
    EXPECT_FALSE(worker->isBusy());
}

// Six frames see the versions 1, 1, 1, 2, no table, 2. Copies are due at the first, fourth and
// sixth, which is what the log must show.
TEST_F(WorkerRoutes, TheTableIsCopiedOnlyWhenItsVersionChanges)
{
    standIns.portrait->colorFilterActive = true;
    standIns.portrait->gpuParamsAvailable = true;
    standIns.portrait->lutSize = 2;
    standIns.portrait->lutVersionValue = 1;
    const QVideoFrame frame = frameOf(halves(0xff406080));
    for (int i = 0; i < 3; ++i)
        process(frame, IPortraitProcessor::None);
    standIns.portrait->lutVersionValue = 2;
    process(frame, IPortraitProcessor::None);
    // A size of 0 stands for no table: this frame reaches applyFrame without one, the false in the
    // list below, and makes the worker forget the version it had copied.
    standIns.portrait->lutSize = 0;
    process(frame, IPortraitProcessor::None);
    // The same version after the table was dropped is a new table for the worker.
    standIns.portrait->lutSize = 2;
    process(frame, IPortraitProcessor::None);

    EXPECT_EQ(standIns.log->lines({QStringLiteral("copyLutData")}),
              QStringList({"copyLutData(1)", "copyLutData(2)", "copyLutData(2)"}));
    std::vector<bool> lutPassed;
    for (const standin::Call &c : standIns.log->only({QStringLiteral("applyFrame")}))
        lutPassed.push_back(c.lut);
    EXPECT_EQ(lutPassed, std::vector<bool>({true, true, true, true, false, true}));
}

struct SizeCase {
    const char *name;
    FrameProcessorWorker::SizePolicy policy;
    QSize size;
    QSize expected;
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class ProcessingSize : public testing::TestWithParam<SizeCase> {};

// computeProcessingSize is called without a worker, so these rows test the arithmetic alone.
TEST_P(ProcessingSize, FitsTheFrameIntoTheLimit)
{
    EXPECT_EQ(FrameProcessorWorker::computeProcessingSize(GetParam().policy, GetParam().size), GetParam().expected);
}

// A maximum of 0 means no limit on that side. The frame is scaled down by the tighter limit with
// its proportions kept: a height limit of 540 halves 1920x1080 to 960x540, and 3x2000 under 720
// shrinks by 0.36, which makes a width of 1.08 and so 1. An empty frame comes back as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessingSize,
    testing::Values(SizeCase{"BothMaxima", {true, 1280, 720, false, false}, {1920, 1080}, {1280, 720}},
                    SizeCase{"WidthOnly", {true, 1280, 0, false, false}, {1920, 1080}, {1280, 720}},
                    SizeCase{"HeightOnly", {true, 0, 540, false, false}, {1920, 1080}, {960, 540}},
                    SizeCase{"NoLimit", {true, 0, 0, false, false}, {1920, 1080}, {1920, 1080}},
                    SizeCase{"BigEyeKeepsTheSize", {true, 1280, 720, true, false}, {1920, 1080}, {1920, 1080}},
                    SizeCase{"OptimisationOff", {false, 1280, 720, false, false}, {1920, 1080}, {1920, 1080}},
                    SizeCase{"NarrowFrameStaysAtLeastOnePixel", {true, 1280, 720, false, false}, {3, 2000}, {1, 720}},
                    SizeCase{"WithinTheLimit", {true, 1280, 720, false, false}, {1280, 720}, {1280, 720}},
                    SizeCase{"EmptyFrame", {true, 1280, 720, false, false}, {0, 1080}, {0, 1080}}),
    [](const testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

// The worker with a clock the test moves: frames arrive at the camera's rate, and the clock
// moves on by the processing time while the portrait stand-in works on a frame.
class AutoAdapt : public WorkerRoutes {
protected:
    void SetUp() override
    {
        // The base version connects the signal that process() relies on; without this call each
        // frame would look unanswered.
        WorkerRoutes::SetUp();
        worker->setClock([this] { return now; });
        // Every route asks the portrait processor something once per frame: the background
        // effects apply it, the rest ask for the GPU filter's parameters.
        standIns.portrait->onCall = [this](const QString &name) {
            // Time moves on inside the processor's call, so the worker measures exactly
            // processingMs. Reacting to further names could add the time twice for one frame.
            if (name == QLatin1String("applyEffect") || name == QLatin1String("gpuFilterParams"))
                now += processingMs;
        };
    }

    // `count` frames from a camera `intervalMs` apart, each taking `takesMs` to process; a frame
    // that arrives while the worker is busy waits for it.
    void frames(int count, qint64 intervalMs, qint64 takesMs, Effect effect)
    {
        processingMs = takesMs;
        for (int i = 0; i < count; ++i) {
            nextArrival += intervalMs;
            // The clock jumps ahead to the arrival or, if the worker is late, stays where it is.
            // With an interval of 33 and 34 ms of work, the first frame arrives at 5033 and ends
            // at 5067; the second was due at 5066 and so starts at 5067. nextArrival carries over
            // between calls, and a backlog with it.
            now = std::max(now, nextArrival);
            process(frame, effect);
        }
    }

    QStringList switches() const
    {
        return standIns.log->lines({QStringLiteral("setLowLatencyMode"), QStringLiteral("setFastBackgroundMode"),
                                    QStringLiteral("setFeatherDownscale"), QStringLiteral("setMaxProcessingSize")});
    }

    qint64 now = 5000;
    qint64 nextArrival = 5000;
    qint64 processingMs = 0;
    QVideoFrame frame = frameOf(halves(0xff303030));
};

// The calls of one step down, in the order the worker makes them; tests compare the whole list, so
// a changed order fails too.
const QStringList kDegrade{"setLowLatencyMode(true)", "setFastBackgroundMode(true)", "setFeatherDownscale(2)",
                           "setMaxProcessingSize(960, 540)"};
// Undoes the four calls above one by one; a maximum size of 0, 0 lifts the limit.
const QStringList kRecover{"setLowLatencyMode(false)", "setFastBackgroundMode(false)", "setFeatherDownscale(1)",
                           "setMaxProcessingSize(0, 0)"};

struct RateCase {
    const char *name;
    qint64 intervalMs; // the camera's frame interval
    qint64 processingMs;
    bool degrades;     // after ten such frames, not before
};

void PrintTo(const RateCase &c, std::ostream *os) { *os << c.name; }

class AdaptRate : public AutoAdapt, public testing::WithParamInterface<RateCase> {};

// The camera's frame rate is no measure of the machine: only the worker's own time counts.
TEST_P(AdaptRate, OnlyTheProcessingTimeCounts)
{
    const RateCase &c = GetParam();
    // Nine frames stay one short of the ten that trigger a change, so nothing may have been
    // switched yet.
    frames(9, c.intervalMs, c.processingMs, IPortraitProcessor::BackgroundBlur);
    EXPECT_TRUE(switches().isEmpty());
    frames(1, c.intervalMs, c.processingMs, IPortraitProcessor::BackgroundBlur);
    EXPECT_EQ(switches(), c.degrades ? kDegrade : QStringList());
    // Many more frames at the same pace must neither repeat the step down nor, in the fast rows,
    // bring one about late.
    frames(200, c.intervalMs, c.processingMs, IPortraitProcessor::BackgroundBlur);
    EXPECT_EQ(switches(), c.degrades ? kDegrade : QStringList()) << "once only";
}

// The limit sits between 33 and 34 ms of work. The 66 ms camera with 10 ms of work is the telling
// row: judged by the gap between frames it would look slow, yet it must not degrade. In the 16 ms
// row frames also queue up behind the worker.
INSTANTIATE_TEST_SUITE_P(
    Rows, AdaptRate,
    testing::Values(RateCase{"Camera15FpsFastMachine", 66, 10, false},
                    RateCase{"Camera25FpsFastMachine", 40, 10, false},
                    RateCase{"Camera30FpsAtTheLimit", 33, 33, false},
                    RateCase{"Camera15FpsSlowMachine", 66, 40, true},
                    RateCase{"Camera25FpsSlowMachine", 40, 40, true},
                    RateCase{"Camera30FpsSlowMachine", 33, 34, true},
                    RateCase{"Camera60FpsSlowMachine", 16, 40, true}),
    [](const testing::TestParamInfo<RateCase> &info) { return std::string(info.param.name); });

TEST_F(AutoAdapt, TenSlowFramesDegradeOnceAndHundredTwentyFastOnesRecover)
{
    test::MessageCapture capture;
    frames(9, 40, 40, IPortraitProcessor::ChromaKey);
    EXPECT_TRUE(switches().isEmpty());
    frames(1, 40, 40, IPortraitProcessor::ChromaKey);
    EXPECT_EQ(switches(), kDegrade);
    EXPECT_EQ(capture.count(QStringLiteral("[AutoAdapt] 帧耗时持续超标(40ms), 启用低延迟模式")), 1);
    // Slow frames after the step down must not trigger it again.
    frames(30, 40, 40, IPortraitProcessor::ChromaKey);
    EXPECT_EQ(switches(), kDegrade) << "once only";

    // A 15 fps camera on a machine that now keeps up.
    frames(119, 66, 20, IPortraitProcessor::ChromaKey);
    EXPECT_EQ(switches(), kDegrade);
    // The 120th fast frame in a row brings recovery; the 119 before it must not. Their 66 ms
    // spacing shows that recovery, too, goes by processing time.
    frames(1, 66, 20, IPortraitProcessor::ChromaKey);
    EXPECT_EQ(switches(), kDegrade + kRecover);
    EXPECT_EQ(capture.count(QStringLiteral("[AutoAdapt] 性能恢复, 尝试升档")), 1);
}

// A limit that is already set drops the fourth call of the step down, hence the first three
// entries of kDegrade. Recovery still makes all four of its calls, so the size ends at 0, 0. The
// 33 ms frames also show that work exactly at the limit counts towards recovery.
TEST_F(AutoAdapt, AMaximumWidthAlreadySetIsLeftAloneButRecoveryClearsIt)
{
    standIns.portrait->maxWidth = 1280;
    standIns.portrait->maxHeight = 720;
    frames(10, 34, 34, IPortraitProcessor::ChromaKey);
    frames(120, 33, 33, IPortraitProcessor::ChromaKey);
    EXPECT_EQ(switches(), kDegrade.mid(0, 3) + kRecover);
}

TEST_F(AutoAdapt, FramesWithoutAnEffectChangeNoCount)
{
    frames(9, 40, 40, IPortraitProcessor::ChromaKey);
    // Neither slow nor fast frames without an effect break or extend the run.
    frames(5, 40, 40, IPortraitProcessor::None);
    // Had frames without an effect counted, the slow ones would have completed the ten and these
    // fast ones would have broken the run. The next slow frame with an effect must be exactly the
    // tenth.
    frames(5, 40, 5, IPortraitProcessor::None);
    EXPECT_TRUE(switches().isEmpty());
    frames(1, 40, 40, IPortraitProcessor::ChromaKey);
    EXPECT_EQ(switches(), kDegrade);
}

// The budget of 30 lines is shared by both forms of the message, so the second batch gets its own
// 30 only after a frame has passed with logging off.
TEST_F(WorkerRoutes, PerfLinesStopAtThirtyUntilPerfLoggingIsTurnedOffAndOn)
{
    standIns.portrait->colorFilterActive = true;
    standIns.portrait->gpuParamsAvailable = true;
    test::MessageCapture capture;
    const QVideoFrame frame = frameOf(halves(0xff506070));
    qputenv("CAMERA_PERF", "1");
    for (int i = 0; i < 40; ++i)
        process(frame, IPortraitProcessor::None);
    EXPECT_EQ(capture.count(QStringLiteral("[Perf][LightGpu] mappedFrame total=")), 30);
    qputenv("CAMERA_PERF", "0");
    // This frame matters: the worker has to process one while the variable is 0 to notice the
    // change and start counting anew.
    process(frame, IPortraitProcessor::None);
    qputenv("CAMERA_PERF", "1");
    // The image road writes the long form of the line.
    standIns.gpu->applyFrameSucceeds = false;
    for (int i = 0; i < 40; ++i)
        process(frame, IPortraitProcessor::None);
    // The environment belongs to the whole process, so the variable is removed before later tests
    // run.
    qunsetenv("CAMERA_PERF");
    // Lines of the first batch do not match here, because mappedFrame stands between the prefix
    // and total=.
    EXPECT_EQ(capture.count(QStringLiteral("[Perf][LightGpu] total=")), 30);
    EXPECT_TRUE(capture.contains(QStringLiteral("size=16x12")));
}

} // namespace
