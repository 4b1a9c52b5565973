/*
 * Checks the path of an effect setting from the camera manager on the GUI thread to the real
 * portrait processor on the video widget's worker thread. Most setters post a task to the worker,
 * which applies it under the worker's mutex; the quality mode goes straight to the processor,
 * while effect and frame rate cap stay with the widget. The tests therefore drain the worker's
 * queue before they look, and read the processor under the same mutex. Further cases cover a
 * missing or destroyed widget, settings still queued at shutdown, and frames running alongside
 * settings.
 */
#include "ManagerFixture.h"
#include "support/BuildPaths.h"

#include "beauty/BeautyEngine.h"
#include "platform/sim/SimFrames.h"
#include "portraitprocessor/ChromaKey.h"
#include "portraitprocessor/ColorFilter.h"
#include "portraitprocessor/PortraitProcessor.h"
#include "portraitprocessor/CubeWriter.h"
#include "portraitprocessor/PortraitProcessorTestAccess.h"
#include "support/MessageCapture.h"
#include "video/CameraVideoWidget.h"
#include "video/FrameProcessorWorker.h"
#include "video/QueuedHandOff.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVideoSink>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <string>

namespace {

using Access = PortraitProcessorTest;

// The camera manager with the processing pipeline's widget attached, and the real portrait
// processor behind the widget's frame worker.
class EffectForwarders : public cameratest::ManagerFixture {
protected:
    // The base comes first, because makeManager() builds on what it sets up. The worker is checked
    // here since the helpers below dereference it without a test.
    void SetUp() override
    {
        ManagerFixture::SetUp();
        manager = makeManager();
        widget = std::make_unique<CameraVideoWidget>();
        manager->setVideoWidget(widget.get());
        ASSERT_NE(worker(), nullptr);
        ASSERT_TRUE(m_lutDir.isValid());
    }
    // The manager goes before the widget it is attached to, and the base's set-up goes last. Tests
    // that already destroyed the widget are fine: resetting an empty pointer does nothing.
    void TearDown() override
    {
        manager.reset();
        widget.reset();
        ManagerFixture::TearDown();
    }

    FrameProcessorWorker *worker() const { return widget->frameWorker(); }
    // Valid only while the widget lives. The cast to a reference throws std::bad_cast if the
    // worker holds another kind of processor. It takes no lock, so callers decide whether they
    // need the mutex.
    PortraitProcessor &processor() const { return dynamic_cast<PortraitProcessor &>(*worker()->processor()); }

    // Runs `task` on the worker thread, behind everything posted so far.
    template <typename Task>
    void post(Task task)
    {
        // Created on the sending thread before the task is queued; its counterpart receive() is
        // the first thing the task does, ahead of any work on shared data.
        handoff::Send send;
        QMetaObject::invokeMethod(
            worker(),
            [task] {
                handoff::receive();
                task();
            },
            Qt::QueuedConnection);
    }

    // Waits until everything posted to the worker so far has run.
    void drain()
    {
        // Shared with the task rather than kept on the stack: if the wait below times out, the
        // task may still run after this function has returned.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        post([ran] { ran->store(true); });
        // Keeps the GUI thread's event loop turning while it waits. A failed assertion leaves only
        // drain(), not the test that called it. Never call this with the worker's mutex held: a
        // queued setting would wait for that mutex and the marker behind it would not run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ran->load(); }, 60000));
    }

    // Reads the processor as the GUI thread does: under the worker's mutex.
    template <typename Read>
    auto read(Read r)
    {
        // Held until r has returned. The auto return type yields a value, not a reference, so the
        // caller does not look into the processor after the lock is gone.
        QMutexLocker lock(&worker()->mutex);
        return r(processor());
    }

    QString cubeFile(const char *name)
    {
        // The table has an edge length of 4, the size the filterLutPath row looks for.
        return cube::write(m_lutDir.path(), QString::fromLatin1(name), cube::table(4));
    }

