/*
 * Drives a real, shown main window with hand-made mouse, wheel, hover and close events and checks
 * its resizing, title buttons, closing, hover icons, scene strip and badges. The tests build on
 * Shell, which shows the window, waits for start-up to end and then sends events synchronously, so
 * a test can check the result straight after sending. Private state is read and planted through
 * ShellTestAccess, mostly after showWindow has returned. Tables of cases feed the parameterised
 * tests, whose numbers mark the limits the window has to keep.
 */
#include "ShellTestAccess.h"

#include "app/Configer.h"
#include "mainwindow/OverlayWidget.h"
#include "video/CameraVideoWidget.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/RoundedLabel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

// Stands outside the unnamed namespace below: a type in there is local to this source file, so a
// friend declaration in a header could not name it.
struct CameraVideoWidgetTestAccess {
    static bool outputPaused(const CameraVideoWidget &w) { return w.m_vcamPaused; }
};

namespace {

using windowtest::WindowFixture;
using S = ShellTestAccess;
using shelltest::waitUntil;

// Handling one event often posts another, such as a layout request after a resize, so the queue is
// run three times. Each pass ends when the queue is empty or after about 20 ms; it does not wait
// for timers or replies still to come.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Base of the window tests. Events go out through sendEvent, which returns only after the handlers
// have run, so state such as m_resizeEdge can be checked on the next line without settling.
class Shell : public WindowFixture {
protected:
    // The window shown at a known place, clear of the screen's borders.
    MainWindow *showWindow(const QRect &geometry = QRect(200, 100, 1400, 1000))
    {
        MainWindow *window = makeWindow();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        // Start-up narrows the window to its preview-off width once the camera is open; on a slow
        // machine that comes late, so the test's geometry is set only after it.
        EXPECT_TRUE(QTest::qWaitFor([window] { return S(window).get(S::m_cameraReady); }, 20000));
        EXPECT_TRUE(settleAfterOpen()) << "the writes made at opening never finished";
        settle();
        window->setGeometry(geometry);
        settle();
        return window;
    }
    // Made anew on each call; it holds just a pointer, so what it gives back is the window's
    // present state and not a copy.
    S shell() const { return S(m_window.get()); }

    // Mouse events as the system delivers them to the window: local and global positions agree.
    void mouse(QEvent::Type type, const QPoint &global, Qt::MouseButton button, Qt::MouseButtons buttons,
               QWidget *receiver = nullptr)
    {
        // sendEvent does no hit testing: without a receiver the event reaches the window even
        // where a child covers the point. A test about a child must therefore name it. The local
        // position is worked out from the target's place at this moment, so it stays right after
        // the window has moved.
        QWidget *target = receiver ? receiver : m_window.get();
        QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    // Takes a window position, while dragTo and release take screen positions: during a left or
    // top drag the window moves, and a window position would shift with it.
    void press(const QPoint &local)
    {
        mouse(QEvent::MouseButtonPress, m_window->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton);
    }
    // A move has no button of its own; the held left button appears only in the set of pressed
    // buttons, as Qt reports a drag.
    void dragTo(const QPoint &global) { mouse(QEvent::MouseMove, global, Qt::NoButton, Qt::LeftButton); }
    void release(const QPoint &global) { mouse(QEvent::MouseButtonRelease, global, Qt::LeftButton, Qt::NoButton); }

    bool outputPaused() const
    {
        return CameraVideoWidgetTestAccess::outputPaused(*shell().get(S::m_videoWidget));
    }
};

// ---- edges ----------------------------------------------------------------------------------

struct EdgeCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters and digits.
    const char *name;
    // With a width of 1400, -1 is the last column, 1399, and -20 is 1380.
    int x; // negative: from the right border (w + x)
    int y; // negative: from the bottom border (h + y)
    // 0 is no edge; 1 left, 2 right, 3 top, 4 bottom; 5 top left, 6 top right, 7 bottom left, 8
    // bottom right.
    int code;
};

class EdgeCodes : public Shell, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeCodes, PointGivesItsEdge)
{
    MainWindow *window = showWindow();
    const EdgeCase c = GetParam();
    // The size is read back and not taken from the geometry asked for, since the window or the
    // window manager may settle on another one.
    const int w = window->width();
    const int h = window->height();
    const QPoint p(c.x < 0 ? w + c.x : c.x, c.y < 0 ? h + c.y : c.y);
    EXPECT_EQ(shell().hitTestEdge(p), c.code) << "at " << p.x() << "," << p.y() << " of " << w << "x" << h;
}

