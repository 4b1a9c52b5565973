#include "ProcessorStandIns.h"
#include "VideoTestSupport.h"

#include "app/Configer.h"
#include "portraitprocessor/FrameColour.h"
#include "support/MessageCapture.h"
#include "support/YuvReference.h"
#include "video/CameraVideoWidget.h"
#include "video/FrameProcessorWorker.h"
#include "video/IVirtualCameraSink.h"
#include "video/QueuedHandOff.h"
#include "video/RhiVideoWindow.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QSignalSpy>
#include <QTest>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

using namespace videotest;

// stopWorker() is reached as well, so that a test can call the setters of a widget that is still
// alive but has no running worker.
struct CameraVideoWidgetTestAccess {
    static RhiVideoWindow &window(CameraVideoWidget &w) { return *w.m_rhiWindow; }
    static void stopWorker(CameraVideoWidget &w) { w.stopWorker(); }
};

namespace {

using Access = CameraVideoWidgetTestAccess;

// Reports itself active at all times, so whether a picture arrives depends on the widget's enabled
// and paused switches alone.
class VirtualCameraStandIn : public IVirtualCameraSink {
public:
    bool isActive() const override { return true; }
    void pushFrame(const QImage &image) override { pushed.push_back(image); }
    std::vector<QImage> pushed;
};

// The widget with stand-ins behind its worker and a clock the test moves.
class FramePath : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before the widget is made so that its window starts on the Null backend; these tests
        // read the picture state and need no pixels from a screen.
        RhiVideoWindow::setBackend(RhiVideoWindow::Backend::Null);
        widget = std::make_unique<CameraVideoWidget>();
        // The lambda holds its own reference to the counter, so the clock stays valid for as long
        // as the widget keeps the function.
        widget->setClock([now = now] { return now->load(); });
        widget->setVirtualCameraOutput(&vcam);
    }
    void TearDown() override
    {
        // Nothing may still wait on the stand-in when the worker goes.
        standIns.portrait->blockApply = false;
        standIns.portrait->gate.release(8);
        widget.reset();
    }

    // The sink signals on the calling thread, so a frame that is drawn directly has already been
    // taken when push() returns. Frames for the worker still need a wait.
    void push(const QVideoFrame &frame) { widget->videoSink()->setVideoFrame(frame); }
    FrameProcessorWorker *worker() const { return widget->frameWorker(); }
    RhiVideoWindow::PictureState picture() const { return Access::window(*widget).pictureState(); }

    // Waits until everything posted to the worker so far has run; returns the worker thread.
    Qt::HANDLE drain()
    {
        // Shared with the posted lambda: if the wait below times out and the lambda runs later, it
        // still writes to memory that exists.
        auto thread = std::make_shared<std::atomic<Qt::HANDLE>>(nullptr);
        {
            handoff::Send send;
            // Queued calls to one object run in the order they were posted, so once this one has
            // run the earlier ones are done. Answers posted back to this thread may still be
            // queued, which is why some callers run processEvents() afterwards.
            QMetaObject::invokeMethod(
                worker(),
                [thread] {
                    handoff::receive();
                    thread->store(QThread::currentThreadId());
                },
                Qt::QueuedConnection);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return thread->load() != nullptr; }, 10000));
        return thread->load();
    }

    // Waits until the worker has answered `count` frames in all.
    bool answered(QSignalSpy &outputs, int count)
    {
        // The wait ends at `count` or more, and the second test then refuses a surplus: with three
        // answers where two were expected the result is false.
        return QTest::qWaitFor([&] { return outputs.count() >= count; }, 10000) && outputs.count() == count;
    }

    // Takes one permit for one frame that has reached the processor. It blocks without running the
    // event loop, so no answer from the worker is delivered to this thread meanwhile.
    bool entered() { return standIns.portrait->entered.tryAcquire(1, 10000); }

    standin::StandInScope standIns;
    std::shared_ptr<std::atomic<qint64>> now = std::make_shared<std::atomic<qint64>>(10000);
    VirtualCameraStandIn vcam;
    std::unique_ptr<CameraVideoWidget> widget;
};