    std::unique_ptr<UvcCameraManager> manager;
    std::unique_ptr<CameraVideoWidget> widget;
    // Removed together with the fixture, so after TearDown() has destroyed the widget and no
    // queued task can still need a file in it.
    QTemporaryDir m_lutDir;
};

// A row is used in a fixed order: prepare if present, arrived must be false, set, arrived must be
// true. A row needs prepare when the processor's starting state would already satisfy arrived, as
// with clearFilterLut, where no table is loaded at first.
struct ForwarderCase {
    const char *name;
    std::function<void(UvcCameraManager &, const QString &cubePath)> set;
    // Runs under the worker's mutex, so it should only look at the processor and must not call
    // back into the manager or wait for the worker.
    std::function<bool(PortraitProcessor &)> arrived;
    // Brings the processor to a state the row's value visibly changes.
    std::function<void(UvcCameraManager &, const QString &cubePath)> prepare = {};
};

void PrintTo(const ForwarderCase &c, std::ostream *os) { *os << c.name; }

// Absorbs float rounding only; the gap between the values sent by neighbouring beauty rows is
// 0.01, so a value that landed in the wrong setting is still noticed.
bool near(float a, float b) { return std::fabs(a - b) < 1e-5f; }

// Width and height differ, so the size check in the backgroundImage row also notices swapped
// dimensions.
QImage backgroundPicture()
{
    QImage image(8, 6, QImage::Format_RGB888);
    image.fill(Qt::darkMagenta);
    return image;
}

class EveryForwarder : public EffectForwarders, public testing::WithParamInterface<ForwarderCase> {};

// One row per forwarder; each value is one the processor keeps as it is, or one it normalises,
// so that the row shows the value went through the processor's own setter.
INSTANTIATE_TEST_SUITE_P(
    Rows, EveryForwarder,
    testing::Values(
        ForwarderCase{"backgroundImage", [](UvcCameraManager &m, const QString &) { m.setBackgroundImage(backgroundPicture()); },
                      [](PortraitProcessor &p) { return Access::backgroundImage(p).size() == QSize(8, 6); }},
        ForwarderCase{"blurIntensity", [](UvcCameraManager &m, const QString &) { m.setBlurIntensity(30); },
                      [](PortraitProcessor &p) { return Access::snapshot(p).blurIntensity == 31; }},
        ForwarderCase{"greenTolerance", [](UvcCameraManager &m, const QString &) { m.setGreenTolerance(120); },
                      [](PortraitProcessor &p) { return Access::chromaKey(p).hueTolerance == 90; }},
        ForwarderCase{"greenFeatherRadius", [](UvcCameraManager &m, const QString &) { m.setGreenFeatherRadius(6); },
                      [](PortraitProcessor &p) { return Access::chromaKey(p).featherRadius == 7; }},
        ForwarderCase{"greenSpillSuppression",
                      [](UvcCameraManager &m, const QString &) { m.setGreenSpillSuppression(1.5f); },
                      [](PortraitProcessor &p) { return near(Access::chromaKey(p).spill, 1.0f); }},
        ForwarderCase{"greenPresetColor", [](UvcCameraManager &m, const QString &) { m.setGreenPresetColor(2); },
                      [](PortraitProcessor &p) { return Access::chromaKey(p).preset == 2; }},
        ForwarderCase{"filterPreset", [](UvcCameraManager &m, const QString &) { m.setFilterPreset(4); },
                      [](PortraitProcessor &p) { return Access::colorFilter(p).preset == 4; }},
        ForwarderCase{"filterPresetIntensity",
                      [](UvcCameraManager &m, const QString &) { m.setFilterPresetIntensity(0.35f); },
                      [](PortraitProcessor &p) { return near(Access::colorFilter(p).intensity, 0.35f); }},
        ForwarderCase{"filterLutPath", [](UvcCameraManager &m, const QString &path) { EXPECT_TRUE(m.setFilterLutPath(path)); },
                      [](PortraitProcessor &p) { return Access::colorFilter(p).lutLoaded && Access::colorFilter(p).lutSize == 4; }},
        ForwarderCase{"filterLutIntensity", [](UvcCameraManager &m, const QString &) { m.setFilterLutIntensity(0.4f); },
                      [](PortraitProcessor &p) { return near(Access::colorFilter(p).lutIntensity, 0.4f); }},
        ForwarderCase{"clearFilterLut", [](UvcCameraManager &m, const QString &) { m.clearFilterLut(); },
                      [](PortraitProcessor &p) { return !Access::colorFilter(p).lutLoaded; },
                      [](UvcCameraManager &m, const QString &path) { m.setFilterLutPath(path); }},
        ForwarderCase{"beautySmooth", [](UvcCameraManager &m, const QString &) { m.setBeautySmooth(0.61f); },
                      [](PortraitProcessor &p) { return near(p.beautySmooth(), 0.61f); }},
        ForwarderCase{"beautyWhitening", [](UvcCameraManager &m, const QString &) { m.setBeautyWhitening(0.62f); },
                      [](PortraitProcessor &p) { return near(p.beautyWhitening(), 0.62f); }},
        ForwarderCase{"beautySlimFace", [](UvcCameraManager &m, const QString &) { m.setBeautySlimFace(0.63f); },
                      [](PortraitProcessor &p) { return near(p.beautySlimFace(), 0.63f); }},
        ForwarderCase{"beautyBigEye", [](UvcCameraManager &m, const QString &) { m.setBeautyBigEye(0.64f); },
                      [](PortraitProcessor &p) { return near(p.beautyBigEye(), 0.64f); }},
        ForwarderCase{"beautyBlemish", [](UvcCameraManager &m, const QString &) { m.setBeautyBlemish(0.65f); },
                      [](PortraitProcessor &p) { return near(p.beautyBlemish(), 0.65f); }},
        ForwarderCase{"beautyUnderEye", [](UvcCameraManager &m, const QString &) { m.setBeautyUnderEye(0.66f); },
                      [](PortraitProcessor &p) { return near(p.beautyUnderEye(), 0.66f); }},
        ForwarderCase{"beautyTeethWhite", [](UvcCameraManager &m, const QString &) { m.setBeautyTeethWhite(0.67f); },
                      [](PortraitProcessor &p) { return near(p.beautyTeethWhite(), 0.67f); }},
        ForwarderCase{"beautyEyeBrighten", [](UvcCameraManager &m, const QString &) { m.setBeautyEyeBrighten(0.68f); },
                      [](PortraitProcessor &p) { return near(p.beautyEyeBrighten(), 0.68f); }},
        ForwarderCase{"beautyLipstickStrength",
                      [](UvcCameraManager &m, const QString &) { m.setBeautyLipstickStrength(0.69f); },
                      [](PortraitProcessor &p) { return near(p.beautyLipstickStrength(), 0.69f); }},
        ForwarderCase{"beautyLipstickColor",
                      [](UvcCameraManager &m, const QString &) { m.setBeautyLipstickColor(10, 20, 300); },
                      [](PortraitProcessor &p) {
                          // Blue was sent as 300 and must be cut to 255, while red and green pass
                          // unchanged.
                          const beauty::Rgb c = Access::engine(p).params(beauty::Makeup).lipColor;
                          return c.r == 10 && c.g == 20 && c.b == 255;
                      }},
        ForwarderCase{"beautyBlusherStrength",
                      [](UvcCameraManager &m, const QString &) { m.setBeautyBlusherStrength(0.71f); },
                      [](PortraitProcessor &p) { return near(p.beautyBlusherStrength(), 0.71f); }},
        ForwarderCase{"beautyBlusherColor",
                      [](UvcCameraManager &m, const QString &) { m.setBeautyBlusherColor(-4, 40, 50); },
                      [](PortraitProcessor &p) {
                          // The lower end of the range: red was sent as -4 and must become 0.
                          const beauty::Rgb c = Access::engine(p).params(beauty::Makeup).blusherColor;
                          return c.r == 0 && c.g == 40 && c.b == 50;
                      }},
        ForwarderCase{"lowLatencyMode", [](UvcCameraManager &m, const QString &) { m.setLowLatencyMode(true); },
                      [](PortraitProcessor &p) { return p.isLowLatencyMode(); }},
        ForwarderCase{"backgroundLowLatency",
                      [](UvcCameraManager &m, const QString &) { m.setBackgroundLowLatency(true); },
                      [](PortraitProcessor &p) { return Access::snapshot(p).fastBackground; }},
        ForwarderCase{"featherDownscale", [](UvcCameraManager &m, const QString &) { m.setFeatherDownscale(0); },
                      [](PortraitProcessor &p) { return Access::snapshot(p).featherDownscale == 1; },
                      [](UvcCameraManager &m, const QString &) { m.setFeatherDownscale(3); }},
        ForwarderCase{"maxProcessingSize",
                      [](UvcCameraManager &m, const QString &) { m.setMaxProcessingSize(-1, 540); },
                      [](PortraitProcessor &p) { return p.maxProcessingWidth() == 0 && p.maxProcessingHeight() == 540; }},
        ForwarderCase{"resizeOptimization",
                      [](UvcCameraManager &m, const QString &) { m.setResizeOptimizationEnabled(false); },
                      [](PortraitProcessor &p) { return !p.isResizeOptimizationEnabled(); }}),
    [](const testing::TestParamInfo<ForwarderCase> &info) { return std::string(info.param.name); });

TEST_P(EveryForwarder, ReachesThePortraitProcessorOnTheWorkerThread)
{
    const ForwarderCase &c = GetParam();
    // Written for every row, though only the rows about the lookup table use the path.
    const QString cube = cubeFile("look.cube");
    if (c.prepare)
        c.prepare(*manager, cube);
    // Without this the check below could run before the prepared state has reached the processor
    // and pass or fail by chance.
    drain();
    // Guards against an empty success: a row whose value equals the starting state would pass even
    // if its setter did nothing.
    ASSERT_FALSE(read(c.arrived)) << "the value is there before it was sent";

    c.set(*manager, cube);
    drain();
    EXPECT_TRUE(read(c.arrived));
}

TEST_F(EffectForwarders, AValueWaitsWhileTheWorkerMutexIsHeld)
{
    {
        // Stops the worker from applying the setting. The setter is called with the mutex held, so
        // it has to return without waiting for it.
        QMutexLocker lock(&worker()->mutex);
        manager->setBlurIntensity(7);
        auto later = std::make_shared<std::atomic<bool>>(false);
        post([later] { later->store(true); });
        // Nothing can be seen to arrive: the task waits for this mutex, and the task behind it
        // waits for that one. Give it time to go wrong.
        QTest::qWait(100);
        // Read directly and not through read(), because this thread already holds the mutex. 25 is
        // the value the processor starts with.
        EXPECT_EQ(Access::snapshot(processor()).blurIntensity, 25);
        EXPECT_FALSE(later->load());
    }
    // Only possible after the block above has released the mutex.
    drain();
    EXPECT_EQ(read([](PortraitProcessor &p) { return Access::snapshot(p).blurIntensity; }), 7);
}

TEST_F(EffectForwarders, SettingsArriveInOrderAndNothingIsFiltered)
{
    test::MessageCapture capture;
    const QString path = cubeFile("same.cube");
    auto version = [this] { return read([](PortraitProcessor &p) { return Access::colorFilter(p).lutVersion; }); };
    EXPECT_TRUE(manager->setFilterLutPath(path));
    drain();
    // Taken after the first load, so that a second load of the same file can be told from no load
    // at all.
    const uint32_t first = version();
    EXPECT_TRUE(manager->setFilterLutPath(path));
    manager->setBlurIntensity(9);
    // Two different values in a row: a swapped order would leave 9 in the processor.
    manager->setBlurIntensity(13);
    drain();
    // The same path was sent twice and must be loaded twice; a relay that skipped unchanged values
    // would give one message.
    EXPECT_EQ(capture.count(QStringLiteral("[ColorFilter] LUT 加载成功:")), 2);
    EXPECT_GT(version(), first);
    EXPECT_EQ(read([](PortraitProcessor &p) { return Access::snapshot(p).blurIntensity; }), 13);
}

TEST_F(EffectForwarders, AnEmptyLutPathIsRefusedAndKeepsTheTable)
{
    ASSERT_TRUE(manager->setFilterLutPath(cubeFile("kept.cube")));
    drain();
    // Starts after the successful load, whose own log line would otherwise break the check that
    // the filter stayed silent.
    test::MessageCapture capture;
    EXPECT_FALSE(manager->setFilterLutPath(QString()));
    drain();
    EXPECT_TRUE(read([](PortraitProcessor &p) { return Access::colorFilter(p).lutLoaded; }));
    EXPECT_FALSE(capture.contains(QStringLiteral("[ColorFilter]")));
    // An unreadable file is still posted; the table is what the processor leaves.
    EXPECT_TRUE(manager->setFilterLutPath(QStringLiteral("/nonexistent/missing.cube")));
    // The true above only says that the path was sent on; whether the file can be read is decided
    // on the worker and shows in its log line.
    drain();
    EXPECT_EQ(capture.count(QStringLiteral("[ColorFilter] LUT 文件加载失败: \"/nonexistent/missing.cube\"")), 1);
}

TEST_F(EffectForwarders, TheFrameRateCapThinsTheFramesTheWidgetTakesAndTheEffectTravelsWithThem)
{
    // The widget takes its time from this counter, so the result does not depend on how fast the
    // machine runs.
    auto now = std::make_shared<std::atomic<qint64>>(1000);
    widget->setClock([now] { return now->load(); });
    int presented = 0;
    QObject::connect(widget.get(), &CameraVideoWidget::framePresented, widget.get(), [&presented] { ++presented; });
    QImage picture(16, 12, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    // Ten frames 20 ms apart; returns how many the widget drew.
    auto deliver = [&] {
        presented = 0;
        for (int i = 0; i < 10; ++i) {
            *now += 20;
            // The count is returned right after the loop with no event loop turn in between, so a
            // frame has to be presented within this call.
            widget->videoSink()->setVideoFrame(platform::sim::makeVideoFrame(picture, QVideoFrameFormat::Format_NV12));
        }
        return presented;
    };

    // 25 frames a second means 1000 / 25 = 40 ms between frames. The ten frames arrive at 1020,
    // 1040 and so on up to 1200, so every second one is taken.
    manager->setMaxFps(25);
    EXPECT_EQ(widget->maxFps, 25);
    EXPECT_EQ(deliver(), 5) << "one frame every 40 ms";
    manager->setMaxFps(-5);
    // A negative cap is stored as 0, which means no limit: all ten frames of the next round are
    // drawn.
    EXPECT_EQ(widget->maxFps, 0);
    EXPECT_EQ(deliver(), 10);

    // The effect is the widget's; the processor hears of it only with a frame.
    manager->setEffect(2);
    EXPECT_EQ(widget->effect, 2);
    // Even with the queue emptied the processor keeps None, as no frame has been delivered since
    // setEffect().
    drain();
    EXPECT_EQ(read([](PortraitProcessor &p) { return p.effect(); }), PortraitProcessor::None);
}

TEST_F(EffectForwarders, QualityModeChangesTheTierAtOnceOnTheCallingThread)
{
    manager->setBeautifyMode(0);
    // No drain: the call went straight into the processor.
    EXPECT_EQ(Access::engine(processor()).tier(), 0);
    // The quality mode also switches low latency: on for mode 0, off again for mode 2.
    EXPECT_TRUE(processor().isLowLatencyMode());
    manager->setBeautifyMode(2);
    EXPECT_EQ(Access::engine(processor()).tier(), 2);
    EXPECT_FALSE(processor().isLowLatencyMode());
}

TEST_F(EffectForwarders, WithoutAWidgetNothingHappens)
{
    // A second manager that never gets a widget, while the fixture's manager keeps its own.
    auto lone = makeManager();
    EXPECT_FALSE(lone->setFilterLutPath(cubeFile("lone.cube")));
    lone->setEffect(3);
    lone->setMaxFps(10);
    lone->setBeautifyMode(0);
    lone->setBlurIntensity(3);
    lone->setBeautySmooth(0.5f);
    lone->setBackgroundImage(backgroundPicture());
    lone->clearFilterLut();
    lone->setMaxProcessingSize(1, 1);
    // Gives a setting that went to the wrong pipeline the time to arrive before the checks.
    drain();
    // The attached pipeline of the other manager saw none of it.
    EXPECT_EQ(widget->effect, 0);
    EXPECT_EQ(widget->maxFps, 0);
    // Tier 1 and blur 25 are the starting values; the lone manager sent 0 and 3.
    EXPECT_EQ(Access::engine(processor()).tier(), 1);
    EXPECT_EQ(read([](PortraitProcessor &p) { return Access::snapshot(p).blurIntensity; }), 25);
}

TEST_F(EffectForwarders, DestroyingTheWidgetDropsSettingsStillQueued)
{
    // Both run on the worker thread: the processor's end, and a probe queued behind the settings.
    auto processorGone = std::make_shared<std::atomic<bool>>(false);
    // Both flags are shared with code on the worker thread, which may use them independently of
    // this function's variables.
    auto ranOnAGoneProcessor = std::make_shared<std::atomic<bool>>(false);
    // Connected without a context object, so the lambda runs directly on the thread that destroys
    // the processor and the flag is set at that moment, not after a trip through an event queue.
    QObject::connect(&processor(), &QObject::destroyed, [processorGone] { processorGone->store(true); });
    {
        // With the mutex held the worker gets no further than the first setting, so the rest of
        // the fifty and the probe pile up in its queue.
        QMutexLocker lock(&worker()->mutex);
        for (int i = 0; i < 50; ++i)
            manager->setBlurIntensity(i);
        // Queued last. If the worker still ran its queue after the processor had been destroyed,
        // this probe would notice.
        post([processorGone, ranOnAGoneProcessor] {
            if (processorGone->load())
                ranOnAGoneProcessor->store(true);
        });
    }
    // Detached first, so this case is about the queue alone; the test below covers destruction
    // while attached.
    manager->setVideoWidget(nullptr);
    widget.reset(); // must not hang
    // By the time the widget's destructor returns, the worker must have destroyed its processor.
    EXPECT_TRUE(processorGone->load());
    QCoreApplication::processEvents();
    // The probe may have run earlier or been dropped, and both are fine; only a run after the
    // processor's end sets the flag.
    EXPECT_FALSE(ranOnAGoneProcessor->load());
}

// The owner of the widget may destroy it without detaching it first; the manager must let go of
// it then, not call into freed memory on the next open or setting.
TEST_F(EffectForwarders, WidgetDestroyedWhileAttachedIsNoLongerUsed)
{
    addCamera();
    widget.reset();
    // Opening a camera and each setting after it would reach for the widget if the manager still
    // kept its pointer.
    ASSERT_TRUE(manager->openCamera());
    manager->setBeautySmooth(0.5f);
    manager->setMirrorH(true);
    manager->setRotation(90);
    // Refused just as for a manager that never had a widget, since nobody is left to take the
    // path.
    EXPECT_FALSE(manager->setFilterLutPath(cubeFile("after.cube")));
    manager->setCameraActive(true);
    // The camera streams without a widget; losing the picture's target must not block it.
    EXPECT_TRUE(manager->isCameraActive());
}

// Frames run on the worker thread while the GUI thread keeps sending settings, calls the quality
// mode directly and reads the processor under the worker's mutex, as the pipeline does. Run under
// ThreadSanitizer this is the relay's race check.
TEST_F(EffectForwarders, FramesOnTheWorkerWhileSettingsArrive)
{
    const QString selfie =
        QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init/selfie_segmentation.onnx");
    // Fetched once here, so the tasks need neither the fixture nor the widget. It stays valid
    // because the widget lives until TearDown().
    PortraitProcessor *p = &processor();
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    post([p, selfie, loaded] {
        // OpenCV's own worker pool (TBB) is not under test here and its hand-offs are invisible
        // to ThreadSanitizer: with one thread its loops run inline on the worker.
        cv::setNumThreads(1);
        // The start-up self-test is spent first, with no model loaded: its picture conversion
        // runs on Qt's own thread pool, whose hand-offs the sanitizer cannot follow either.
        p->runStartupSelfTest();
        // Carried back in a flag, because a fatal assertion inside the task would end only the
        // task and not the test.
        loaded->store(Access::loadSegmenter(*p, selfie));
        p->setEffect(PortraitProcessor::BackgroundBlur);
    });
    drain();
    // Without a segmenter the frames would not exercise the background blur this test is meant to
    // load the worker with.
    ASSERT_TRUE(loaded->load());

    constexpr int kFrames = 24;
    auto done = std::make_shared<std::atomic<int>>(0);
    auto wrongSize = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kFrames; ++i) {
        post([p, i, done, wrongSize] {
            // The frame is made here, on the worker, as the real pipeline converts its own.
            cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(40, 90, 30));
            // The disc moves one pixel to the right per frame, so successive frames differ.
            cv::circle(frame, cv::Point(320 + i, 180), 90, cv::Scalar(60, 60, 220), cv::FILLED);
            const cv::Mat out = p->applyEffect(frame);
            // The output must keep the frame's 640x360 even when the size limit set below makes
            // the processor work at 320x180.
            if (out.size() != frame.size())
                ++*wrongSize;
            ++*done;
        });
        // Odd values from 5 to 51, which the processor keeps as they are; the last one is checked
        // at the end.
        manager->setBlurIntensity(5 + 2 * i);
        manager->setBeautySmooth(float(i % 5) / 5.0f);
        manager->setFilterPreset(i % 9);
        // Alternates between half the frame's size for odd i and no limit for even i, so the
        // working size changes while frames are queued.
        manager->setMaxProcessingSize(i % 2 ? 320 : 0, i % 2 ? 180 : 0);
        // Cycles through modes 0, 1 and 2. This call acts on the processor from the GUI thread
        // while the worker may be inside a frame.
        manager->setBeautifyMode(i % 3);
        manager->setBackgroundImage(backgroundPicture());
        // Has to wait for the mutex whenever the worker holds it, so these reads interleave with
        // the work. The lambda's p is its own parameter and hides the pointer above.
        const bool busy = read([](PortraitProcessor &p) { return p.needsProcessing() && p.beautySmooth() >= 0.0f; });
        EXPECT_TRUE(busy);
    }
    // Waits on the frame counter with a longer limit than drain() allows, as 24 segmented frames
    // can be slow under a sanitizer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done->load() == kFrames; }, 120000));
    EXPECT_EQ(wrongSize->load(), 0);
    drain();
    // The last round has i = 23, so 5 + 2 * 23 = 51 must be what remains.
    EXPECT_EQ(read([](PortraitProcessor &p) { return Access::snapshot(p).blurIntensity; }), 5 + 2 * (kFrames - 1));
}

} // namespace
