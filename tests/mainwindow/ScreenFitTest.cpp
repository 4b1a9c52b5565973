// The window on the screen it is given: the harness runs this file once per screen size (a laptop's
// 1366 x 768, 1920 x 1080 at 125 % = 1536 x 864, and 1600 x 900, as low as the window is), each
// on a screen of that size alone.

#include "WindowFixture.h"

#include "support/QtPrinters.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/ToggleSwitch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace {

using windowtest::WindowFixture;
using A = MainWindowTestAccess;

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::string describe(const QRect &r)
{
    std::ostringstream out;
    out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    return out.str();
}

QRect globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QRect screenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

class ScreenFit : public WindowFixture {
protected:
    MainWindow *startWindow()
    {
        MainWindow *window = makeWindow();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(QTest::qWaitFor([this] { return access().get(A::m_cameraReady); }, 20000));
        EXPECT_TRUE(settleAfterOpen()) << "the writes made at opening never finished";
        settle();
        return window;
    }

    void setPreview(bool on)
    {
        access().get(A::m_previewSwitch)->setChecked(on);
        settle();
    }

    // Everything a user must reach: the whole frame, the title bar's buttons, the bottom row.
    void expectReachable(MainWindow *window)
    {
        const QRect area = screenArea();
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << "window " << describe(window->frameGeometry()) << " on " << describe(area);
        for (const char *name : {"minimizeButton", "closeButton"}) {
            const auto *button = window->findChild<QPushButton *>(QLatin1String(name));
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(area.contains(globalRect(button))) << name << " at " << describe(globalRect(button));
        }
        const QWidget *reset = access().get(A::m_resetCameraButton);
        EXPECT_TRUE(area.contains(globalRect(reset))) << "the bottom row at " << describe(globalRect(reset));
    }
};

class ScreenFitPreview : public ScreenFit, public ::testing::WithParamInterface<bool> {};

// The window keeps its 900 pixels where the screen has them and is as high as the screen where
// it is lower; either way it lies whole on the screen.
TEST_P(ScreenFitPreview, TheWindowLiesWholeOnTheScreen)
{
    const bool preview = GetParam();
    MainWindow *window = startWindow();
    if (preview)
        setPreview(true);
    const QRect area = screenArea();
    EXPECT_EQ(window->width(), preview ? 1280 : 380);
    EXPECT_EQ(window->height(), std::min(900, area.height()));
    expectReachable(window);
}

// A narrow window near the screen's bottom right corner, grown by the preview, stays on the screen.
TEST_P(ScreenFitPreview, GrowingByThePreviewKeepsTheWindowOnTheScreen)
{
    const bool afterAnEarlierPreview = GetParam();
    MainWindow *window = startWindow();
    if (afterAnEarlierPreview) {
        // The height remembered when the preview went off comes back with it.
        setPreview(true);
        setPreview(false);
    }
    const QRect area = screenArea();
    window->resize(window->width(), std::min(600, area.height()));
    window->move(area.right() - window->width() - 10, area.bottom() - window->height() - 10);
    settle();
    setPreview(true);
    EXPECT_EQ(window->size(), QSize(1280, std::min(900, area.height())));
    expectReachable(window);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenFitPreview, ::testing::Bool(), [](const auto &info) {
    return std::string(info.param ? "PreviewOn" : "Narrow");
});

// The effects panel opens with its left edge at the window's middle, unless that would put part of
// it past the screen's edge.
struct PanelCase {
    const char *name;
    bool atRightEdge;
    bool preview;
};

void PrintTo(const PanelCase &c, std::ostream *os)
{
    *os << c.name;
}

class EffectsPanelPlace : public ScreenFit, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(EffectsPanelPlace, OpensOnTheScreen)
{
    const PanelCase &c = GetParam();
    MainWindow *window = startWindow();
    if (c.preview)
        setPreview(true);
    const QRect area = screenArea();
    if (c.atRightEdge)
        window->move(area.right() + 1 - window->frameGeometry().width(), window->frameGeometry().y());
    settle();
    access().showEffectsPanel();
    BeautifyWidget *panel = access().get(A::m_beautifyWidget);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    settle();
    const QRect placed = panel->frameGeometry();
    EXPECT_TRUE(area.contains(placed)) << "panel " << describe(placed) << " on " << describe(area);
    const QPoint g = window->mapToGlobal(QPoint(0, 0));
    const QPoint middle(g.x() + window->width() / 2, g.y() + (window->height() - panel->height()) / 2);
    if (area.contains(QRect(middle, panel->size()))) {
        EXPECT_EQ(placed.topLeft(), middle) << "the panel moved although it fitted";
    } else {
        // Only as far as the screen asks.
        EXPECT_TRUE(c.atRightEdge) << "the window's middle leaves no room on this screen";
        EXPECT_EQ(placed.right(), area.right());
        EXPECT_EQ(placed.y(), std::clamp(middle.y(), area.top(), area.bottom() + 1 - placed.height()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EffectsPanelPlace,
                         ::testing::Values(PanelCase{"Centred", false, false},
                                           PanelCase{"CentredWithPreview", false, true},
                                           PanelCase{"AtTheRightEdge", true, false},
                                           PanelCase{"AtTheRightEdgeWithPreview", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