TEST_F(FramePath, OneFrameInFlightAndOnlyTheNewestWaits)
{
    QSignalSpy ready(widget.get(), &CameraVideoWidget::frameReady);
    QSignalSpy outputs(widget.get(), &CameraVideoWidget::outputImageReady);
    QSignalSpy dropped(widget.get(), &CameraVideoWidget::frameDropped);
    const QRgb colours[] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00, 0xff00ffff};
    // Holds the first frame inside applyEffect, which keeps the worker busy while the other four
    // arrive.
    standIns.portrait->blockApply = true;
    widget->setEffect(IPortraitProcessor::ChromaKey);
    push(frameOf(halves(colours[0]), QVideoFrameFormat::Format_BGRA8888, 1000));
    ASSERT_TRUE(entered());
    for (int i = 1; i < 5; ++i)
        push(frameOf(halves(colours[i]), QVideoFrameFormat::Format_BGRA8888, 1000 * (i + 1)));
    // A second frame is not handed over until the first is answered, so frameReady stays at one
    // however many frames arrive.
    EXPECT_EQ(ready.count(), 1);
    // The second, third and fourth frames were replaced while they waited: lost, and said so.
    EXPECT_EQ(dropped.count(), 3);
    // What leaves with the waiting frame is what is in force when it leaves.
    widget->setEffect(IPortraitProcessor::BackgroundReplace);
    widget->setMirrorH(true);
    widget->setRotation(180);
    // Blocking is turned off before the one permit is released, so the first frame goes on and the
    // fifth passes without needing a permit of its own.
    standIns.portrait->blockApply = false;
    standIns.portrait->gate.release();
    ASSERT_TRUE(answered(outputs, 2));

    EXPECT_EQ(ready.count(), 2);
    // Arguments 1, 2 and 4 of frameReady are the effect, the horizontal mirror and the rotation.
    // They show the values set while the frame waited, not those in force when it arrived.
    EXPECT_EQ(ready.at(1).at(1).value<IPortraitProcessor::Effect>(), IPortraitProcessor::BackgroundReplace);
    EXPECT_EQ(ready.at(1).at(2).toBool(), true);
    EXPECT_EQ(ready.at(1).at(4).toInt(), 180);
    const auto frames = standIns.log->only({QStringLiteral("applyEffect")});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(bgrAt(frames[0].frame, 0, 0), colours[0]);
    // The fifth frame, mirrored and turned: its coloured half is now on the left again, at the
    // bottom row too.
    EXPECT_EQ(bgrAt(frames[1].frame, 0, 11), colours[4]);
    // The numbers are the enum values, ChromaKey first and BackgroundReplace second: the change
    // made while the first frame was held reaches the processor after it.
    EXPECT_EQ(standIns.log->lines({QStringLiteral("setEffect")}), QStringList({"setEffect(3)", "setEffect(2)"}));
    EXPECT_EQ(outputs.at(0).at(1).toLongLong(), 1000);
    // The start time travels with the picture. 5000 marks the fifth frame, so 2000 to 4000 are the
    // three that were dropped.
    EXPECT_EQ(outputs.at(1).at(1).toLongLong(), 5000);
    EXPECT_EQ(dropped.count(), 3);
}

// The worker converts the waiting frame while this thread serves the outputs and the preview:
// waiting for both in turn made a 4K stream lose every other frame.
TEST_F(FramePath, TheWaitingFrameLeavesBeforeTheFinishedPictureGoesOut)
{
    // Both signals are recorded on this thread into one list, so the list shows the order in which
    // they were emitted.
    QStringList order;
    QObject::connect(widget.get(), &CameraVideoWidget::frameReady, widget.get(),
            [&](const QVideoFrame &frame) { order << QStringLiteral("worker %1").arg(frame.startTime()); });
    QObject::connect(widget.get(), &CameraVideoWidget::outputImageReady, widget.get(),
            [&](const QImage &, qint64 start) { order << QStringLiteral("outputs %1").arg(start); });
    standIns.portrait->blockApply = true;
    widget->setEffect(IPortraitProcessor::ChromaKey);
    push(frameOf(halves(0xffff0000), QVideoFrameFormat::Format_BGRA8888, 1000));
    ASSERT_TRUE(entered());
    push(frameOf(halves(0xff00ff00), QVideoFrameFormat::Format_BGRA8888, 2000));
    standIns.portrait->blockApply = false;
    standIns.portrait->gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() >= 4; }, 10000)) << order.join(", ").toStdString();
    // The middle pair is the point: the answer to the first frame sends the second to the worker
    // before the first picture is passed on.
    EXPECT_EQ(order, QStringList({"worker 1000", "worker 2000", "outputs 1000", "outputs 2000"}));
}

struct CapCase {
    const char *name;
    int maxFps;
    std::vector<qint64> accepted; // arrival times, ms after the first frame
};

void PrintTo(const CapCase &c, std::ostream *os) { *os << c.name; }

class FrameRateCap : public FramePath, public testing::WithParamInterface<CapCase> {};

// At 30 fps the gap is about 33 ms and frames arrive every 20 ms. 0 is taken, 20 is too early, 40
// is taken, 60 is just 20 after that, 80 is taken, and 100 is again too early. Counted from the
// last arrival instead, nothing after the first frame would ever pass.
TEST_P(FrameRateCap, CountsFromTheLastAcceptedFrame)
{
    widget->setMaxFps(GetParam().maxFps);
    std::vector<qint64> seen;
    const qint64 start = now->load();
    QObject::connect(widget.get(), &CameraVideoWidget::framePresented, widget.get(),
                     [&] { seen.push_back(now->load() - start); });
    for (int i = 0; i < 6; ++i) {
        // NV12 with no effect is drawn inside push(), so framePresented reads the clock before it
        // moves on and `seen` holds true arrival times.
        push(frameOf(halves(0xff808080), QVideoFrameFormat::Format_NV12));
        *now += 20;
    }
    EXPECT_EQ(seen, GetParam().accepted);
}

// Zero and negative values mean no cap. So in effect does 1001, whose gap is under one millisecond
// and cannot be told apart on a millisecond clock.
INSTANTIATE_TEST_SUITE_P(Caps, FrameRateCap,
                         testing::Values(CapCase{"Cap30", 30, {0, 40, 80}},
                                         CapCase{"NoCap", 0, {0, 20, 40, 60, 80, 100}},
                                         CapCase{"Negative", -5, {0, 20, 40, 60, 80, 100}},
                                         CapCase{"AboveOneThousand", 1001, {0, 20, 40, 60, 80, 100}}),
                         [](const testing::TestParamInfo<CapCase> &info) { return std::string(info.param.name); });

