// The window on a screen scaled by 2 (QT_SCALE_FACTOR=2 in this executable's environment): the
// swap chain has twice the window's size in pixels while the mouse still reports the window's own
// coordinates.
#include "RhiTestSupport.h"

#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QTest>

using rhitest::Nv12Frame;
using rhitest::ShownWindow;
using rhitest::waitUntil;

namespace {

TEST(RhiScaleTest, SwapChainHasDevicePixelsAndMouseHasWindowCoordinates)
{
    if (!test::hasDisplay())
        GTEST_SKIP() << "needs the X server of the test command";
    ShownWindow shown(QSize(300, 200));
    shown.window->setReadBackEnabled(true);
    ASSERT_TRUE(shown.waitExposed());
    ASSERT_DOUBLE_EQ(shown.window->devicePixelRatio(), 2.0);
    ASSERT_TRUE(waitUntil([&] { return shown.counter.first == 1; }));
    EXPECT_EQ(shown.window->renderState().swapChainPixelSize, QSize(600, 400));

    // The picture fills the whole swap chain, not its lower-left quarter.
    Nv12Frame frame(300, 200);
    frame.fill(81, 90, 240);
    frame.sendTo(*shown.window, false, false);
    ASSERT_TRUE(shown.nextFrame());
    const QImage image = shown.window->lastReadBack();
    ASSERT_EQ(image.size(), QSize(600, 400));
    for (QPoint p : {QPoint(5, 5), QPoint(595, 5), QPoint(300, 200), QPoint(5, 395), QPoint(595, 395)})
        EXPECT_GE(image.pixelColor(p).red(), 250) << p.x() << "," << p.y();

    QList<QPointF> positions;
    QObject::connect(shown.window.get(), &RhiVideoWindow::mousePressed,
                     [&](Qt::MouseButton, QPointF p) { positions.append(p); });
    QObject::connect(shown.window.get(), &RhiVideoWindow::mouseMoved, [&](QPointF p) { positions.append(p); });
    QObject::connect(shown.window.get(), &RhiVideoWindow::mouseReleased,
                     [&](Qt::MouseButton, QPointF p) { positions.append(p); });
    QTest::mousePress(shown.window.get(), Qt::LeftButton, {}, QPoint(30, 40));
    QTest::mouseMove(shown.window.get(), QPoint(120, 90));
    QTest::mouseRelease(shown.window.get(), Qt::LeftButton, {}, QPoint(125, 95));
    ASSERT_TRUE(waitUntil([&] { return positions.size() >= 3; }));
    EXPECT_EQ(positions.first(), QPointF(30, 40));
    EXPECT_TRUE(positions.contains(QPointF(120, 90)));
    EXPECT_EQ(positions.last(), QPointF(125, 95));
}

} // namespace
