#include "ManagerFixture.h"
#include "ProcessorStandIns.h"
#include "VideoTestSupport.h"

#include "platform/sim/SimScene.h"
#include "support/TestEnvironment.h"
#include "video/CameraVideoWidget.h"
#include "video/RhiVideoWindow.h"

#include <QTest>

#include <gtest/gtest.h>

using platform::sim::SimScene;
using namespace videotest;

struct CameraVideoWidgetTestAccess {
    static RhiVideoWindow &window(CameraVideoWidget &w) { return *w.m_rhiWindow; }
};

namespace {

class RigPreview : public cameratest::ManagerFixture {
protected:
    void SetUp() override
    {
        if (!test::hasDisplay())
            GTEST_SKIP() << "needs the X server of the test command";
        cameratest::ManagerFixture::SetUp();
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
        const QRgb seen = picture.pixel(SimScene::markCentre(picture.size(), corner));
        EXPECT_TRUE(near(seen, expected, 40)) << what << " corner " << int(corner) << ": " << std::hex << seen
                                              << " instead of " << expected;
    }
}

TEST_F(RigPreview, TheOpenedCameraReachesTheScreenDirectlyAndThroughTheWorker)
{
    standin::StandInScope standIns;
    const int cam = addCamera();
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
    auto shownAfter = [&](int mode) {
        const int from = presented;
        return QTest::qWaitFor(
            [&] { return window.pictureState().mode == mode && presented >= from + 3 && !window.lastReadBack().isNull(); },
            10000);
    };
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
    manager->setCameraActive(false);
}

} // namespace