// The first part is the state set before one frame is pushed, the second what that frame must
// cause. workerFrames counts frameReady and outputs counts outputImageReady, while presented
// counts drawings in the preview.
struct RoutingCase {
    const char *name;
    QVideoFrameFormat::PixelFormat format;
    IPortraitProcessor::Effect effect;
    bool needsProcessing;
    bool vcam;
    bool vcamPaused;
    bool recording;
    // What happens to one frame:
    int mode;
    int workerFrames;
    int outputs;
    int presented;
    int vcamPushes;
};

void PrintTo(const RoutingCase &c, std::ostream *os) { *os << c.name; }

class Routing : public FramePath, public testing::WithParamInterface<RoutingCase> {};

constexpr auto NV12 = QVideoFrameFormat::Format_NV12;
constexpr auto YUYV = QVideoFrameFormat::Format_YUYV;
constexpr auto BGRA = QVideoFrameFormat::Format_BGRA8888;
constexpr auto None = IPortraitProcessor::None;
constexpr auto Blur = IPortraitProcessor::BackgroundBlur;
constexpr int Nv12 = RhiVideoWindow::ModeNv12;
constexpr int Rgba = RhiVideoWindow::ModeRgba;

// The preview stays direct for NV12 with no effect and no other need for processing. The worker
// gets the frame if it cannot be drawn directly, or if a recording or an unpaused virtual camera
// wants a picture. In the direct rows that use the worker, presented stays 1: its answer feeds the
// outputs and is not drawn over the direct frame.
INSTANTIATE_TEST_SUITE_P(
    Rows, Routing,
    testing::Values(
        //                  format effect needs  vcam   paused rec    mode  wrk out pres vc
        RoutingCase{"Nv12Direct", NV12, None, false, false, false, false, Nv12, 0, 0, 1, 0},
        RoutingCase{"Nv12DirectFeedsTheVirtualCamera", NV12, None, false, true, false, false, Nv12, 1, 1, 1, 1},
        RoutingCase{"Nv12DirectFeedsTheRecording", NV12, None, false, false, false, true, Nv12, 1, 1, 1, 0},
        RoutingCase{"Nv12WithAnEffect", NV12, Blur, false, false, false, false, Rgba, 1, 1, 1, 0},
        RoutingCase{"Nv12NeedingProcessing", NV12, None, true, true, false, false, Rgba, 1, 1, 1, 1},
        RoutingCase{"YuyvGoesToTheWorker", YUYV, None, false, false, false, false, Rgba, 1, 1, 1, 0},
        RoutingCase{"BgraGoesToTheWorker", BGRA, None, false, false, false, false, Rgba, 1, 1, 1, 0},
        RoutingCase{"PausedVirtualCameraGetsNothing", NV12, Blur, false, true, true, false, Rgba, 1, 1, 1, 0},
        RoutingCase{"PausedDirectStillRecords", NV12, None, false, true, true, true, Nv12, 1, 1, 1, 0}),
    [](const testing::TestParamInfo<RoutingCase> &info) { return std::string(info.param.name); });

TEST_P(Routing, SendsTheFrameWhereItBelongs)
{
    const RoutingCase &c = GetParam();
    standIns.portrait->needsProcessing = c.needsProcessing;
    widget->setEffect(c.effect);
    widget->setVirtualCameraOutputEnabled(c.vcam);
    widget->setVirtualCameraOutputPaused(c.vcamPaused);
    widget->setRecordingActive(c.recording);
    QSignalSpy ready(widget.get(), &CameraVideoWidget::frameReady);
    QSignalSpy outputs(widget.get(), &CameraVideoWidget::outputImageReady);
    QSignalSpy presented(widget.get(), &CameraVideoWidget::framePresented);

    const QImage source = quadrants();
    push(frameOf(source, c.format, 777));
    // A row that expects no output has nothing to wait for; the drain below gives an unwanted one
    // time to show up.
    if (c.outputs > 0) {
        ASSERT_TRUE(answered(outputs, c.outputs));
    }
    drain();
    // Delivers what the worker posted back before the drain ended, so a surplus answer is in the
    // counts below.
    QCoreApplication::processEvents();

    EXPECT_EQ(ready.count(), c.workerFrames);
    EXPECT_EQ(outputs.count(), c.outputs);
    EXPECT_EQ(presented.count(), c.presented);
    EXPECT_EQ(int(vcam.pushed.size()), c.vcamPushes);
    const RhiVideoWindow::PictureState shown = picture();
    EXPECT_EQ(shown.mode, c.mode);
    EXPECT_EQ(QSize(shown.frameWidth, shown.frameHeight), source.size());
    if (c.mode == Nv12) {
        // One byte per pixel and nothing more: padding at the ends of the frame's rows must not be
        // carried into the plane.
        EXPECT_EQ(shown.yPlane.size(), source.width() * source.height());
    } else {
        ASSERT_FALSE(shown.rgbaImage.isNull());
        // The effect rows went through the inverting stand-in; the others were converted.
        const QRgb expected = c.effect != None ? invertedRgb(0xffff0000) : 0xffff0000;
        // The margin leaves room for the YUV rows, which do not give back the source colour
        // exactly.
        EXPECT_TRUE(near(shown.rgbaImage.pixel(0, 0), expected, 24)) << std::hex << shown.rgbaImage.pixel(0, 0);
        // The rows that reach this branch all expect one output, so the first entry exists. The
        // picture sent is compared in its own format, as the preview may hold another one.
        const QImage sent = outputs.at(0).at(0).value<QImage>();
        EXPECT_EQ(sent.pixel(0, 0), shown.rgbaImage.convertToFormat(sent.format()).pixel(0, 0));
    }
    if (c.outputs > 0) {
        EXPECT_EQ(outputs.at(0).at(1).toLongLong(), 777);
    }
}

