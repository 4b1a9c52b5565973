/*
 * Builds a main window through the fixture's makeWindow in each test and checks what it did with
 * its surroundings: its lifetime, first state, widget structure, stored settings, combo popups,
 * closing order, colours and captions. Members are read through the test access object, so the
 * checks look at the real widgets and not at copies. Stored settings, the language and the server
 * factory have to be in place before makeWindow, because the tests expect the finished window to
 * reflect them already. The factory, the language and the Qt message handler are shared by the
 * whole process, so what one test sets can reach the next. Pending events are run before a check
 * wherever the window may have put work off.
 */
#include "WindowFixture.h"

#include "app/Configer.h"
#include "app/TranslationManager.h"
#include "mainwindow/AudioLevelBarsWidget.h"
#include "mainwindow/IIpcServer.h"
#include "mainwindow/OverlayWidget.h"
#include "platform/sim/SimCaptureStream.h"
#include "support/MessageCapture.h"
#include "support/TestEnvironment.h"
#include "video/CameraVideoWidget.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/InputSceneNameDialog.h"
#include "widgets/RoundedLabel.h"
#include "widgets/ToggleSwitch.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVideoWidget>
#include <private/qobject_p.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

using windowtest::WindowFixture;
using A = MainWindowTestAccess;

namespace {

// The plug-in server stand-in has no meta-object of its own, so it is found by its C++ type.
int serverChildren(QObject *window)
{
    int n = 0;
    // The cast goes from QObject across to an unrelated interface, which works at run time because
    // both are polymorphic. children() lists direct children, so a server parented deeper in the
    // tree would not be counted.
    for (QObject *child : window->children())
        n += dynamic_cast<IIpcServer *>(child) ? 1 : 0;
    return n;
}

// Handling one event can post another, so the queue is run three times. The 20 ms is an upper
// limit for a pass; it ends earlier once nothing is pending.
void processEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// ---- lifetime ---------------------------------------------------------------------------

struct ServerLog {
    // Holds the window passed to each factory call and the window of each start(). The pointers
    // serve for comparison and are not followed, so entries may outlast their window.
    QList<MainWindow *> factoryCalls;
    QList<MainWindow *> starts;
};

// Becomes a child of the window and is deleted with it. The log is borrowed: it has to live as
// long as start() can still be called.
class RecordingServer : public QObject, public IIpcServer {
public:
    RecordingServer(MainWindow *window, ServerLog *log) : QObject(window), m_window(window), m_log(log) {}
    // Reports success, so the window goes on as with a running server; the log entry is what the
    // test looks at.
    bool start() override
    {
        m_log->starts.append(m_window);
        return true;
    }
    void notifyStateChanged() override {}
    void notifyPropertyValueChanged(const QString &, int) override {}
    QString apiNameForDisplayName(const QString &displayName) const override { return displayName; }

private:
    MainWindow *m_window;
    ServerLog *m_log;
};

class LifetimeTest : public WindowFixture {
protected:
    void TearDown() override
    {
        // The factory is static and may hold a lambda that captured a local of the finished test
        // body by reference. Emptying it here keeps a later test's window from calling into that
        // dead object.
        MainWindow::setIpcServerFactory({});
        WindowFixture::TearDown();
    }
};

// Three rounds in one process show that a destroyed window leaves nothing behind that upsets the
// next: each round has its own log, factory and message capture and expects the same counts of
// one.
TEST_F(LifetimeTest, ThreeWindowsBuildShowCloseAndDestroyInOrder)
{
    // Closing has to log the first three texts and destruction the last two, in this order. They
    // are compared after trimming and must match in full.
    const QStringList quoted = {
        QStringLiteral("[MainWindow] closeEvent 进入"),
        QStringLiteral("[MainWindow] closeEvent 完成, 即将调用 QMainWindow::closeEvent"),
        QStringLiteral("[MainWindow] QMainWindow::closeEvent 返回"),
        QStringLiteral("[MainWindow] 析构开始"),
        QStringLiteral("[MainWindow] 析构完成"),
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ServerLog log;
        MainWindow::setIpcServerFactory([&log](MainWindow *window) -> IIpcServer * {
            log.factoryCalls.append(window);
            return new RecordingServer(window, &log);
        });
        // Installed before the window exists and read after it is gone, so it spans the window's
        // whole life.
        test::MessageCapture capture;
        auto *window = makeWindow();
        // Nothing runs the event loop here between makeWindow and these checks, so creating and
        // starting the server must be complete when makeWindow returns.
        ASSERT_EQ(log.factoryCalls.size(), 1);
        EXPECT_EQ(log.factoryCalls.first(), window);
        ASSERT_EQ(log.starts.size(), 1);
        EXPECT_EQ(log.starts.first(), window);
        EXPECT_EQ(serverChildren(window), 1) << "the server is the window's child";

        window->show();
        processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->close());
        processEvents();
        EXPECT_FALSE(window->isVisible());
        // Destroys the window while the capture is still alive; the last two expected messages
        // come from this step.
        m_window.reset();

        // Repeats are kept and other messages dropped, so the comparison catches a wrong order, a
        // missing line and a line logged twice.
        QStringList seen;
        for (const QString &text : capture.texts())
            if (quoted.contains(text.trimmed()))
                seen.append(text.trimmed());
        EXPECT_EQ(seen, quoted) << capture.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(log.starts.size(), 1) << "closing does not restart the server";
    }
}

