/*
 * Checks what the preview and sleep switches and the effect flags do to the window: which widget
 * shows the camera, how the window is sized, which buttons are enabled and what the plug-in server
 * is told. Each case begins with startWindow(), then acts through the window's setters, its
 * switches or its private members. Results are read from those members, from captured log lines
 * and from the server's event count. That count is compared with a value noted just before the
 * action, so events from start-up do not matter.
 */
#include "SwitchesSupport.h"

#include "mainwindow/OverlayWidget.h"
#include "support/MessageCapture.h"
#include "support/ModalHelper.h"
#include "video/CameraVideoWidget.h"
#include "video/SoftcamRegistration.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/RoundedLabel.h"
#include "widgets/ToggleSwitch.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QVideoWidget>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace switchestest;

namespace {

// ---- preview path -------------------------------------------------------------------------

struct PathCase {
    // Also becomes the last part of the test's name, so it has to be unique and hold only letters,
    // digits and underscores.
    const char *name;
    // Whether the preview is switched on before arrange runs.
    bool preview;
    // Puts the window into the state the row is about.
    std::function<void(MainWindow &, const MainWindowTestAccess &)> arrange;
    // Expected answer of useVideoOutput(). It is false with the preview off, even when nothing
    // needs the frames.
    bool direct;
};

// GoogleTest finds this by argument lookup and prints the row's name in messages instead of the
// bytes of the struct.
void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}

class PreviewPathTest : public SwitchWindow, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PreviewPathTest, DirectWidgetShowsTheCameraOnlyWhenNothingNeedsTheFrames)
{
    const PathCase &c = GetParam();
    MainWindow *window = startWindow();
    // The rig's camera has pan and tilt, so showing it put the window into PTZ mode; every row
    // starts from a window that needs nothing.
    access().get(A::m_ptzMode) = false;
    access().get(A::m_panoramaMode) = false;
    window->setPreviewEnabled(c.preview);
    c.arrange(*window, access());
    // The flag rows write a member directly, which runs no handler, so the path has to be derived
    // again here.
    access().updatePreviewPath();

    EXPECT_EQ(access().cameraManager().useVideoOutput(), c.direct);
    // The window is not shown in this test, so isVisible() would be false for both widgets;
    // isHidden() tells what was set on the widget itself. With the preview on exactly one of the
    // two is shown, with it off neither.
    EXPECT_EQ(!access().get(A::m_directVideoWidget)->isHidden(), c.preview && c.direct);
    EXPECT_EQ(!access().get(A::m_videoWidget)->isHidden(), c.preview && !c.direct);
}

const auto nothing = [](MainWindow &, const MainWindowTestAccess &) {};
// The angle is captured by value, since the returned function is run long after this call has
// ended.
const auto rotated = [](int degrees) {
    return [degrees](MainWindow &, const MainWindowTestAccess &a) { a.get(A::m_videoWidget)->setRotation(degrees); };
};
// Takes one of the member pointers of MainWindowTestAccess and gives a step that sets that bool
// member to true.
template <typename Member>
auto flagged(Member member)
{
    return [member](MainWindow &, const MainWindowTestAccess &a) { a.get(member) = true; };
}