TEST_F(FramePath, ANullResultIsStoredAndSentButNotDrawn)
{
    QSignalSpy outputs(widget.get(), &CameraVideoWidget::outputImageReady);
    QSignalSpy presented(widget.get(), &CameraVideoWidget::framePresented);
    // BGRA goes through the worker, so the widget holds a processed picture and no directly drawn
    // frame.
    push(frameOf(quadrants(), BGRA, 1));
    ASSERT_TRUE(answered(outputs, 1));
    ASSERT_FALSE(widget->currentImage().isNull());
    const QImage drawn = picture().rgbaImage;

    // Called straight from this thread in place of a worker's answer, so the counts can be checked
    // at once.
    widget->onFrameProcessed(QImage(), 99);
    ASSERT_EQ(outputs.count(), 2);
    EXPECT_TRUE(outputs.at(1).at(0).value<QImage>().isNull());
    EXPECT_EQ(outputs.at(1).at(1).toLongLong(), 99);
    // Still the one drawing of the first frame: the preview keeps its last picture when a result
    // is null.
    EXPECT_EQ(presented.count(), 1);
    EXPECT_EQ(picture().rgbaImage, drawn);
    EXPECT_TRUE(widget->currentImage().isNull()) << "no direct frame to fall back to";
}

struct ColourCase {
    const char *name;
    QVideoFrameFormat::ColorSpace space;
    QVideoFrameFormat::ColorRange range;
    bool assumeBt601;
    bool bt709;
    bool fullRange;
};

void PrintTo(const ColourCase &c, std::ostream *os) { *os << c.name; }

class ColourChoice : public FramePath, public testing::WithParamInterface<ColourCase> {
protected:
    // The setting is stored before the base class builds the widget, so the widget starts out with
    // the row's value.
    void SetUp() override
    {
        Configer::instance()->setString(QStringLiteral("Camera/AssumeBT601WhenUnknown"),
                                        GetParam().assumeBt601 ? QStringLiteral("true") : QStringLiteral("false"));
        FramePath::SetUp();
    }
};

TEST_P(ColourChoice, PicksTheMatrixAndRangeOfTheFrame)
{
    const ColourCase &c = GetParam();
    platform::sim::FrameOptions options;
    options.colorSpace = c.space;
    options.colorRange = c.range;
    push(platform::sim::makeVideoFrame(quadrants(), NV12, options));
    // No wait is needed, since an NV12 frame without an effect is taken within push().
    const RhiVideoWindow::PictureState shown = picture();
    const RhiVideoWindow::ColourConversion expected = RhiVideoWindow::colourConversion(c.bt709, c.fullRange);
    // Both choices are flipped here. If the two matrices were equal, a wrong pick would pass
    // unnoticed, which the last check rules out.
    const RhiVideoWindow::ColourConversion other = RhiVideoWindow::colourConversion(!c.bt709, !c.fullRange);
    EXPECT_EQ(shown.mode, Nv12);
    EXPECT_EQ(shown.yuvToRgb, expected.yuvToRgb);
    EXPECT_EQ(shown.yuvOffset, expected.offset);
    EXPECT_TRUE(expected.yuvToRgb != other.yuvToRgb) << "the rows must tell the choices apart";
}

// The setting decides just where the frame names no usable space: AdobeRgb follows it to BT.601,
// while BT.2020 goes to BT.709 although the setting is on. An unknown range counts as limited, as
// the first row shows.
INSTANTIATE_TEST_SUITE_P(
    Rows, ColourChoice,
    testing::Values(
        ColourCase{"UndefinedAssumesBt601", QVideoFrameFormat::ColorSpace_Undefined,
                   QVideoFrameFormat::ColorRange_Unknown, true, false, false},
        ColourCase{"UndefinedWithTheSettingOffIsBt709", QVideoFrameFormat::ColorSpace_Undefined,
                   QVideoFrameFormat::ColorRange_Video, false, true, false},
        ColourCase{"AdobeRgbCountsAsUndefined", QVideoFrameFormat::ColorSpace_AdobeRgb,
                   QVideoFrameFormat::ColorRange_Video, true, false, false},
        ColourCase{"Bt2020UsesBt709", QVideoFrameFormat::ColorSpace_BT2020, QVideoFrameFormat::ColorRange_Video, true,
                   true, false},
        ColourCase{"Bt601FullRange", QVideoFrameFormat::ColorSpace_BT601, QVideoFrameFormat::ColorRange_Full, false,
                   false, true},
        ColourCase{"Bt709Limited", QVideoFrameFormat::ColorSpace_BT709, QVideoFrameFormat::ColorRange_Video, true,
                   true, false}),
    [](const testing::TestParamInfo<ColourCase> &info) { return std::string(info.param.name); });

