#include "ManagerFixture.h"
#include "ProcessorStandIns.h"
#include "VideoTestSupport.h"

#include "platform/sim/SimScene.h"
#include "support/TestEnvironment.h"
#include "video/CameraVideoWidget.h"
#include "video/RhiVideoWindow.h"

#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using platform::sim::SimScene;
using namespace videotest;

// Dereferences m_rhiWindow unchecked, so the widget must already have its window, and the
// reference is good only as long as that window lives.
struct CameraVideoWidgetTestAccess {
    static RhiVideoWindow &window(CameraVideoWidget &w) { return *w.m_rhiWindow; }
};

namespace {

class RigPreview : public cameratest::ManagerFixture {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so without a display the base fixture is not set up and
        // the test body does not run.
        if (!test::hasDisplay())
            GTEST_SKIP() << "needs the X server of the test command";
        cameratest::ManagerFixture::SetUp();
        // A static setting, made before the tests create their widgets.
        RhiVideoWindow::setBackend(RhiVideoWindow::Backend::Native);
    }
};

// The corner marks of the rig's scene in a read-back picture that shows the whole frame.
void expectCorners(const QImage &shot, bool inverted, const char *what)
{
    const QImage picture = shot.convertToFormat(QImage::Format_ARGB32);
    const std::pair<Qt::Corner, QRgb> marks[] = {{Qt::TopLeftCorner, SimScene::kTopLeft},
                                                 {Qt::TopRightCorner, SimScene::kTopRight},
                                                 {Qt::BottomLeftCorner, SimScene::kBottomLeft},
                                                 {Qt::BottomRightCorner, SimScene::kBottomRight}};
    for (const auto &[corner, colour] : marks) {
        const QRgb expected = inverted ? invertedRgb(colour) : colour;
        // The mark is looked up by the size of the picture itself, so any scale works, but only
        // while the frame fills the picture without bars.
        const QRgb seen = picture.pixel(SimScene::markCentre(picture.size(), corner));
        EXPECT_TRUE(near(seen, expected, 40)) << what << " corner " << int(corner) << ": " << std::hex << seen
                                              << " instead of " << expected;
    }
}

TEST_F(RigPreview, TheOpenedCameraReachesTheScreenDirectlyAndThroughTheWorker)
{
    standin::StandInScope standIns;
    const int cam = addCamera();
    // The one format on offer has the same 640x480 as the widget, so no bars appear and
    // expectCorners can treat the read-back as the whole frame.
    m_source->setFormats(m_rig->camera(cam).qtId, {{QSize(640, 480), QVideoFrameFormat::Format_NV12, 30, 30}});
    auto manager = makeManager();
    CameraVideoWidget widget;
    widget.resize(640, 480);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    RhiVideoWindow &window = CameraVideoWidgetTestAccess::window(widget);
    window.setReadBackEnabled(true);
    manager->setVideoWidget(&widget);
    manager->setUseVideoOutput(false);
    ASSERT_TRUE(manager->openCamera());
    manager->switchCameraConfig(QSize(640, 480), 30);
    manager->setCameraActive(true);

    int presented = 0;
    QObject::connect(&window, &RhiVideoWindow::framePresented, &window, [&presented] { ++presented; });
    // Counts from the moment of the call: with 12 frames presented so far it waits for the 15th.
    // The three extra frames keep a picture left from before the change from being taken for the
    // new one. After 10 seconds it gives false and the ASSERT ends the test.
    auto shownAfter = [&](int mode) {
        const int from = presented;
        return QTest::qWaitFor(
            [&] { return window.pictureState().mode == mode && presented >= from + 3 && !window.lastReadBack().isNull(); },
            10000);
    };
    // Pictures are saved only when this variable names a folder. The folder has to exist, since
    // QImage::save does not create it.
    const QString shots = qEnvironmentVariable("MAROVEL_PREVIEW_SHOTS");

    ASSERT_TRUE(shownAfter(RhiVideoWindow::ModeNv12));
    const QImage direct = window.lastReadBack();
    expectCorners(direct, false, "direct");
    if (!shots.isEmpty())
        direct.save(shots + QStringLiteral("/framepath_direct.png"));

    // With an effect every frame goes to the worker, whose stand-in inverts it.
    manager->setEffect(IPortraitProcessor::ChromaKey);
    ASSERT_TRUE(shownAfter(RhiVideoWindow::ModeRgba));
    const QImage processed = window.lastReadBack();
    expectCorners(processed, true, "processed");
    if (!shots.isEmpty())
        processed.save(shots + QStringLiteral("/framepath_processed.png"));
    EXPECT_GT(standIns.log->count(QStringLiteral("applyEffect")), 0);
    // Turned off before the locals go: the connected lambda writes to presented by reference, and
    // presented is destroyed before the widget and the manager.
    manager->setCameraActive(false);
}