// The points lie on both sides of each limit. Near the top left, 20 still belongs to the grip and
// 21 does not: (20, 20) is the corner, (21, 20) only the top, (21, 21) nothing. At the far side
// -20 is in and -21 is out, which for a width of 1400 means 1380 and 1379.
INSTANTIATE_TEST_SUITE_P(
    Table, EdgeCodes,
    ::testing::Values(EdgeCase{"TopLeftCorner", 20, 20, 5}, EdgeCase{"JustRightOfTheCorner", 21, 20, 3},
                      EdgeCase{"TopRight", -20, 20, 6}, EdgeCase{"BottomLeft", 20, -20, 7},
                      EdgeCase{"BottomRight", -20, -20, 8}, EdgeCase{"Left", 0, 400, 1},
                      EdgeCase{"Right", -1, 400, 2}, EdgeCase{"Top", 700, 0, 3}, EdgeCase{"Bottom", 700, -1, 4},
                      EdgeCase{"InsideTheGrip", 21, 21, 0}, EdgeCase{"Middle", 700, 500, 0},
                      EdgeCase{"JustInsideBottomRight", -21, -21, 0}),
    [](const ::testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.name); });

struct MinimumCase {
    const char *name;
    int scenes; // 0: the scene file not read yet
    bool preview;
    // The least frame width a drag of the right edge may reach in this state.
    int width;
};

class RightEdgeMinimum : public Shell, public ::testing::WithParamInterface<MinimumCase> {};

TEST_P(RightEdgeMinimum, DraggingLeftStopsAtTheMinimumOfThePreviewState)
{
    MainWindow *window = showWindow();
    const MinimumCase c = GetParam();
    // The count serves only as a yes or no here: setScenes makes as many records as the window has
    // slots, whatever number the case gives.
    if (c.scenes)
        shell().setScenes(c.preview);
    else
        shell().get(S::m_scenes).clear();
    const QRect before = window->frameGeometry();
    // Five pixels in from the right is inside the grip, and half the height keeps clear of both
    // corners, so the press gives 2 and not 6 or 8.
    const QPoint grip(window->width() - 5, window->height() / 2);
    press(grip);
    EXPECT_EQ(shell().get(S::m_resizeEdge), 2);
    EXPECT_TRUE(outputPaused()) << "the virtual camera goes on while the frame is dragged";
    // Both drags are measured from this one point, so the second asks for 3000 pixels in total and
    // not 3000 after the first 300.
    const QPoint start = window->mapToGlobal(grip);
    dragTo(start - QPoint(300, 0));
    // From a frame 1400 wide this asks for 1100. With previews on, the minimum of 1280 wins; with
    // them off, 1100 is above 380 and is taken as it is.
    EXPECT_EQ(window->frameGeometry().width(), std::max(c.width, before.width() - 300));
    // 3000 is more than the whole width, so the minimum has to hold in every row of the table.
    dragTo(start - QPoint(3000, 0));
    const QRect after = window->frameGeometry();
    EXPECT_EQ(after.width(), c.width);
    EXPECT_EQ(after.left(), before.left()) << "the other side stays";
    EXPECT_EQ(after.height(), before.height());
    release(start - QPoint(3000, 0));
    EXPECT_EQ(shell().get(S::m_resizeEdge), 0);
    EXPECT_FALSE(outputPaused());
}