TEST_F(FramePath, SuspendedNothingIsTakenAndTheWaitingFrameStays)
{
    QSignalSpy ready(widget.get(), &CameraVideoWidget::frameReady);
    QSignalSpy outputs(widget.get(), &CameraVideoWidget::outputImageReady);
    QSignalSpy presented(widget.get(), &CameraVideoWidget::framePresented);
    widget->setEffect(IPortraitProcessor::ChromaKey);
    standIns.portrait->blockApply = true;
    push(frameOf(halves(0xff102030), BGRA, 1));
    ASSERT_TRUE(entered());
    push(frameOf(halves(0xff405060), BGRA, 2));
    // At this moment frame 1 is in progress and frame 2 waits. Frames 3 and 4 arrive while
    // suspended and are not taken.
    widget->setSuspended(true);
    push(frameOf(halves(0xff708090), BGRA, 3));
    push(frameOf(quadrants(), NV12, 4));
    standIns.portrait->blockApply = false;
    standIns.portrait->gate.release();
    ASSERT_TRUE(answered(outputs, 1));
    // Had the answer to frame 1 released frame 2, that frame would be processed by the end of this
    // drain and be seen in the counts below.
    drain();
    QCoreApplication::processEvents();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(outputs.count(), 1);
    EXPECT_EQ(standIns.log->count(QStringLiteral("applyEffect")), 1);

    // Resuming only lets new frames in.
    widget->setSuspended(false);
    // With the effect off, frame 5 is drawn inside push(), so presented can be read straight after
    // it.
    widget->setEffect(IPortraitProcessor::None);
    push(frameOf(quadrants(), NV12, 5));
    // Frame 2 is not sent by resuming. Two drawings are the result of frame 1, delivered during
    // the suspension, and frame 5.
    EXPECT_EQ(presented.count(), 2) << "the stale result, then the new direct frame";
}

TEST_F(FramePath, CurrentImageIsTheTransformedRawFrameOrACopyOfTheProcessedOne)
{
    EXPECT_TRUE(widget->currentImage().isNull());
    widget->setMirrorH(true);
    widget->setRotation(90);
    // A quarter turn swaps the sides, so 32x24 becomes 24x32. Red starts top left, is mirrored to
    // the top right and turned to the bottom right. Turning before mirroring would bring it back
    // to the top left, so the colours also prove the order.
    push(frameOf(quadrants(QSize(32, 24)), NV12));
    QImage photo = widget->currentImage();
    ASSERT_EQ(photo.size(), QSize(24, 32));
    // Mirrored, then turned clockwise: white top left, red bottom right.
    EXPECT_TRUE(near(photo.pixel(2, 2), 0xffffffff, 24)) << std::hex << photo.pixel(2, 2);
    EXPECT_TRUE(near(photo.pixel(21, 29), 0xffff0000, 24)) << std::hex << photo.pixel(21, 29);

    // A reset drops the kept frame as well as the picture in the window, so no photo can be taken
    // of the former stream.
    widget->markSinkReset();
    EXPECT_TRUE(widget->currentImage().isNull());
    EXPECT_EQ(picture().mode, RhiVideoWindow::ModeNone);

    QSignalSpy outputs(widget.get(), &CameraVideoWidget::outputImageReady);
    push(frameOf(quadrants(), BGRA));
    ASSERT_TRUE(answered(outputs, 1));
    const QImage sent = outputs.at(0).at(0).value<QImage>();
    photo = widget->currentImage();
    EXPECT_EQ(photo, sent);
    // Equal pixels at different addresses prove a deep copy, as QImage copies share one buffer
    // until written to. constBits() is used because bits() would itself detach the image.
    EXPECT_NE(photo.constBits(), sent.constBits()) << "a photo must not share the pipeline's buffer";
}

// As the declared space and range may be left open, `encoded` states separately how the pixels
// were coded.
struct PhotoCase {
    const char *name;
    QVideoFrameFormat::ColorSpace space;
    QVideoFrameFormat::ColorRange range;
    bool assumeBt601;
    test::YuvCoding encoded;
};

void PrintTo(const PhotoCase &c, std::ostream *os) { *os << c.name; }

class RawFramePhoto : public FramePath, public testing::WithParamInterface<PhotoCase> {
protected:
    void SetUp() override
    {
        Configer::instance()->setString(QStringLiteral("Camera/AssumeBT601WhenUnknown"),
                                        GetParam().assumeBt601 ? QStringLiteral("true") : QStringLiteral("false"));
        FramePath::SetUp();
    }
    // The widget is taken down first, and then the static assumption is put back for later tests.
    void TearDown() override
    {
        FramePath::TearDown();
        FrameColour::setAssumeBt601WhenUnknown(true);
    }
};

