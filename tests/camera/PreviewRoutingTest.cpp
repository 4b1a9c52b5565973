/*
 * Checks that camera frames reach the output the manager was told to use, unaltered and without
 * loss. The direct-route tests open a simulated camera, choose a format and compare the frames at
 * the video widget's sink with those the stream sent, in number, size, rate and picture. The
 * others switch between the direct output and the pipeline widget, and check that rotation and
 * mirroring are passed on. Frames arrive only while the event loop runs, so counts read one after
 * the other without a wait belong together.
 */
#include "ManagerFixture.h"

#include "platform/sim/SimScene.h"
#include "video/CameraVideoWidget.h"

#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <gtest/gtest.h>

using platform::sim::SimScene;

namespace {

// Frame rates through a real video widget mean nothing under ThreadSanitizer, whose slowdown and
// blindness to the uninstrumented render threads of Qt and GStreamer make these checks noise.
class PreviewRouting : public cameratest::ManagerFixture {
protected:
    // GTEST_SKIP returns from this function, so the base set-up does not run and GoogleTest leaves
    // out the test body.
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "timing through Qt's render threads is not checked under ThreadSanitizer";
#endif
        cameratest::ManagerFixture::SetUp();
    }
};

// The frame counter covers all frames seen; the other members describe the newest one only.
struct FrameCount {
    int frames = 0;
    QSize size;
    QVideoFrameFormat::PixelFormat pixelFormat = QVideoFrameFormat::Format_Invalid;
    qreal frameRate = 0;
    QImage last;
};

// The sink is also the context object, so the connection ends with it. Only frames that arrive
// after this call are counted.
void follow(QVideoSink *sink, FrameCount &count)
{
    QObject::connect(sink, &QVideoSink::videoFrameChanged, sink, [&count](const QVideoFrame &frame) {
        ++count.frames;
        count.size = frame.size();
        count.pixelFormat = frame.pixelFormat();
        count.frameRate = frame.surfaceFormat().frameRate();
        count.last = frame.toImage();
    });
}

// Each channel may be off by up to 39, which leaves room for JPEG loss and colour conversion: 200
// matches 239 but not 240.
bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 && std::abs(qBlue(a) - qBlue(b)) < 40;
}

struct RouteCase {
    const char *name;
    QSize size;
    double fps;
    // The format at the sink, not the one the camera offers: the JPEG row arrives decoded, as
    // BGRA8888.
    QVideoFrameFormat::PixelFormat arrives;
};

void PrintTo(const RouteCase &c, std::ostream *os)
{
    *os << c.name;
}

class DirectRoute : public PreviewRouting, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(DirectRoute, FramesReachTheVideoWidgetAtTheChosenSizeAndRate)
{
    const RouteCase &c = GetParam();
    const int cam = addCamera();
    // 640x480 is offered twice, as JPEG at 60 and as RGBA at 30 frames a second, so the requested
    // rate has to decide between them.
    m_source->setFormats(m_rig->camera(cam).qtId, {{QSize(640, 480), QVideoFrameFormat::Format_Jpeg, 60, 60},
                                                   {QSize(640, 480), QVideoFrameFormat::Format_RGBA8888, 30, 30},
                                                   {QSize(1280, 720), QVideoFrameFormat::Format_NV12, 30, 30}});
    auto manager = makeManager();
    QVideoWidget widget;
    widget.resize(640, 360);
    widget.show();
    // The widget must be on screen before the stream starts, as the frames go through a real
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    manager->setVideoOutput(&widget);
    manager->setUseVideoOutput(true);
    ASSERT_TRUE(manager->openCamera());
    manager->switchCameraConfig(c.size, c.fps);
    manager->setCameraActive(true);