// An empty scene list counts as preview off: the last row expects the same 380 as the second.
INSTANTIATE_TEST_SUITE_P(Table, RightEdgeMinimum,
                         ::testing::Values(MinimumCase{"ScenePreviews", 10, true, 1280},
                                           MinimumCase{"ScenePreviewOff", 10, false, 380},
                                           MinimumCase{"ScenesNotReadYet", 0, false, 380}),
                         [](const ::testing::TestParamInfo<MinimumCase> &info) { return std::string(info.param.name); });

TEST_F(Shell, EdgesDraggedPastTheScreenStopAtItsAvailableArea)
{
    MainWindow *window = showWindow(QRect(100, 100, 1400, 950));
    // The available area leaves out panels and docks, so it can be smaller than the screen itself.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

    const QRect before = window->frameGeometry();
    const QPoint leftGrip(3, window->height() / 2);
    press(leftGrip);
    ASSERT_EQ(shell().get(S::m_resizeEdge), 1);
    // The grip is 3 pixels in from a window at 100, so the pointer goes to about -897, well past
    // the border. The left side must stop there while the right side keeps its place.
    dragTo(window->mapToGlobal(leftGrip) - QPoint(1000, 0));
    EXPECT_EQ(window->frameGeometry().left(), area.left());
    EXPECT_EQ(window->frameGeometry().right(), before.right());
    release(QPoint(0, 0));

    // Taken again because the first drag changed the left border and the width; the next grip is
    // worked out from the new size too.
    const QRect middle = window->frameGeometry();
    const QPoint bottomGrip(window->width() / 2, window->height() - 3);
    press(bottomGrip);
    ASSERT_EQ(shell().get(S::m_resizeEdge), 4);
    dragTo(window->mapToGlobal(bottomGrip) + QPoint(0, 3000));
    EXPECT_EQ(window->frameGeometry().bottom(), area.bottom());
    EXPECT_EQ(window->frameGeometry().top(), middle.top());
    release(QPoint(0, 0));

    // The top-left corner moves both sides, each up to the border.
    const QPoint corner(2, 2);
    // (2, 2) lies in the left and the top grip at once, so one drag has to stop at both borders.
    press(corner);
    ASSERT_EQ(shell().get(S::m_resizeEdge), 5);
    dragTo(window->mapToGlobal(corner) - QPoint(5000, 5000));
    EXPECT_EQ(window->frameGeometry().topLeft(), area.topLeft());
    release(QPoint(0, 0));
}

// A combo box in the grip takes its own press: neither it nor a child of it may grab the frame,
// even where the press does reach the window (a disabled combo passes its presses on).
TEST_F(Shell, PressOnAComboOrItsChildInTheGripStartsNothing)
{
    MainWindow *window = showWindow();
    auto *combo = new QComboBox(window->centralWidget());
    combo->setEditable(true);
    // Covers x from 2 to 201 and y from 300 to 329 of the central widget, so both points tried
    // below fall on the combo and within the left grip.
    combo->setGeometry(2, 300, 200, 30);
    combo->setEnabled(false);
    combo->show();
    settle();
    const QRect before = window->frameGeometry();
    for (const QPoint &local : {QPoint(5, 310), QPoint(10, 315)}) {
        QWidget *hit = window->childAt(local);
        // Guards the test's own set-up: if the layout put the combo elsewhere, the checks below
        // would pass without testing anything.
        ASSERT_TRUE(hit == combo || combo->isAncestorOf(hit)) << "fixture: the combo lies at the grip";
        const QPoint global = window->mapToGlobal(local);
        // Sent to the widget under the point, not to the window, so that the press travels up
        // through the parents as a real one does.
        mouse(QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton, hit);
        EXPECT_EQ(shell().get(S::m_resizeEdge), 0);
        EXPECT_FALSE(outputPaused());
        // Had the press taken the left edge, this move of 200 pixels would have shifted the
        // frame's left border.
        dragTo(global + QPoint(200, 0));
        EXPECT_EQ(window->frameGeometry(), before);
        release(global);
    }
    // An editable combo owns a line edit, the child that the test's name speaks of.
    ASSERT_NE(combo->lineEdit(), nullptr);

    // The same spot without the combo is the left edge.
    delete combo;
    settle();
    // Shows that the combo alone held the grip back: the same point now starts a left resize.
    press(QPoint(5, 310));
    EXPECT_EQ(shell().get(S::m_resizeEdge), 1);
    release(QPoint(0, 0));
}