// The photo of a directly drawn frame has the colours the preview showed, not those of some
// other matrix or range: near-black stays near-black, near-white near-white.
TEST_P(RawFramePhoto, KeepsTheCamerasColours)
{
    const PhotoCase &c = GetParam();
    // Black and white expose a mixed-up range: video-range black is stored as 16 and white as 235,
    // and read as full range they would stay near 16 and 235, far outside the margin of 4.
    const std::vector<QRgb> bars{qRgb(0, 0, 0), qRgb(40, 40, 40), qRgb(230, 230, 230), qRgb(255, 255, 255),
                                 qRgb(26, 229, 26), qRgb(235, 30, 40)};
    // NV12 keeps one colour sample for each 2x2 block. Even patch sides put the patch edges on
    // block edges, so neighbouring colours do not mix.
    const QSize patch(10, 8);
    const QImage source = test::colourBars(bars, 3, patch);
    push(test::yuvFrame(source, NV12, c.encoded, c.space, c.range));
    // Makes sure the photo below is converted from the raw frame and is not a picture the worker
    // made.
    ASSERT_EQ(picture().mode, RhiVideoWindow::ModeNv12);
    const QImage photo = widget->currentImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(photo.size(), source.size());
    for (size_t i = 0; i < bars.size(); ++i) {
        const QRgb got = photo.pixel(test::patchCentre(i, 3, patch));
        EXPECT_NEAR(qRed(got), qRed(bars[i]), 4) << "patch " << i;
        EXPECT_NEAR(qGreen(got), qGreen(bars[i]), 4) << "patch " << i;
        EXPECT_NEAR(qBlue(got), qBlue(bars[i]), 4) << "patch " << i;
    }
}

// In the last row the photo has to reach BT.709 in video range without any declaration, with just
// the setting to go by.
INSTANTIATE_TEST_SUITE_P(
    Rows, RawFramePhoto,
    testing::Values(PhotoCase{"FullRangeBt601", QVideoFrameFormat::ColorSpace_BT601, QVideoFrameFormat::ColorRange_Full,
                              true, {false, true}},
                    PhotoCase{"VideoRangeBt709", QVideoFrameFormat::ColorSpace_BT709,
                              QVideoFrameFormat::ColorRange_Video, true, {true, false}},
                    PhotoCase{"UndeclaredWithTheSettingOffIsBt709", QVideoFrameFormat::ColorSpace_Undefined,
                              QVideoFrameFormat::ColorRange_Unknown, false, {true, false}}),
    [](const testing::TestParamInfo<PhotoCase> &info) { return std::string(info.param.name); });

TEST_F(FramePath, FirstFrameAfterASinkResetIsReportedOnce)
{
    test::MessageCapture capture;
    push(frameOf(quadrants(), NV12));
    // A frame that follows no reset is not reported, not even the very first one of the widget.
    EXPECT_FALSE(capture.contains(QStringLiteral("[CV-DIAG] 首帧到达 sink reset 后")));
    widget->markSinkReset();
    EXPECT_TRUE(capture.contains(QStringLiteral("[CV-DIAG] markSinkReset called, 等待首帧")));
    push(frameOf(quadrants(), NV12));
    push(frameOf(quadrants(), NV12));
    const auto lines = capture.matching(QStringLiteral("[CV-DIAG] 首帧到达 sink reset 后"));
    // Two frames came after the reset and one line was written: the first of them uses up the
    // report.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("pixelFormat= %1").arg(int(NV12))));
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("colorSpace= BT601(1)"))) << qPrintable(lines[0].text);
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("colorRange= Limited(1)"))) << qPrintable(lines[0].text);
}

TEST_F(FramePath, DestructionWaitsForABusyWorkerAndDeletesItOnItsThread)
{
    // The processor needs half a second for a frame, so the widget is destroyed while the worker
    // is in the middle of one.
    standIns.portrait->applyDelayMs = 500;
    widget->setEffect(IPortraitProcessor::ChromaKey);
    auto answers = std::make_shared<std::atomic<int>>(0);
    // The direct connection counts on the worker thread at the moment of the signal. A queued one
    // would need this thread's event loop, which does not run while it waits in the destructor.
    QObject::connect(worker(), &FrameProcessorWorker::frameProcessed, worker(), [answers] { ++*answers; },
                     Qt::DirectConnection);
    push(frameOf(quadrants(), BGRA));
    ASSERT_TRUE(entered());

    test::MessageCapture capture;
    QElapsedTimer timer;
    timer.start();
    widget.reset();
    // Waiting for the frame takes up to 500 ms; the bound leaves a slow machine room and still
    // catches a long hang.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(capture.contains(QStringLiteral("[CameraVideoWidget] 析构开始")));
    EXPECT_TRUE(capture.contains(QStringLiteral("[CameraVideoWidget] 析构完成")));
    // The timeout message is absent, so the thread ended by itself and was not given up on.
    EXPECT_FALSE(capture.contains(QStringLiteral("工作线程超时")));
    EXPECT_EQ(answers->load(), 0) << "no answer after stop";
    const auto applied = standIns.log->only({QStringLiteral("applyEffect")});
    const auto destroyed = standIns.log->only({QStringLiteral("destroy")});
    ASSERT_EQ(applied.size(), 1u);
    ASSERT_EQ(destroyed.size(), 1u);
    // The log outlives the widget. It shows that the processor was destroyed on the thread that
    // had used it, which objects tied to one thread depend on.
    EXPECT_EQ(destroyed[0].thread, applied[0].thread);
}

TEST_F(FramePath, TheNeedsCheckDoesNotWaitForAFrameInProgress)
{
    // The frame stays held until TearDown() releases it, so it is in progress for each of the
    // calls measured below.
    standIns.portrait->blockApply = true;
    widget->setEffect(IPortraitProcessor::ChromaKey);
    push(frameOf(quadrants(), BGRA));
    ASSERT_TRUE(entered());
    // A check that waited for the frame would never return; the fastest of a few calls keeps a
    // busy machine's scheduling out of the figure.
    qint64 fastest = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        worker()->needsFilterOrBeautyProcessing();
        fastest = std::min(fastest, timer.nsecsElapsed());
    }
    // The figure is in nanoseconds, so the limit is 5 ms.
    EXPECT_LT(fastest, 5'000'000);
}