// Relies on no factory being set, which the tear-down of this fixture class ensures after a test
// that installed one.
TEST_F(LifetimeTest, WithoutAFactoryTheWindowRunsWithoutAServer)
{
    auto *window = makeWindow();
    EXPECT_EQ(serverChildren(window), 0);
    window->show();
    processEvents();
    EXPECT_TRUE(window->close());
}

// The effects panel has no parent: destroying the window must take it along.
TEST_F(LifetimeTest, DestroyingTheWindowDeletesTheEffectsPanel)
{
    makeWindow();
    // A QPointer turns null when its object is deleted, so it can still be asked after the window
    // is gone; a plain pointer would dangle.
    QPointer<BeautifyWidget> panel = access().get(A::m_beautifyWidget).data();
    ASSERT_FALSE(panel.isNull());
    m_window.reset();
    EXPECT_TRUE(panel.isNull());
}

// ---- initial state ----------------------------------------------------------------------

struct StateRow {
    // One expected state. The widget is given as a function, so the table can name members, array
    // entries and children found by object name alike; an empty `checked` means the row makes no
    // claim about a check state.
    const char *name;
    std::function<QWidget *(const MainWindowTestAccess &)> widget;
    bool visible;
    bool enabled;
    std::optional<bool> checked;
};

// Visible as far as the widget itself decides: explicitly hidden children count as hidden even
// inside a hidden panel, and windows of their own by their own visibility.
bool shownByItself(QWidget *w)
{
    return w->isWindow() ? w->isVisible() : w->isVisibleTo(w->parentWidget());
}

// Returns no value for a widget without a check state. A row that expects true or false for such a
// widget therefore fails instead of passing by accident.
std::optional<bool> checkedOf(QWidget *w)
{
    if (auto *toggle = qobject_cast<ToggleSwitch *>(w))
        return toggle->isChecked();
    if (auto *button = qobject_cast<QAbstractButton *>(w); button && button->isCheckable())
        return button->isChecked();
    return std::nullopt;
}