TEST_F(Shell, TitleBandPressPausesTheOutputUntilReleaseAndBelowItNothingStarts)
{
    MainWindow *window = showWindow();
    const QRect before = window->frameGeometry();

    // Just under the title bar: no move, no resize, no pause.
    press(QPoint(window->width() / 2, 62));
    // At 62 the point is below the title band as well as the top grip, so neither a move nor a
    // resize may begin.
    EXPECT_EQ(shell().get(S::m_resizeEdge), 0);
    EXPECT_FALSE(outputPaused());
    dragTo(window->mapToGlobal(QPoint(window->width() / 2 + 100, 162)));
    EXPECT_EQ(window->frameGeometry(), before);
    release(QPoint(0, 0));

    // On the title bar: the system move is asked for (bare Xvfb refuses it, so the window stays)
    // and the virtual camera's output waits for the release.
    press(QPoint(window->width() / 2, 30));
    // A y of 30 is past the top grip, which ends at 20, so the press counts as one on the title
    // bar and no edge is set.
    EXPECT_EQ(shell().get(S::m_resizeEdge), 0);
    EXPECT_TRUE(outputPaused());
    settle();
    EXPECT_EQ(window->frameGeometry(), before);
    release(window->mapToGlobal(QPoint(window->width() / 2, 30)));
    EXPECT_FALSE(outputPaused());
}

// ---- title buttons and the first show ----------------------------------------------------------

TEST_F(Shell, FillScreenKeepsThePreviousGeometryInTheSceneAndRestoreReturnsToIt)
{
    MainWindow *window = showWindow(QRect(150, 120, 1300, 920));
    // Makes the first record the current one, which is why the kept geometry is looked for at
    // index 0 below.
    shell().setScenes(true);
    QPushButton *maximize = shell().get(S::m_maximizeButton);
    QPushButton *restore = shell().get(S::m_restoreButton);
    ASSERT_TRUE(maximize->isVisible());
    ASSERT_FALSE(restore->isVisible());
    const QRect before = window->frameGeometry();

    maximize->click();
    settle();
    const SceneData &scene = shell().get(S::m_scenes)[0];
    EXPECT_TRUE(scene.widgetFullscreen);
    EXPECT_EQ(QRect(scene.beforeFullscreen.x, scene.beforeFullscreen.y, scene.beforeFullscreen.width,
                    scene.beforeFullscreen.height),
              before);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame goes 15 pixels past the area on each side: an area of 1920 by 1080 at (0, 0) gives
    // a frame at (-15, -15) of 1950 by 1110.
    EXPECT_EQ(window->frameGeometry(), area.adjusted(-15, -15, 15, 15)) << "the rounded panel covers the area";
    EXPECT_FALSE(maximize->isVisible());
    EXPECT_TRUE(restore->isVisible());

    restore->click();
    settle();
    EXPECT_EQ(window->frameGeometry(), before);
    // Read from the list again and not through the earlier reference, which would be left dangling
    // if the list had been replaced or copied in between.
    EXPECT_FALSE(shell().get(S::m_scenes)[0].widgetFullscreen);
    EXPECT_TRUE(maximize->isVisible());
    EXPECT_FALSE(restore->isVisible());
}