struct RelayCase {
    const char *name;
    std::function<void(CameraVideoWidget &)> set;
    const char *call;
};

void PrintTo(const RelayCase &c, std::ostream *os) { *os << c.name; }

class Relay : public FramePath, public testing::WithParamInterface<RelayCase> {};

// Some names change on the way: setGreenTolerance arrives as setChromaKeyTolerance,
// setBackgroundLowLatency as setFastBackgroundMode. Values such as 300, -4 and -1 prove that the
// widget passes arguments on without limiting them. The fractions are sums of powers of two, so
// they print exactly.
INSTANTIATE_TEST_SUITE_P(
    Setters, Relay,
    testing::Values(
        RelayCase{"FilterLutPath", [](CameraVideoWidget &w) { w.setFilterLutPath("/x/look.cube"); },
                  "loadLut(/x/look.cube)"},
        RelayCase{"ClearFilterLut", [](CameraVideoWidget &w) { w.clearFilterLut(); }, "clearLut()"},
        RelayCase{"FilterPreset", [](CameraVideoWidget &w) { w.setFilterPreset(7); }, "setFilterPreset(7)"},
        RelayCase{"FilterPresetIntensity", [](CameraVideoWidget &w) { w.setFilterPresetIntensity(0.25f); },
                  "setFilterPresetIntensity(0.25)"},
        RelayCase{"FilterLutIntensity", [](CameraVideoWidget &w) { w.setFilterLutIntensity(0.5f); },
                  "setFilterLutIntensity(0.5)"},
        RelayCase{"BackgroundImage", [](CameraVideoWidget &w) { w.setBackgroundImage(QImage(6, 4, QImage::Format_RGB32)); },
                  "setBackgroundImage(6x4)"},
        RelayCase{"BlurIntensity", [](CameraVideoWidget &w) { w.setBlurIntensity(30); }, "setBlurIntensity(30)"},
        RelayCase{"GreenPresetColor", [](CameraVideoWidget &w) { w.setGreenPresetColor(4); },
                  "setChromaKeyPresetColor(4)"},
        RelayCase{"GreenTolerance", [](CameraVideoWidget &w) { w.setGreenTolerance(120); },
                  "setChromaKeyTolerance(120)"},
        RelayCase{"GreenFeatherRadius", [](CameraVideoWidget &w) { w.setGreenFeatherRadius(6); },
                  "setChromaKeyFeatherRadius(6)"},
        RelayCase{"GreenSpillSuppression", [](CameraVideoWidget &w) { w.setGreenSpillSuppression(1.5f); },
                  "setChromaKeySpillSuppression(1.5)"},
        RelayCase{"BeautySmooth", [](CameraVideoWidget &w) { w.setBeautySmooth(0.125f); }, "setBeautySmooth(0.125)"},
        RelayCase{"BeautyWhitening", [](CameraVideoWidget &w) { w.setBeautyWhitening(0.25f); },
                  "setBeautyWhitening(0.25)"},
        RelayCase{"BeautySlimFace", [](CameraVideoWidget &w) { w.setBeautySlimFace(0.375f); },
                  "setBeautySlimFace(0.375)"},
        RelayCase{"BeautyBigEye", [](CameraVideoWidget &w) { w.setBeautyBigEye(0.5f); }, "setBeautyBigEye(0.5)"},
        RelayCase{"BeautyBlemish", [](CameraVideoWidget &w) { w.setBeautyBlemish(0.625f); },
                  "setBeautyBlemish(0.625)"},
        RelayCase{"BeautyUnderEye", [](CameraVideoWidget &w) { w.setBeautyUnderEye(0.75f); },
                  "setBeautyUnderEye(0.75)"},
        RelayCase{"BeautyTeethWhite", [](CameraVideoWidget &w) { w.setBeautyTeethWhite(0.875f); },
                  "setBeautyTeethWhite(0.875)"},
        RelayCase{"BeautyEyeBrighten", [](CameraVideoWidget &w) { w.setBeautyEyeBrighten(1.0f); },
                  "setBeautyEyeBrighten(1)"},
        RelayCase{"BeautyLipstickStrength", [](CameraVideoWidget &w) { w.setBeautyLipstickStrength(0.0625f); },
                  "setBeautyLipstickStrength(0.0625)"},
        RelayCase{"BeautyLipstickColor", [](CameraVideoWidget &w) { w.setBeautyLipstickColor(10, 20, 300); },
                  "setBeautyLipstickColor(10, 20, 300)"},
        RelayCase{"BeautyBlusherStrength", [](CameraVideoWidget &w) { w.setBeautyBlusherStrength(0.1875f); },
                  "setBeautyBlusherStrength(0.1875)"},
        RelayCase{"BeautyBlusherColor", [](CameraVideoWidget &w) { w.setBeautyBlusherColor(-4, 40, 50); },
                  "setBeautyBlusherColor(-4, 40, 50)"},
        RelayCase{"LowLatencyMode", [](CameraVideoWidget &w) { w.setLowLatencyMode(true); }, "setLowLatencyMode(true)"},
        RelayCase{"BackgroundLowLatency", [](CameraVideoWidget &w) { w.setBackgroundLowLatency(true); },
                  "setFastBackgroundMode(true)"},
        RelayCase{"FeatherDownscale", [](CameraVideoWidget &w) { w.setFeatherDownscale(0); },
                  "setFeatherDownscale(0)"},
        RelayCase{"MaxProcessingSize", [](CameraVideoWidget &w) { w.setMaxProcessingSize(-1, 540); },
                  "setMaxProcessingSize(-1, 540)"},
        RelayCase{"ResizeOptimizationEnabled", [](CameraVideoWidget &w) { w.setResizeOptimizationEnabled(false); },
                  "setResizeOptimizationEnabled(false)"}),
    [](const testing::TestParamInfo<RelayCase> &info) { return std::string(info.param.name); });