TEST_F(WindowFixture, InitialStateOfEveryListedWidget)
{
    auto *window = makeWindow();
    window->show();
    const MainWindowTestAccess a = access();
    // What the user meets: the start-up has opened the camera with the preview off.
    ASSERT_TRUE(QTest::qWaitFor([&a] { return a.get(A::m_cameraReady); }, 5000));
    // Lets work queued by the opening of the camera finish, so the table sees the settled state.
    processEvents();
    // Turns a member tag into a getter for the table. It fits members that convert to QWidget * by
    // themselves; the effects panel and the anti-flicker buttons need a lambda of their own to
    // unwrap or index them.
    auto member = [](auto m) { return [m](const MainWindowTestAccess &x) -> QWidget * { return x.get(m); }; };
    // Reaches widgets by object name, searching the whole tree below the window. A name that is
    // not found gives null, which the loop below reports. The captured pointer must outlive the
    // table, as a string literal does.
    auto named = [](const char *objectName) {
        return [objectName](const MainWindowTestAccess &x) -> QWidget * {
            return x.w->findChild<QWidget *>(QLatin1String(objectName));
        };
    };

    // The columns are name, getter, visible, enabled and checked. Visible and enabled are
    // independent: the photo button is shown but disabled, the preview panel hidden but enabled.
    // isEnabled() also turns false when a parent is disabled, so a row can fail because of its
    // container.
    std::vector<StateRow> rows = {
        {"preview panel", member(A::m_previewPanel), false, true, {}},
        {"direct video widget", member(A::m_directVideoWidget), false, true, {}},
        {"switch mask", member(A::m_switchMask), false, true, {}},
        {"FPS badge", member(A::m_fpsBadge), false, true, {}},
        {"level meter", member(A::m_audioLevelBars), false, true, {}},
        {"preview marker", named("previewMarker"), false, true, {}},
        {"bottom marker", named("bottomMarker"), false, true, {}},
        {"zoom near", member(A::m_zoomNearButton), false, true, {}},
        {"zoom mid", member(A::m_zoomMidButton), false, true, {}},
        {"zoom far", member(A::m_zoomFarButton), false, true, {}},
        {"configuration row", named("configurationRow"), false, true, {}},
        {"gain card", member(A::m_gainCard), false, false, {}},
        {"strip scroll bar",
         [](const MainWindowTestAccess &x) -> QWidget * { return x.get(A::m_sceneListScrollArea)->horizontalScrollBar(); },
         false, true, {}},
        {"restore button", member(A::m_restoreButton), false, true, {}},
        {"effects panel", [](const MainWindowTestAccess &x) -> QWidget * { return x.get(A::m_beautifyWidget).data(); },
         false, true, {}},
        {"sleep overlay", member(A::m_sleepOverlay), false, true, {}},
        {"photo", member(A::m_photoButton), true, false, {}},
        {"record", member(A::m_recordButton), true, false, {}},
        {"microphone", member(A::m_micButton), true, false, {}},
        // Built disabled, but the strip is rebuilt once the camera opens, and that enables it.
        {"save scene", member(A::m_saveSceneButton), true, true, {}},
        {"sleep", member(A::m_sleepButton), true, true, {}},
        {"save path", member(A::m_savePathButton), true, true, {}},
        {"virtual camera", member(A::m_virtualCameraButton), true, true, {}},
        {"effects button", member(A::m_beautifyButton), true, true, {}},
        {"reset camera", member(A::m_resetCameraButton), true, true, {}},
        {"maximise", member(A::m_maximizeButton), true, true, {}},
        {"processed preview", member(A::m_videoWidget), false, true, {}},
        {"preview switch", member(A::m_previewSwitch), true, true, false},
        // The panel shows what the opened camera reported: its hue has no automatic mode, the
        // other three run automatically, and it is set to 50 Hz.
        {"auto hue", member(A::m_hueAutoSwitch), false, false, false},
        {"auto exposure", member(A::m_exposureAutoSwitch), true, true, true},
        {"auto white balance", member(A::m_whiteBalanceAutoSwitch), true, true, true},
        {"auto focus", member(A::m_focusAutoSwitch), true, true, true},
        {"anti-flicker off", [](const MainWindowTestAccess &x) -> QWidget * { return x.get(A::m_antiFlickerButtons)[0]; },
         true, true, false},
        {"anti-flicker 50Hz", [](const MainWindowTestAccess &x) -> QWidget * { return x.get(A::m_antiFlickerButtons)[1]; },
         true, true, true},
        {"anti-flicker 60Hz", [](const MainWindowTestAccess &x) -> QWidget * { return x.get(A::m_antiFlickerButtons)[2]; },
         true, true, false},
    };
    // The slot is captured by value because the getters run after this loop has ended. value()
    // gives null past the end of the list, so fewer than ten buttons fail the null check below
    // instead of reading out of range.
    for (int slot = 0; slot < 10; ++slot)
        rows.push_back({"scene button",
                        [slot](const MainWindowTestAccess &x) -> QWidget * { return x.get(A::m_sceneButtons).value(slot); },
                        false, true, {}});

    for (const StateRow &row : rows) {
        SCOPED_TRACE(row.name);
        QWidget *w = row.widget(a);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(shownByItself(w), row.visible);
        EXPECT_EQ(w->isEnabled(), row.enabled);
        // Tests whether the row holds an expectation, not whether it is true: the preview switch's
        // `false` is compared as well, while `{}` skips the check.
        if (row.checked) {
            EXPECT_EQ(checkedOf(w), row.checked);
        }
    }

    QTabWidget *tabs = a.get(A::m_tabWidget);
    ASSERT_EQ(tabs->count(), 3);
    // This test loads no language itself and expects the Chinese captions, so another language
    // left active by an earlier test would show up here.
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("效果"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("云台"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("设置"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(tabs->isTabVisible(1)); // the camera has pan, tilt and zoom
    EXPECT_TRUE(tabs->isTabVisible(0));
    EXPECT_TRUE(tabs->isTabVisible(2));
    EXPECT_TRUE(a.get(A::m_fpsTimer)->isActive()); // started by the content wiring
    EXPECT_EQ(a.get(A::m_fpsTimer)->interval(), 1000);
}

// The output object must already be there, owned by the window and carrying its requested size and
// rate, while it is still inactive. Creating it and switching it on are separate steps.
TEST_F(WindowFixture, VirtualCameraOutputExistsBeforeItIsFirstSwitchedOn)
{
    auto *window = makeWindow();
    VirtualCameraOutput *output = access().get(A::m_virtualCamera).data();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->parent(), window);
    EXPECT_EQ(output->requestedSize(), QSize(1920, 1080));
    EXPECT_EQ(output->requestedRate(), 30);
    EXPECT_FALSE(output->isActive());
}

// ---- structure --------------------------------------------------------------------------

TEST_F(WindowFixture, PreviewRowToolbarAndSceneStripSitWhereTheLayoutPutsThem)
{
    // The window is not shown: parents and layout positions are fixed by construction, so they can
    // be checked without it.
    makeWindow();
    const MainWindowTestAccess a = access();

    // The preview row comes right after the device row, though it is built after the tabs.
    QWidget *previewRow = a.get(A::m_previewSwitch)->parentWidget();
    QWidget *topBlock = previewRow->parentWidget();
    ASSERT_NE(topBlock->layout(), nullptr);
    // Positions count from 0: the device row is 0, the preview row 1 and the menu row 5. A row
    // added or moved among the first six shifts these numbers.
    EXPECT_EQ(topBlock->layout()->indexOf(previewRow), 1);
    EXPECT_EQ(topBlock->layout()->indexOf(a.get(A::m_deviceCombo)->parentWidget()), 0);
    EXPECT_EQ(topBlock->layout()->indexOf(a.get(A::m_menuRow)), 5);

    // The preview panel is inserted in front of the control panel.
    QLayout *contentLayout = a.get(A::m_previewPanel)->parentWidget()->layout();
    // Position 0 puts the preview before the control area at 1. Appending the panel instead of
    // inserting it would swap the two.
    ASSERT_NE(contentLayout, nullptr);
    EXPECT_EQ(contentLayout->indexOf(a.get(A::m_previewPanel)), 0);
    EXPECT_EQ(contentLayout->indexOf(a.get(A::m_centralContent_LeftArea)), 1);

    // Photo, record, microphone and save path moved from the menu row into the toolbar.
    QWidget *toolbar = a.get(A::m_formatCombo)->parentWidget();
    EXPECT_EQ(a.get(A::m_photoButton)->parentWidget(), toolbar);
    EXPECT_EQ(a.get(A::m_recordButton)->parentWidget(), toolbar);
    EXPECT_EQ(a.get(A::m_savePathButton)->parentWidget(), toolbar);
    // The microphone button shares a small container with the level bars, so the toolbar is its
    // grandparent, unlike the other moved buttons.
    EXPECT_EQ(a.get(A::m_micButton)->parentWidget()->parentWidget(), toolbar);
    EXPECT_EQ(a.get(A::m_audioLevelBars)->parentWidget(), a.get(A::m_micButton)->parentWidget());
    // The casts give the list one element type; the buttons' own pointer types need not be the
    // same.
    for (QWidget *moved : {static_cast<QWidget *>(a.get(A::m_photoButton)), static_cast<QWidget *>(a.get(A::m_recordButton)),
                           static_cast<QWidget *>(a.get(A::m_savePathButton))}) {
        // indexOf() gives -1 for a widget the layout does not manage. A button that was reparented
        // but not added to the layout passes the parent check above and fails here.
        EXPECT_GE(toolbar->layout()->indexOf(moved), 0);
        // Asks whether the button would show if the toolbar did, as the window itself is not on
        // screen in this test.
        EXPECT_TRUE(moved->isVisibleTo(toolbar));
    }
    QWidget *menuRow = a.get(A::m_menuRow);
    EXPECT_EQ(a.get(A::m_sleepButton)->parentWidget(), menuRow);
    EXPECT_EQ(a.get(A::m_virtualCameraButton)->parentWidget(), menuRow);
    EXPECT_EQ(a.get(A::m_beautifyButton)->parentWidget(), menuRow);
    EXPECT_TRUE(a.get(A::m_micButton)->text().isEmpty());
    EXPECT_EQ(a.get(A::m_micButton)->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(a.get(A::m_micButton)->size(), QSize(34, 24));

    const QList<QToolButton *> &scenes = a.get(A::m_sceneButtons);
    ASSERT_EQ(scenes.size(), 10);
    QWidget *stripContent = a.get(A::m_sceneListScrollArea)->widget();
    EXPECT_EQ(stripContent->objectName(), QStringLiteral("sceneListContent"));
    // A button's place in the layout has to equal its index in the list, so slot numbers run along
    // the strip. The ten share one object name, so they are told apart by index and not by name.
    for (int i = 0; i < scenes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scenes[i]->size(), QSize(46, 36));
        EXPECT_EQ(scenes[i]->objectName(), QStringLiteral("normal"));
        EXPECT_EQ(scenes[i]->parentWidget(), stripContent);
        EXPECT_EQ(stripContent->layout()->indexOf(scenes[i]), i);
    }
    EXPECT_EQ(a.get(A::m_addSceneButton)->size(), QSize(30, 30));
    EXPECT_EQ(a.get(A::m_addSceneButton)->toolTip(), QStringLiteral("新建场景"));

    QButtonGroup *group = a.get(A::m_antiFlickerGroup);
    EXPECT_TRUE(group->exclusive());
    // The group ids must match the array index: 0 for off, 1 for 50 Hz, 2 for 60 Hz. Buttons added
    // without an id get negative ones from Qt, which would fail here.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(group->id(a.get(A::m_antiFlickerButtons)[i]), i);
    EXPECT_EQ(a.get(A::m_sleepOverlay)->parentWidget(), static_cast<QWidget *>(a.get(A::m_tabPanel)));
}

TEST_F(WindowFixture, WindowCanShrinkToTheCollapsedWidth)
{
    auto *window = makeWindow();
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window->size(), QSize(1280, 900));
    // A window cannot be resized below its minimum width. With a minimum of 400, for example, a
    // request for 380 would leave it 400 wide.
    EXPECT_LE(window->minimumWidth(), 380) << "the window is 380 wide while the preview is off";
}

// ---- start-up settings ------------------------------------------------------------------

struct FormatCase {
    const char *name;
    // `stored` is the raw text in the settings, `item` the entry the combo has to show for it and
    // `format` the value the window keeps. The three may differ: " MKV " selects "MKV" and is kept
    // as "mkv".
    const char *stored;
    const char *item;
    const char *format;
};

// googletest finds this function by the argument's type and uses it when it reports a parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class RecordFormatTest : public WindowFixture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RecordFormatTest, StoredFormatSelectsTheItemWithoutWritingBack)
{
    const FormatCase &c = GetParam();
    const QString key = QStringLiteral("CameraConfig/RecordFileFormat");
    // Written before the window is built, since the window is expected to have read it by the time
    // makeWindow returns.
    setSetting(key, QString::fromUtf8(c.stored));
    makeWindow();
    EXPECT_EQ(access().get(A::m_recordFormatCombo)->currentText(), QString::fromUtf8(c.item));
    EXPECT_EQ(access().get(A::m_recordFormat), QString::fromUtf8(c.format));
    // Gives a postponed write the chance to happen before the stored text is compared.
    processEvents();
    EXPECT_EQ(settingValue(key), QString::fromUtf8(c.stored)) << "the stored text stays as the user wrote it";
}

// The cases cover blanks and capitals, an unknown value, an empty one and a plain match. "avi" has
// no item, so the first one, "MP4", is selected while "avi" stays in the settings. Case names
// become part of the test names, where googletest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, RecordFormatTest,
                         ::testing::Values(FormatCase{"CapitalsWithBlanks", " MKV ", "MKV", "mkv"},
                                           FormatCase{"UnknownFallsBackToFirst", "avi", "MP4", "mp4"},
                                           FormatCase{"Empty", "", "MP4", "mp4"},
                                           FormatCase{"Mov", "mov", "MOV", "mov"}),
                         [](const ::testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

TEST_F(WindowFixture, CurrentLanguageIsSelectedSilently)
{
    // Loads the language directly, without storing it. The setting is therefore still empty at the
    // end unless building the window wrote it, for instance through the combo's change signal.
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QStringLiteral("en")));
    makeWindow();
    QComboBox *combo = access().get(A::m_languageCombo);
    EXPECT_EQ(combo->currentText(), QStringLiteral("English"));
    EXPECT_EQ(combo->currentData().toString(), QStringLiteral("en"));
    processEvents();
    EXPECT_TRUE(settingValue(QStringLiteral("UIConfig/Language")).isEmpty())
        << "selecting the current language writes nothing back";
}