TEST_F(Shell, MinimiseAndCloseButtons)
{
    MainWindow *window = showWindow();
    auto *minimize = window->findChild<QPushButton *>(QStringLiteral("minimizeButton"));
    auto *closeButton = window->findChild<QPushButton *>(QStringLiteral("closeButton"));
    ASSERT_TRUE(minimize && closeButton);

    minimize->click();
    EXPECT_TRUE(window->isMinimized());
    window->showNormal();
    settle();

    // A QPointer turns null when its object is destroyed, so it can tell after the close whether
    // the panel and the output are gone. It has to be taken while they still exist.
    QPointer<BeautifyWidget> panel = shell().get(S::m_beautifyWidget).data();
    QPointer<VirtualCameraOutput> output = shell().get(S::m_virtualCamera).data();
    ASSERT_TRUE(panel && output);
    // A planted index ties the saved setting to this window: the number 3 must come back as the
    // text "3".
    shell().get(S::m_currentSceneIndex) = 3;
    closeButton->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(settingValue(QStringLiteral("UIConfig/LastSceneIndex")), QStringLiteral("3"))
        << "the close sequence ran";
    // Objects given to deleteLater are destroyed only when their deferred-delete event is handled.
    // No event loop is running here to do that, so those events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull());
    EXPECT_TRUE(output.isNull());
}

// The window manager's close (Alt+F4, the frame's own button) ends the program as the title bar's
// button does: the effects panel, a window of its own, would otherwise keep the program alive.
class CloseRouteTest : public Shell, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseRouteTest, EveryCloseEndsTheProgramTheSameWay)
{
    const bool byWindowManager = GetParam();
    MainWindow *window = showWindow();
    // The panel must be open before the close, as it is the visible second window that could keep
    // the program running.
    access().showEffectsPanel();
    QPointer<BeautifyWidget> panel = shell().get(S::m_beautifyWidget).data();
    QPointer<VirtualCameraOutput> output = shell().get(S::m_virtualCamera).data();
    ASSERT_TRUE(panel && output);
    ASSERT_TRUE(panel->isVisible());
    shell().get(S::m_currentSceneIndex) = 2;

    // Closing the QWindow hands the close event to the widget and returns false if it is refused,
    // so the assertion also catches a refused close. The other route starts from the button's
    // click.
    if (byWindowManager) {
        // The road of a close the window system reports.
        ASSERT_TRUE(window->windowHandle()->close());
    } else {
        auto *closeButton = window->findChild<QPushButton *>(QStringLiteral("closeButton"));
        ASSERT_TRUE(closeButton);
        closeButton->click();
    }
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(shell().get(S::m_cameraReady)) << "the camera was left open";
    EXPECT_EQ(settingValue(QStringLiteral("UIConfig/LastSceneIndex")), QStringLiteral("2"));
    // Runs the pending deletions first; without it the two pointers below could still be set
    // although deletion was already asked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull()) << "the effects panel outlived the window";
    EXPECT_TRUE(output.isNull()) << "the virtual-camera output outlived the window";
    for (QWidget *top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible()) << "still open: " << top->metaObject()->className();
}

INSTANTIATE_TEST_SUITE_P(Routes, CloseRouteTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "WindowManager" : "TitleBarButton");
                         });

TEST_F(Shell, FirstShowCentresTheWindowOnThePrimaryScreenOnce)
{
    // Uses makeWindow directly, because showWindow would set its own geometry and hide where the
    // first show puts the window.
    MainWindow *window = makeWindow();
    window->resize(1300, 900);
    window->show();
    // Checked at once: the start-up that follows narrows the window while the preview is off.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Centres are whole pixels, so odd and even sizes can differ by one through rounding.
    EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();

    // The second show has to leave the window where the move put it, since centring belongs to the
    // first show alone.
    window->hide();
    window->move(40, 30);
    window->show();
    settle();
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(40, 30));
}

// ---- the application-wide filter --------------------------------------------------------------

TEST_F(Shell, BothComboPopupsWidenToTheirLongestItemWhenShown)
{
    // At 380 wide the combo boxes are narrow enough for the long item not to fit, which the
    // assertion in the loop confirms.
    showWindow(QRect(200, 100, 380, 1000));
    const QString longText = QStringLiteral("A microphone with a name far longer than any combo box is wide");
    for (QComboBox *combo : {shell().get(S::m_audioInputCombo), shell().get(S::m_deviceCombo)}) {
        combo->addItem(longText);
        const int textWidth = QFontMetrics(combo->font()).horizontalAdvance(longText);
        ASSERT_LT(combo->width(), textWidth) << "fixture: the text does not fit";
        combo->showPopup();
        settle();
        EXPECT_GE(combo->view()->minimumWidth(), textWidth);
        combo->hidePopup();
    }
}