// Each row changes one thing from the plain state, so a failure points at one cause. A full turn
// in either direction, 360 or -360, leaves the picture upright and keeps the direct widget, while
// -90 needs the frames.
INSTANTIATE_TEST_SUITE_P(
    Rows, PreviewPathTest,
    ::testing::Values(PathCase{"preview", true, nothing, true}, PathCase{"previewOff", false, nothing, false},
                      PathCase{"beauty", true, flagged(A::m_beautyOn), false},
                      PathCase{"colourPreset", true, flagged(A::m_filterPresetOn), false},
                      PathCase{"blur", true, flagged(A::m_blurOn), false},
                      PathCase{"rotationMinus90", true, rotated(-90), false},
                      PathCase{"rotation360", true, rotated(360), true},
                      PathCase{"rotationMinus360", true, rotated(-360), true},
                      PathCase{"mirror", true,
                               [](MainWindow &, const MainWindowTestAccess &a) {
                                   a.get(A::m_videoWidget)->setMirrorV(true);
                               },
                               false},
                      PathCase{"virtualCamera", true, flagged(A::m_virtualCameraOn), false},
                      PathCase{"recording", true, flagged(A::m_isRecording), false},
                      PathCase{"ptzMode", true, flagged(A::m_ptzMode), false},
                      PathCase{"panoramaMode", true, flagged(A::m_panoramaMode), false}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

// ---- preview geometry ---------------------------------------------------------------------

TEST_F(SwitchWindow, PreviewOnLiftsASmallSavedSizeAndOffSavesTheSizeAndCollapses)
{
    MainWindow *window = startWindow();
    window->show();
    SceneData &scene = liveScene();
    // Both values lie below the 1280 by 900 expected after switching on, so each of them has to be
    // lifted.
    scene.beforeClosePreview.width = 1000;
    scene.beforeClosePreview.height = 700;
    const int events = server().stateEvents;

    window->setPreviewEnabled(true);
    EXPECT_TRUE(scene.devicePreview);
    EXPECT_EQ(scene.beforeClosePreview.width, 1280);
    EXPECT_EQ(scene.beforeClosePreview.height, 900);
    EXPECT_EQ(window->size(), QSize(1280, 900));
    EXPECT_EQ(access().get(A::m_centralContent_LeftArea)->maximumWidth(), 350);
    EXPECT_TRUE(access().get(A::m_previewPanel)->isVisibleTo(window));

    // Larger than 1280 by 900 in both directions, so the saved size cannot be mistaken for the
    // lifted one.
    window->resize(1500, 960);
    window->setPreviewEnabled(false);
    EXPECT_FALSE(scene.devicePreview);
    EXPECT_EQ(scene.beforeClosePreview.width, 1500);
    EXPECT_EQ(scene.beforeClosePreview.height, 960);
    // Only the width collapses: 1500 becomes 380 while the height stays 960.
    EXPECT_EQ(window->width(), 380);
    EXPECT_EQ(window->height(), 960);
    EXPECT_EQ(access().get(A::m_centralContent_LeftArea)->maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_FALSE(access().get(A::m_previewPanel)->isVisibleTo(window));
    // One event for switching on and one for switching off; the resize adds none.
    EXPECT_EQ(server().stateEvents, events + 2);

    // Switching on again restores the size it had when it was closed.
    window->setPreviewEnabled(true);
    // 1500 by 960 is above the minimum, so it comes back unchanged.
    EXPECT_EQ(window->size(), QSize(1500, 960));
}

TEST_F(SwitchWindow, MaximisedPreviewChangesNoGeometryButStillFollowsAndNotifies)
{
    MainWindow *window = startWindow();
    window->show();
    window->resize(900, 700);
    // Only the flag is set and the window is not really maximised, so its size stays at 900 by 700
    // unless the switch changes it.
    access().get(A::m_maximized) = true;
    SceneData &scene = liveScene();
    // A copy, so that it keeps the old values if the switch writes to the scene.
    const auto saved = scene.beforeClosePreview;
    const int events = server().stateEvents;

    for (bool on : {true, false}) {
        window->setPreviewEnabled(on);
        EXPECT_EQ(window->size(), QSize(900, 700)) << on;
        EXPECT_EQ(scene.beforeClosePreview.width, saved.width) << on;
        EXPECT_EQ(scene.beforeClosePreview.height, saved.height) << on;
        EXPECT_EQ(scene.devicePreview, on);
        EXPECT_EQ(access().get(A::m_previewPanel)->isVisibleTo(window), on);
    }
    EXPECT_EQ(server().stateEvents, events + 2);
}

TEST_F(SwitchWindow, PreviewStartsAndStopsTheCameraAndGatesTheCaptureButtons)
{
    startWindow();
    MainWindow *window = m_window.get();
    test::MessageCapture log;
    window->setPreviewEnabled(true);
    EXPECT_TRUE(log.contains(QStringLiteral("Camera Started!")));
    for (QToolButton *b : {access().get(A::m_recordButton), access().get(A::m_micButton),
                           access().get(A::m_photoButton)})
        EXPECT_TRUE(b->isEnabled());
    // Cleared so that the next check can be met only by lines logged while switching off.
    log.clear();
    window->setPreviewEnabled(false);
    EXPECT_TRUE(log.contains(QStringLiteral("Camera Pause!")));
    for (QToolButton *b : {access().get(A::m_recordButton), access().get(A::m_micButton),
                           access().get(A::m_photoButton)})
        EXPECT_FALSE(b->isEnabled());
}

// ---- sleep --------------------------------------------------------------------------------

TEST_F(SwitchWindow, PreviewSwitchWakesASleepingCameraFirstAndOffLeavesSleepAlone)
{
    MainWindow *window = startWindow();
    window->setDeviceSleeping(true);
    ASSERT_TRUE(access().get(A::m_isSleeping));

    test::MessageCapture log;
    access().get(A::m_previewSwitch)->setChecked(true);
    // The lines come back in logging order, so the resume line at index 0 shows that the camera
    // woke before it was started. The size is asserted first because the index needs it.
    const QStringList order = orderedLines(log, {QStringLiteral("[resume] 参数已恢复"), QStringLiteral("Camera Started!")});
    ASSERT_EQ(order.size(), 2) << order.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(order[0].startsWith(QStringLiteral("[resume]")));
    EXPECT_FALSE(access().get(A::m_isSleeping));
    EXPECT_TRUE(liveScene().devicePreview);

    log.clear();
    access().get(A::m_previewSwitch)->setChecked(false);
    EXPECT_FALSE(log.contains(QStringLiteral("[suspend]")));
    EXPECT_FALSE(access().get(A::m_isSleeping));
}

TEST_F(SwitchWindow, SleepClosesThePreviewSuspendsAndVeilsTheTabsWakingLeavesThePreviewOff)
{
    MainWindow *window = startWindow();
    window->show();
    access().get(A::m_previewSwitch)->setChecked(true);
    ASSERT_TRUE(liveScene().devicePreview);
    // Noted after the preview went on, so that event is not counted below.
    const int events = server().stateEvents;

    test::MessageCapture log;
    window->setDeviceSleeping(true);
    EXPECT_TRUE(log.contains(QStringLiteral("[suspend] 设备已挂起"))) << log.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(liveScene().devicePreview);
    EXPECT_FALSE(access().get(A::m_previewSwitch)->isChecked());
    OverlayWidget *veil = access().get(A::m_sleepOverlay);
    EXPECT_TRUE(veil->isVisible());
    // geometry() is relative to the veil's parent and rect() starts at 0,0, so the veil is
    // expected at its parent's origin with the full size of the tab panel.
    EXPECT_EQ(veil->geometry(), access().get(A::m_tabPanel)->rect());
    // The object name follows the state: "selected" while asleep, "normal" once awake.
    EXPECT_EQ(access().get(A::m_sleepButton)->objectName(), QStringLiteral("selected"));
    EXPECT_FALSE(access().get(A::m_resetCameraButton)->isEnabled());
    // The closing preview and the sleep each tell the plug-in.
    EXPECT_EQ(server().stateEvents, events + 2);

    log.clear();
    window->setDeviceSleeping(false);
    EXPECT_TRUE(log.contains(QStringLiteral("[resume] 参数已恢复，设备唤醒完成")));
    EXPECT_FALSE(veil->isVisible());
    EXPECT_EQ(access().get(A::m_sleepButton)->objectName(), QStringLiteral("normal"));
    EXPECT_TRUE(access().get(A::m_resetCameraButton)->isEnabled());
    EXPECT_FALSE(liveScene().devicePreview);
    EXPECT_FALSE(access().get(A::m_previewSwitch)->isChecked());
    EXPECT_FALSE(access().cameraManager().getCaptureSession() == nullptr);
}

// Nothing under the veil takes input while the camera sleeps: not the mouse, and not the keys
// meant for the control that had the keyboard; that control has it again on waking.
TEST_F(SwitchWindow, SleepVeilHoldsTheKeyboardOfTheControlsItCoversUntilWaking)
{
    MainWindow *window = startWindow();
    window->show();
    window->activateWindow();
    // A widget has the keyboard focus only in the active window, so the focus checks below depend
    // on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The page has to be the current one, because a control on a hidden tab cannot take the focus.
    access().get(A::m_tabWidget)->setCurrentWidget(access().get(A::m_settingsPage));
    QComboBox *language = access().get(A::m_languageCombo);
    language->setFocus(Qt::MouseFocusReason); // as a click on it gives it
    ASSERT_TRUE(QTest::qWaitFor([language] { return language->hasFocus(); }));
    const int row = language->currentIndex();

    window->setDeviceSleeping(true);
    // A key that got through would ask about restarting; the box is turned down and noted.
    QString asked;
    QTimer closer;
    // A modal box runs its own event loop and would hold up the key click that opened it. The
    // timer still fires inside that loop, so it can note the text and close the box.
    QObject::connect(&closer, &QTimer::timeout, [&asked] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            asked = box->text();
            box->done(QMessageBox::Cancel);
        }
    });
    closer.start(20);
    // The first key goes wherever the focus is now, as from a real keyboard; the second is sent
    // straight to the covered combo box, past the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(language, Qt::Key_Down);
    // Longer than two of the timer's 20 ms periods, so a box that opens late is noticed too.
    QTest::qWait(50);
    EXPECT_EQ(language->currentIndex(), row) << "a key reached the covered language choice";
    EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
    EXPECT_FALSE(language->hasFocus());

    window->setDeviceSleeping(false);
    EXPECT_TRUE(language->hasFocus()) << "the keyboard did not return on waking";
}

struct SleepButtonsCase {
    const char *name;
    bool sleep;
    bool preview;
    // Whether a current scene exists; without one the index is set to -1.
    bool scene;
    // Expected enabling of (photo, record, microphone) and of (virtual camera, folder, effects).
    bool capture;
    bool others;
};

void PrintTo(const SleepButtonsCase &c, std::ostream *os)
{
    *os << c.name;
}

class SleepButtonsTest : public SwitchWindow, public ::testing::WithParamInterface<SleepButtonsCase> {};

TEST_P(SleepButtonsTest, ButtonsFollowSleepPreviewAndScene)
{
    const SleepButtonsCase &c = GetParam();
    MainWindow *window = startWindow();
    window->setPreviewEnabled(c.preview);
    // The awake rows are put to sleep first, so that the later call is a real waking and not a
    // repeat of the present state.
    if (!c.sleep)
        window->setDeviceSleeping(true);
    // Going to sleep switches the preview off in the scene, so the row's value is written back
    // before waking. For "awakeWithPreview" devicePreview goes true, false on sleep, and true
    // again here, and the capture buttons are expected to be enabled.
    if (c.scene)
        liveScene().devicePreview = c.preview;
    else
        access().get(A::m_currentSceneIndex) = -1;
    window->setDeviceSleeping(c.sleep);

    for (QToolButton *b : {access().get(A::m_photoButton), access().get(A::m_recordButton),
                           access().get(A::m_micButton)})
        EXPECT_EQ(b->isEnabled(), c.capture) << b->text().toStdString();
    for (QToolButton *b : {access().get(A::m_virtualCameraButton), access().get(A::m_savePathButton),
                           access().get(A::m_beautifyButton)})
        EXPECT_EQ(b->isEnabled(), c.others) << b->text().toStdString();
}

// Photo, record and microphone need an awake camera, a scene and its preview; the other three need
// only an awake camera. "awakeNoScene" shows the difference: the preview was on, yet only the
// second group is enabled.
INSTANTIATE_TEST_SUITE_P(Rows, SleepButtonsTest,
                         ::testing::Values(SleepButtonsCase{"asleep", true, true, true, false, false},
                                           SleepButtonsCase{"awakeWithPreview", false, true, true, true, true},
                                           SleepButtonsCase{"awakePreviewOff", false, false, true, false, true},
                                           SleepButtonsCase{"awakeNoScene", false, true, false, false, true}),
                         [](const ::testing::TestParamInfo<SleepButtonsCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