// Keeps the names of calls that change a setting and leaves out the rest, such as applyEffect.
// Duplicates are removed, so the result tells which settings were touched and in what order, but
// not how often.
QStringList relayedCalls(const standin::CallLog &log)
{
    QStringList out;
    for (const standin::Call &c : log.calls()) {
        if (c.name.startsWith(QLatin1String("set")) || c.name == QLatin1String("loadLut")
            || c.name == QLatin1String("clearLut"))
            out << c.name;
    }
    out.removeDuplicates();
    return out;
}

TEST_P(Relay, ReachesTheProcessorOnTheWorkerThreadUnchanged)
{
    // Settings posted while the widget was built must have run before the log is cleared, or they
    // would be taken for calls of the setter under test.
    const Qt::HANDLE workerThread = drain();
    standIns.log->clear();
    GetParam().set(*widget);
    EXPECT_EQ(drain(), workerThread);
    const QString expected = QString::fromUtf8(GetParam().call);
    // The part before the bracket is the name to look up: "setBlurIntensity(30)" gives
    // "setBlurIntensity".
    const QString name = expected.left(expected.indexOf(QLatin1Char('(')));
    const auto calls = standIns.log->only({name});
    // Counted on the full log, as relayedCalls() would hide a setting that was sent twice.
    ASSERT_EQ(calls.size(), 1u) << "every relayed call: " << relayedCalls(*standIns.log).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(standIns.log->lines({name}), QStringList{expected});
    EXPECT_EQ(calls[0].thread, workerThread);
    EXPECT_EQ(relayedCalls(*standIns.log), QStringList{name}) << "nothing else is set";
}

TEST_P(Relay, PostsNothingOnceTheWorkerIsStopped)
{
    Access::stopWorker(*widget);
    standIns.log->clear();
    GetParam().set(*widget);
    // This one calls the processor directly instead of posting, and must be silent after the stop
    // too.
    widget->setBeautifyMode(2);
    // A path that would otherwise be accepted is refused, since there is no worker to read it.
    EXPECT_FALSE(widget->setFilterLutPath(QStringLiteral("/x/other.cube")));
    // drain() needs a running worker to post to, so a short wait gives a stray call the chance to
    // appear.
    QTest::qWait(20);
    EXPECT_TRUE(standIns.log->calls().empty());
}

TEST_F(FramePath, SettingsAndFramesKeepTheirOrderOnTheWorker)
{
    widget->setEffect(IPortraitProcessor::ChromaKey);
    QSignalSpy outputs(widget.get(), &CameraVideoWidget::outputImageReady);
    widget->setGreenTolerance(10);
    push(frameOf(quadrants(), BGRA));
    // Both values are posted while the frame may still be in progress. They must come after it,
    // and 30 must not replace 20 in the queue.
    widget->setGreenTolerance(20);
    widget->setGreenTolerance(30);
    ASSERT_TRUE(answered(outputs, 1));
    // The answer just proves that the frame is done; the two later settings stand behind it in the
    // queue and need a wait of their own.
    drain();
    EXPECT_EQ(standIns.log->lines({QStringLiteral("setChromaKeyTolerance"), QStringLiteral("applyEffect")}),
              QStringList({"setChromaKeyTolerance(10)", "applyEffect()", "setChromaKeyTolerance(20)",
                           "setChromaKeyTolerance(30)"}));
}

TEST_F(FramePath, AnEmptyLutPathPostsNothingAndTheQualityModeIsCalledDirectly)
{
    // Clears away what the construction of the widget posted, so the log holds just the calls made
    // below.
    drain();
    standIns.log->clear();
    EXPECT_FALSE(widget->setFilterLutPath(QString()));
    widget->setBeautifyMode(0);
    // A path is posted and reported as such before anything has read it; the worker may read it
    // at once, so only what this thread called is known here.
    EXPECT_TRUE(widget->setFilterLutPath(QStringLiteral("/nonexistent/look.cube")));
    // Filtered by name because loadLut may already be in the log at this point, or may not.
    const auto direct = standIns.log->only({QStringLiteral("setBeautifyMode")});
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].thread, QThread::currentThreadId());
    drain();
    const auto read = standIns.log->only({QStringLiteral("loadLut")});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_NE(read[0].thread, QThread::currentThreadId());
    // The order is certain although two threads are involved: the direct call has returned before
    // the path is posted.
    EXPECT_EQ(relayedCalls(*standIns.log), QStringList({"setBeautifyMode", "loadLut"})) << "nothing else";
    EXPECT_EQ(standIns.log->lines({QStringLiteral("setBeautifyMode"), QStringLiteral("loadLut")}),
              QStringList({"setBeautifyMode(0)", "loadLut(/nonexistent/look.cube)"}));
}

} // namespace