// Icons compare by what they draw.
QImage drawn(const QIcon &icon)
{
    // QIcon has no comparison, so both sides are rendered at one size and in one pixel format;
    // QImage then compares them pixel by pixel.
    return icon.pixmap(QSize(33, 23)).toImage().convertToFormat(QImage::Format_ARGB32);
}
QImage drawn(const char *name)
{
    return drawn(QIcon(QStringLiteral(":/res/picture/") + QLatin1String(name)));
}

// The event carries only its type and no pointer position. Event filters and handlers have run by
// the time this returns, so the icon can be compared at once.
void hover(QWidget *w, QEvent::Type type)
{
    QEvent event(type);
    QApplication::sendEvent(w, &event);
}

TEST_F(Shell, HoverIconsOfTheRotateAndMirrorButtons)
{
    showWindow();
    shell().setScenes(true);
    struct Row {
        QToolButton *button;
        const char *hovered;
        const char *plain;
    };
    // The file names, with the spelling "rorate", are keys into the resources and must match them
    // exactly. The order matters too: the mirror check below picks the flip buttons as rows 2 and
    // 3.
    const Row rows[] = {
        {shell().get(S::m_rotateLeftButton), "rotate_left_select.png", "rotate_left.png"},
        {shell().get(S::m_rotateRightButton), "rorate_right_select.png", "rorate_right.png"},
        {shell().get(S::m_flipHorizontalButton), "flip_horizontally_select.png", "flip_horizontally.png"},
        {shell().get(S::m_flipVerticalButton), "flip_vertically_select.png", "flip_vertically.png"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.plain);
        hover(row.button, QEvent::Enter);
        EXPECT_EQ(drawn(row.button->icon()), drawn(row.hovered));
        hover(row.button, QEvent::Leave);
        EXPECT_EQ(drawn(row.button->icon()), drawn(row.plain));
    }

    // While the scene mirrors, the highlighted icon marks it; leaving the button keeps it.
    SceneData &scene = shell().get(S::m_scenes)[0];
    scene.hMirror = true;
    scene.vMirror = true;
    // Only the flip buttons have a mirror flag behind them, so the rotate rows are left out.
    for (const Row &row : {rows[2], rows[3]}) {
        SCOPED_TRACE(row.plain);
        row.button->setIcon(QIcon(QStringLiteral(":/res/picture/") + QLatin1String(row.hovered)));
        hover(row.button, QEvent::Enter);
        hover(row.button, QEvent::Leave);
        EXPECT_EQ(drawn(row.button->icon()), drawn(row.hovered));
    }
}