// The key decides which of the panel's two path labels is examined, and `stored` is the text put
// into the settings before the window is built.
struct PathCase {
    const char *name;
    const char *key;
    const char *stored;
    const char *shown; // null: the label keeps its own text
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

class BackgroundPathTest : public WindowFixture, public ::testing::WithParamInterface<PathCase> {};

TEST_P(BackgroundPathTest, StoredPathReachesThePanelTrimmed)
{
    const PathCase &c = GetParam();
    setSetting(QString::fromUtf8(c.key), QString::fromUtf8(c.stored));
    makeWindow();
    BeautifyWidget *panel = access().get(A::m_beautifyWidget).data();
    ASSERT_NE(panel, nullptr);
    // Takes the label from the key: "Beautify/ReplaceBackgroundPath" contains "Replace" and picks
    // the replacement label, "Beautify/GreenBackgroundPath" does not and picks the green one.
    const bool replace = QByteArray(c.key).contains("Replace");
    QLabel *label = replace ? panel->replacePathLabel() : panel->greenPathLabel();
    if (c.shown) {
        EXPECT_EQ(label->text(), QString::fromUtf8(c.shown));
    } else {
        // A new panel that was given no path supplies the default text, so the expectation follows
        // the current language and needs no caption written here.
        BeautifyWidget fresh;
        EXPECT_EQ(label->text(), replace ? fresh.replacePathLabel()->text() : fresh.greenPathLabel()->text());
    }
}

// Blanks alone count as no path. Trimming affects the ends: " /tmp/g b.jpg " loses its outer
// blanks and keeps the one inside the file name.
INSTANTIATE_TEST_SUITE_P(
    Paths, BackgroundPathTest,
    ::testing::Values(PathCase{"ReplaceBlanks", "Beautify/ReplaceBackgroundPath", "   ", nullptr},
                      PathCase{"ReplaceTrimmed", "Beautify/ReplaceBackgroundPath", " a.png ", "a.png"},
                      PathCase{"GreenBlanks", "Beautify/GreenBackgroundPath", "  ", nullptr},
                      PathCase{"GreenTrimmed", "Beautify/GreenBackgroundPath", " /tmp/g b.jpg ", "/tmp/g b.jpg"}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

// ---- combo popups -----------------------------------------------------------------------

struct PopupCase {
    const char *name;
    int items;
    int itemLength;   // characters of the longest item
    int comboWidth;
    // Names the rule that decides the width: the text plus `margin`, the combo's own width as
    // lower bound, or the screen as upper bound. `margin` is read for the first rule alone.
    enum { TextPlusMargin, ComboWidth, ScreenLimit } expect;
    int margin;
};

void PrintTo(const PopupCase &c, std::ostream *os) { *os << c.name; }

class WidePopupTest : public WindowFixture, public ::testing::WithParamInterface<PopupCase> {};

TEST_P(WidePopupTest, PopupWidthFollowsTheWidestItem)
{
    const PopupCase &c = GetParam();
    makeWindow();
    QComboBox combo;
    combo.setFixedWidth(c.comboWidth);
    for (int i = 0; i < c.items; ++i)
        combo.addItem(QStringLiteral("Mic %1").arg(i));
    // The long text goes to the middle, index 6 of 12, so code that measured just the first or
    // last item would come out too narrow.
    combo.setItemText(c.items / 2, QString(c.itemLength, QLatin1Char('W')));
    int widest = 0;
    // Measured with the combo's own font instead of fixed numbers, so the expectation holds
    // whatever font the machine provides.
    const QFontMetrics metrics(combo.font());
    // The text of W's need not be the widest: in the narrow case "WW" stands beside "Mic 0", so
    // the maximum is taken over the whole list.
    for (int i = 0; i < combo.count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(combo.itemText(i)));

    access().widenComboPopup(&combo);
    int expected = 0;
    // With a widest text of 300 pixels, twelve items expect 300 + 48 = 348 and thirteen 300 + 62 =
    // 362. At the screen limit an available width of 1920 gives 1920 - 32 = 1888, however long the
    // text is.
    switch (c.expect) {
    case PopupCase::TextPlusMargin: expected = widest + c.margin; break;
    case PopupCase::ComboWidth: expected = c.comboWidth; break;
    case PopupCase::ScreenLimit: expected = QGuiApplication::primaryScreen()->availableGeometry().width() - 32; break;
    }
    EXPECT_EQ(combo.view()->minimumWidth(), expected);
}

// Twelve and thirteen items sit on either side of the step at which the margin grows by 14 pixels.
// The other two cases reach the bounds: a combo of 420 pixels with short texts, and an item of
// 2000 characters.
INSTANTIATE_TEST_SUITE_P(
    Popups, WidePopupTest,
    ::testing::Values(PopupCase{"TwelveItems", 12, 30, 40, PopupCase::TextPlusMargin, 48},
                      PopupCase{"ThirteenItems", 13, 30, 40, PopupCase::TextPlusMargin, 62},
                      PopupCase{"NarrowTextsKeepTheComboWidth", 3, 2, 420, PopupCase::ComboWidth, 0},
                      PopupCase{"VeryLongItemStopsShortOfTheScreen", 4, 2000, 40, PopupCase::ScreenLimit, 0}),
    [](const ::testing::TestParamInfo<PopupCase> &info) { return std::string(info.param.name); });

// A combo without items and a null pointer must both be accepted; the first has to keep the
// minimum width its view had before.
TEST_F(WindowFixture, EmptyComboPopupIsLeftAlone)
{
    makeWindow();
    QComboBox combo;
    const int before = combo.view()->minimumWidth();
    access().widenComboPopup(&combo);
    access().widenComboPopup(nullptr);
    EXPECT_EQ(combo.view()->minimumWidth(), before);
}

// Qt has no public way to list event filters, so this reads the object's private data. That block
// is created on demand, and an object without it has no filters.
int filtersOn(QObject *object, QObject *filter)
{
    QObjectPrivate *d = QObjectPrivate::get(object);
    if (!d->extraData)
        return 0;
    const auto &filters = d->extraData->eventFilters;
    return int(std::count_if(filters.begin(), filters.end(), [filter](const QPointer<QObject> &f) { return f == filter; }));
}

TEST_F(WindowFixture, WidePopupFilterIsInstalledOncePerCombo)
{
    auto *window = makeWindow();
    processEvents(); // the zero-delay second installation
    for (QComboBox *combo : {access().get(A::m_deviceCombo), access().get(A::m_audioInputCombo)}) {
        SCOPED_TRACE(combo == access().get(A::m_deviceCombo) ? "device" : "audio");
        EXPECT_EQ(filtersOn(combo->view(), window), 1);
    }
    EXPECT_TRUE(access().get(A::m_deviceCombo)->view()->property("_kDeviceListWidePopupFilter").toBool());
    EXPECT_TRUE(access().get(A::m_audioInputCombo)->view()->property("_kAudioComboWidePopupFilter").toBool());

    // A filter someone removed is not put back while the mark says it is there.
    QComboBox other;
    access().installWidePopupFilter(&other, "_kTestFilter");
    access().installWidePopupFilter(&other, "_kTestFilter");
    EXPECT_EQ(filtersOn(other.view(), window), 1);
    // Qt moves a filter that is installed again instead of listing it twice, so a count of 1
    // cannot tell whether the second call was skipped. Removing the filter behind the mark's back
    // can: the next call finds the property set and leaves the count at 0.
    other.view()->removeEventFilter(window);
    access().installWidePopupFilter(&other, "_kTestFilter");
    EXPECT_EQ(filtersOn(other.view(), window), 0);
    // A missing property name or a missing combo has to be ignored; getting past these two calls
    // is the whole check.
    access().installWidePopupFilter(&other, nullptr);
    access().installWidePopupFilter(nullptr, "_kTestFilter");
}

// ---- closing ----------------------------------------------------------------------------

// Runs `hook` for every message while it lives, before passing the message on.
class MessageHook {
public:
    explicit MessageHook(std::function<void(const QString &)> hook)
    {
        // The hook is stored before the handler goes in, because a message may arrive as soon as
        // it is installed. The state is static, so one MessageHook can be alive at a time.
        s_hook = std::move(hook);
        m_previous = qInstallMessageHandler(&MessageHook::handler);
        s_previous = m_previous;
    }
    // Puts the earlier handler back before dropping the hook. The hook's captures, locals of the
    // test, must still be alive until then.
    ~MessageHook()
    {
        qInstallMessageHandler(m_previous);
        s_hook = nullptr;
    }

private:
    // Static because Qt takes a plain function pointer without user data, which is also why the
    // hook and the previous handler are static members.
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
    {
        if (s_hook)
            s_hook(msg);
        if (s_previous)
            s_previous(type, ctx, msg);
    }
    static inline std::function<void(const QString &)> s_hook;
    static inline QtMessageHandler s_previous = nullptr;
    QtMessageHandler m_previous = nullptr;
};

TEST_F(WindowFixture, CloseSavesTheSceneIndexAndStopsOutputsBeforeTheCamera)
{
    auto *window = makeWindow();
    const MainWindowTestAccess a = access();
    UvcCameraManager &manager = a.cameraManager();
    manager.setVideoWidget(a.get(A::m_videoWidget));
    ASSERT_TRUE(manager.openCamera(reference(0)));
    auto *stream = manager.findChild<platform::sim::SimCaptureStream *>();
    ASSERT_NE(stream, nullptr);
    // The sink has to be attached at this point, or the "detached" expected later would prove
    // nothing. The same goes for the timer and the virtual camera, which are switched on next.
    ASSERT_NE(stream->currentSink(), nullptr);
    a.get(A::m_fpsTimer)->start();
    a.setVirtualCameraOn(true);
    window->show();
    processEvents();
    // Still empty before closing, so the 0 seen in the log below was saved by the close itself.
    ASSERT_TRUE(settingValue(QStringLiteral("UIConfig/LastSceneIndex")).isEmpty());

    QStringList log;
    {
        // Takes a snapshot at the moment a message is logged. After close() has returned, timer,
        // outputs and camera are stopped whatever the order was, so looking afterwards could not
        // tell a right order from a wrong one.
        MessageHook hook([&](const QString &msg) {
            if (msg.startsWith(QStringLiteral("[MainWindow] closeEvent 进入"))) {
                log << QStringLiteral("close");
            } else if (msg == QStringLiteral("Camera Pause!")) {
                log << QStringLiteral("pause index=%1 rateTimer=%2 virtualCamera=%3 streaming=%4")
                           .arg(settingValue(QStringLiteral("UIConfig/LastSceneIndex")))
                           .arg(a.get(A::m_fpsTimer)->isActive() ? "running" : "stopped")
                           .arg(a.get(A::m_virtualCameraOn) ? "on" : "off")
                           .arg(stream->isActive());
            } else if (msg.startsWith(QStringLiteral("[CAM-DIAG] closeCamera: >>> 开始"))) {
                log << QStringLiteral("closeCamera sink=%1").arg(stream->currentSink() ? "attached" : "detached");
            } else if (msg.startsWith(QStringLiteral("[MainWindow] QMainWindow::closeEvent 返回"))) {
                log << QStringLiteral("closed");
            }
        });
        EXPECT_TRUE(window->close());
    }
    // By the time the camera pauses, the scene index is stored, the timer and virtual camera are
    // off and the stream is inactive. The sink is detached before closeCamera begins, and the base
    // class finishes last. Comparing whole lists also rejects a second pause or close.
    EXPECT_EQ(log, QStringList({QStringLiteral("close"),
                                QStringLiteral("pause index=0 rateTimer=stopped virtualCamera=off streaming=0"),
                                QStringLiteral("closeCamera sink=detached"), QStringLiteral("closed")}));
    EXPECT_FALSE(manager.isConnected());
}

// ---- looks ------------------------------------------------------------------------------

TEST_F(WindowFixture, TitleBarAndContentPaintTheirColours)
{
    auto *window = makeWindow();
    window->show();
    const MainWindowTestAccess a = access();
    ASSERT_TRUE(QTest::qWaitFor([&a] { return a.get(A::m_cameraReady); }, 5000));
    // The whole window, preview panel included.
    window->setPreviewEnabled(true);
    processEvents();
    const QImage shot = window->grab().toImage();
    // The grabbed image counts device pixels: at a ratio of 1 it is 1280 x 900, at a ratio of 2 it
    // would be 2560 x 1800.
    ASSERT_EQ(shot.size(), QSize(1280, 900) * window->devicePixelRatio());

    const QString dir = test::executableDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/main_window.png")));

    // The 15-pixel band holds the shadow; inside it the title bar is 46 pixels high.
    EXPECT_EQ(shot.pixelColor(640, 15 + 23).name(), QStringLiteral("#3c3c3c"));
    // Row 25 lies 10 pixels below the top of the title bar and row 38 above at half its height.
    // Two points keep a single lucky pixel from passing.
    EXPECT_EQ(shot.pixelColor(200, 15 + 10).name(), QStringLiteral("#3c3c3c"));
    // Column 17 is 2 pixels inside the shadow band and row 361 is 300 below the title bar, so this
    // samples the content close to its left edge.
    EXPECT_EQ(shot.pixelColor(17, 15 + 46 + 300).name(), QStringLiteral("#2c2c2c"));
    // The same near the opposite corner: column 1262 and row 845, where the content ends at 1265
    // and 885.
    EXPECT_EQ(shot.pixelColor(1280 - 18, 900 - 15 - 40).name(), QStringLiteral("#2c2c2c"));
}

// ---- translations -----------------------------------------------------------------------

struct CaptionRow {
    const char *name;
    // A function and not a text, because the caption must be read after the parameter's language
    // is loaded and the window is built.
    std::function<QString(const MainWindowTestAccess &)> text;
    const char *english;
    const char *chinese;
};

class WindowLanguageTest : public WindowFixture, public ::testing::WithParamInterface<const char *> {};

TEST_P(WindowLanguageTest, CaptionsFollowTheLanguageLoadedBeforeTheWindow)
{
    const bool english = QByteArray(GetParam()) == "en";
    // Loaded before makeWindow. The captions are then read without showing the window or running
    // events, so they have to be right from construction.
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam())));
    makeWindow();
    // The rows take captions from separate classes, since each sets its own texts: the main
    // window, the effects panel, the name dialog and the sleep overlay. The dialog is created
    // inside its getter, so it is built under the language being tested and is gone once its text
    // has been copied.
    const std::vector<CaptionRow> rows = {
        {"record button", [](const MainWindowTestAccess &x) { return x.get(A::m_recordButton)->text(); }, "Record", "录制"},
        {"picture tab", [](const MainWindowTestAccess &x) { return x.get(A::m_tabWidget)->tabText(0); }, "Picture", "效果"},
        {"settings tab", [](const MainWindowTestAccess &x) { return x.get(A::m_tabWidget)->tabText(2); }, "Settings", "设置"},
        {"effects panel tab",
         [](const MainWindowTestAccess &x) { return x.get(A::m_beautifyWidget)->tabWidget()->tabText(0); }, "Filters", "滤镜"},
        {"name dialog OK", [](const MainWindowTestAccess &) { return InputSceneNameDialog().okButton()->text(); }, "OK",
         "确定"},
        {"sleep overlay", [](const MainWindowTestAccess &x) { return x.get(A::m_sleepOverlay)->text; }, "Device asleep",
         "设备已休眠"},
    };
    for (const CaptionRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text(access()), QString::fromUtf8(english ? row.english : row.chinese));
    }
}

// Both languages run in one process, and the parameter becomes the end of the test name, such as
// ".../en". Each run loads its language itself and so does not depend on the order.
INSTANTIATE_TEST_SUITE_P(Languages, WindowLanguageTest, ::testing::Values("en", "zh"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