// Where a point of the camera frame lands in the window: mirrored left to right, turned a
// quarter clockwise and fitted into the window with its aspect ratio kept.
QPoint shownAt(QPoint p, QSize frame, QSize window)
{
    // Works with pixel centres: column x has its centre at x + 0.5, which mirrors to width - x -
    // 0.5.
    const double mx = frame.width() - 1 - p.x() + 0.5;
    const double my = p.y() + 0.5;
    const QSizeF turned(frame.height(), frame.width());
    const double tx = turned.width() - my;
    const double ty = mx;
    // A 640x480 frame turned is 480x640. In a 640x480 window the factors are 1.33 and 0.75, the
    // smaller one wins, and the picture is 360 wide with bars of 140 on both sides. Camera point
    // (0,0) then lands at (499,479), the lower right corner of the picture.
    const double scale = std::min(window.width() / turned.width(), window.height() / turned.height());
    const double left = (window.width() - turned.width() * scale) / 2;
    const double top = (window.height() - turned.height() * scale) / 2;
    return QPoint(int(left + tx * scale), int(top + ty * scale));
}

TEST_F(RigPreview, TurnedAndMirroredTheDirectAndProcessedPicturesAgreeAndTheOverlayStaysUnseen)
{
    standin::StandInScope standIns;
    const QSize frame(640, 480);
    const int cam = addCamera();
    m_source->setFormats(m_rig->camera(cam).qtId, {{frame, QVideoFrameFormat::Format_NV12, 30, 30}});
    auto manager = makeManager();
    CameraVideoWidget widget;
    widget.resize(640, 480);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    RhiVideoWindow &window = CameraVideoWidgetTestAccess::window(widget);
    window.setReadBackEnabled(true);
    manager->setVideoWidget(&widget);
    manager->setUseVideoOutput(false);
    manager->setRotation(90);
    manager->setMirrorH(true);
    ASSERT_TRUE(manager->openCamera());
    manager->switchCameraConfig(frame, 30);
    manager->setCameraActive(true);

    int presented = 0;
    QObject::connect(&window, &RhiVideoWindow::framePresented, &window, [&presented] { ++presented; });
    auto shownAfter = [&](int mode) {
        const int from = presented;
        return QTest::qWaitFor(
            [&] { return window.pictureState().mode == mode && presented >= from + 3 && !window.lastReadBack().isNull(); },
            10000);
    };

    const std::pair<Qt::Corner, QRgb> marks[] = {{Qt::TopLeftCorner, SimScene::kTopLeft},
                                                 {Qt::TopRightCorner, SimScene::kTopRight},
                                                 {Qt::BottomLeftCorner, SimScene::kBottomLeft},
                                                 {Qt::BottomRightCorner, SimScene::kBottomRight}};
    ASSERT_TRUE(shownAfter(RhiVideoWindow::ModeNv12));
    const QImage direct = window.lastReadBack().convertToFormat(QImage::Format_ARGB32);
    const QSize windowSize = direct.size();

    // The screen shows the picture, not the black overlay over it: the letterbox beside the
    // turned picture is the preview's dark grey, and the marks are where they belong.
    const QRect onScreen(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    // Has to be grabbed before the effect is set, because the loop below compares it with the
    // colours that are not inverted.
    const QImage screen = widget.screen()->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(),
                                                      onScreen.height()).toImage().convertToFormat(QImage::Format_ARGB32);
    const QString shots = qEnvironmentVariable("MAROVEL_PREVIEW_SHOTS");
    if (!shots.isEmpty())
        screen.save(shots + QStringLiteral("/turned_preview_screen.png"));
    // Column 10 lies well inside the 140 pixel bar. The slack of 6 keeps the grey 28 apart from
    // the black of an overlay.
    EXPECT_TRUE(near(screen.pixel(10, screen.height() / 2), qRgb(28, 28, 28), 6))
        << std::hex << screen.pixel(10, screen.height() / 2);

    manager->setEffect(IPortraitProcessor::ChromaKey);
    ASSERT_TRUE(shownAfter(RhiVideoWindow::ModeRgba));
    const QImage processed = window.lastReadBack().convertToFormat(QImage::Format_ARGB32);
    // Equal sizes let one probe point serve both pictures.
    ASSERT_EQ(processed.size(), windowSize);

    for (const auto &[corner, colour] : marks) {
        const QPoint probe = shownAt(SimScene::markCentre(frame, corner), frame, windowSize);
        EXPECT_TRUE(near(direct.pixel(probe), colour, 40))
            << "direct, corner " << int(corner) << ": " << std::hex << direct.pixel(probe);
        // The stand-in processor inverts the picture it is given.
        EXPECT_TRUE(near(processed.pixel(probe), invertedRgb(colour), 40))
            << "processed, corner " << int(corner) << ": " << std::hex << processed.pixel(probe);
        // Probes are in read-back pixels, while the grab was asked for in the widget's units. If
        // the read-back were 1280 wide for a 640 wide widget, x = 998 would become 499; at equal
        // widths nothing changes.
        const QPoint onScreenProbe = probe * onScreen.width() / windowSize.width();
        EXPECT_TRUE(near(screen.pixel(onScreenProbe), colour, 40))
            << "screen, corner " << int(corner) << ": " << std::hex << screen.pixel(onScreenProbe);
    }
    if (!shots.isEmpty()) {
        direct.save(shots + QStringLiteral("/turned_preview_direct.png"));
        processed.save(shots + QStringLiteral("/turned_preview_processed.png"));
    }
    manager->setCameraActive(false);
}

} // namespace