class SceneStrip : public Shell {
protected:
    QScrollBar *bar() const { return shell().get(S::m_sceneListScrollArea)->horizontalScrollBar(); }
    void showSlotButtons(int count)
    {
        // Shows the first slots and hides the rest. The scroll range follows the visible buttons
        // only after the layout has run, hence the settle before returning.
        const QList<QToolButton *> buttons = shell().get(S::m_sceneButtons);
        for (int i = 0; i < buttons.size(); ++i)
            buttons[i]->setVisible(i < count);
        settle();
    }
    // Qt reports one wheel notch as an angle of 120, so -1 here sends -120, a turn towards the
    // user.
    void wheel(int notches)
    {
        QWidget *viewport = shell().get(S::m_sceneListScrollArea)->viewport();
        const QPointF local(10, 10);
        QWheelEvent event(local, viewport->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }
};

TEST_F(SceneStrip, OneWheelNotchMovesAnOverflowingStripBy120AndShowsTheBarFor1400Ms)
{
    showWindow(QRect(200, 100, 380, 1000));
    showSlotButtons(10);
    // Room for more than two steps of 120 means the single step below cannot be cut short by the
    // end of the range.
    ASSERT_GT(bar()->maximum(), 240) << "fixture: ten slots overflow the strip";
    ASSERT_FALSE(bar()->isVisible());

    wheel(-1);
    EXPECT_EQ(bar()->value(), 120) << "a backward notch moves the strip to the right";
    EXPECT_TRUE(bar()->isVisible());
    QTimer *hideTimer = shell().get(S::m_sceneScrollBarHideTimer);
    EXPECT_TRUE(hideTimer->isActive());
    EXPECT_EQ(hideTimer->interval(), 1400);
    // The opposite notch takes 120 off again and brings the strip back to 0.
    wheel(1);
    EXPECT_EQ(bar()->value(), 0);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([this] { return !bar()->isVisible(); }, 5000));
    // Below 1400 on purpose: a coarse Qt timer may fire 5 percent early, at about 1330, and the
    // clock starts slightly after the notch that set the timer.
    EXPECT_GE(clock.elapsed(), 1300);
}

TEST_F(SceneStrip, OverAStripThatFitsTheBarStaysHidden)
{
    showWindow(QRect(200, 100, 380, 1000));
    showSlotButtons(1);
    // With one button there is nothing to scroll, so neither the wheel nor the pointer's entry may
    // bring the bar up.
    ASSERT_EQ(bar()->maximum(), 0);
    wheel(-1);
    hover(shell().get(S::m_sceneListScrollArea)->viewport(), QEvent::Enter);
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_EQ(bar()->value(), 0);
}

TEST_F(Shell, SleepOverlayFollowsTheTabPanelRaisedOverIt)
{
    MainWindow *window = showWindow();
    RoundedLabel *tabPanel = shell().get(S::m_tabPanel);
    OverlayWidget *overlay = shell().get(S::m_sleepOverlay);
    // The first size equals the one showWindow asks for, so it checks the state at rest; the
    // second forces a real resize.
    for (const QSize &size : {QSize(1400, 1000), QSize(1500, 1100)}) {
        window->resize(size);
        settle();
        EXPECT_EQ(overlay->geometry(), tabPanel->rect());
        // Qt keeps sibling widgets in stacking order and raise() moves one to the end of the list,
        // so the last child is the one on top.
        EXPECT_EQ(tabPanel->children().last(), overlay) << "the overlay lies over every tab";
    }
}

TEST_F(Shell, FpsBadgeHidesOnEveryActivationChange)
{
    MainWindow *window = showWindow();
    QLabel *badge = shell().get(S::m_fpsBadge);
    // The second round shows the badge again, so hiding must happen on each change and not just
    // the first.
    for (int i = 0; i < 2; ++i) {
        badge->show();
        QEvent change(QEvent::ActivationChange);
        QApplication::sendEvent(window, &change);
        EXPECT_FALSE(badge->isVisible());
    }
}

TEST_F(Shell, FpsBadgeSitsAtTheVisiblePreviewAndFollowsTheWindow)
{
    MainWindow *window = showWindow();
    QWidget *preview = shell().get(S::m_videoWidget);
    // The preview shows with the preview switch; here it is shown by hand.
    for (QWidget *w = preview; w != window; w = w->parentWidget())
        w->show();
    // A widget counts as visible only if its ancestors are too, which is why the loop above climbs
    // from the preview up to the window.
    settle();
    ASSERT_TRUE(preview->isVisible());
    QLabel *badge = shell().get(S::m_fpsBadge);
    // An uneven offset in both directions, so a badge that stayed behind or followed on one axis
    // only would be caught.
    window->move(window->pos() + QPoint(37, 21));
    settle();
    // The badge's position is compared in screen coordinates, 14 pixels in from the preview's
    // corner: a preview at (300, 200) puts it at (314, 214).
    EXPECT_EQ(badge->pos(), preview->mapToGlobal(QPoint(14, 14)));
}

} // namespace