    FrameCount count;
    follow(widget.videoSink(), count);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count.frames >= 3; }, 5000));
    // The stream paces itself on a timer that a loaded machine delays, so the rate is the one the
    // frames carry (the chosen format's), and the route is checked by counting: every frame the
    // stream sent arrived, and arrived once.
    const QByteArray id = m_rig->camera(cam).qtId.toUtf8();
    const int received = count.frames;
    // Read right after the received count, with no event loop in between, so both start from the
    // same moment.
    const qint64 sent = m_source->framesSent(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count.frames >= received + 10; }, 30000));
    // Compares increases, so frames sent before follow() was connected do not matter. A lost frame
    // makes the left side smaller, a doubled one makes it larger.
    EXPECT_EQ(count.frames - received, m_source->framesSent(id) - sent);
    EXPECT_EQ(count.size, c.size);
    EXPECT_EQ(count.pixelFormat, c.arrives);
    EXPECT_DOUBLE_EQ(count.frameRate, c.fps);

    // The corner marks arrive where they were drawn: the picture is neither turned nor mirrored.
    ASSERT_FALSE(count.last.isNull());
    const QImage picture = count.last.convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(near(picture.pixel(SimScene::markCentre(c.size, Qt::TopLeftCorner)), SimScene::kTopLeft));
    EXPECT_TRUE(near(picture.pixel(SimScene::markCentre(c.size, Qt::TopRightCorner)), SimScene::kTopRight));
    EXPECT_TRUE(near(picture.pixel(SimScene::markCentre(c.size, Qt::BottomLeftCorner)), SimScene::kBottomLeft));
    EXPECT_TRUE(near(picture.pixel(SimScene::markCentre(c.size, Qt::BottomRightCorner)), SimScene::kBottomRight));
    // A point away from the corner marks: (164, 360) in a 1280x720 picture, (84, 240) in 640x480.
    EXPECT_TRUE(near(picture.pixel(4 + c.size.width() / 8, c.size.height() / 2), SimScene::kBackdrop));

    // If this variable names a directory, the frame and a grab of the widget are saved there for
    // viewing. No check depends on it.
    const QString shots = qEnvironmentVariable("MAROVEL_PREVIEW_SHOTS");
    if (!shots.isEmpty()) {
        picture.save(QStringLiteral("%1/frame_%2.png").arg(shots, QString::fromLatin1(c.name)));
        widget.screen()->grabWindow(widget.winId()).save(QStringLiteral("%1/widget_%2.png").arg(shots, QString::fromLatin1(c.name)));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DirectRoute,
                         ::testing::Values(RouteCase{"Nv12_720p30", QSize(1280, 720), 30, QVideoFrameFormat::Format_NV12},
                                           RouteCase{"Mjpeg_480p60", QSize(640, 480), 60, QVideoFrameFormat::Format_BGRA8888},
                                           RouteCase{"Rgba_480p30", QSize(640, 480), 30, QVideoFrameFormat::Format_RGBA8888}),
                         [](const ::testing::TestParamInfo<RouteCase> &info) { return std::string(info.param.name); });

// Both widgets are attached throughout and only the flag changes, so frames on the wrong sink
// would mean that the route did not follow it.
TEST_F(PreviewRouting, RouteFollowsTheChoiceBetweenWidgetSinkAndDirectOutput)
{
    addCamera();
    auto manager = makeManager();
    CameraVideoWidget pipeline;
    QVideoWidget direct;
    manager->setVideoWidget(&pipeline);
    manager->setVideoOutput(&direct);
    manager->setUseVideoOutput(true); // no capture object yet: nothing to route
    ASSERT_TRUE(manager->openCamera());
    manager->setCameraActive(true);

    FrameCount toPipeline, toDirect;
    follow(pipeline.videoSink(), toPipeline);
    follow(direct.videoSink(), toDirect);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toDirect.frames >= 2; }, 5000));
    EXPECT_EQ(toPipeline.frames, 0);

    manager->setUseVideoOutput(false);
    // Taken directly after the switch, so a frame that still reaches the direct output later would
    // show as a difference.
    const int directSoFar = toDirect.frames;
    ASSERT_TRUE(QTest::qWaitFor([&] { return toPipeline.frames >= 2; }, 5000));
    EXPECT_EQ(toDirect.frames, directSoFar);
}

// Angles are folded into one turn: -90 becomes 270 and 450 becomes 90. No camera is opened, so the
// settings must hold without one.
TEST_F(PreviewRouting, MirrorAndRotationReachTheWidgetFolded)
{
    auto manager = makeManager();
    manager->setRotation(-90);
    manager->setMirrorH(true);
    CameraVideoWidget pipeline;
    manager->setVideoWidget(&pipeline); // a widget attached later gets the stored values
    EXPECT_EQ(pipeline.rotation(), 270);
    EXPECT_TRUE(pipeline.mirrorH());
    EXPECT_FALSE(pipeline.mirrorV());
    // With the widget attached, a change has to reach it at once.
    manager->setRotation(450);
    EXPECT_EQ(pipeline.rotation(), 90);
    manager->setMirrorV(true);
    EXPECT_TRUE(pipeline.mirrorV());
}

} // namespace
