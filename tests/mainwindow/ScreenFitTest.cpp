// The window on the screen it is given: the harness runs this file once per screen size (a small
// laptop's 1280 x 720, a laptop's 1366 x 768, 1920 x 1080 at 125 % = 1536 x 864, and 1600 x 900,
// as low as the window is), each on a screen of that size alone.

#include "WindowFixture.h"

#include "app/ApplicationFont.h"
#include "app/TranslationManager.h"
#include "support/ModalHelper.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomJoystick.h"
#include "widgets/CustomSlider.h"
#include "widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

// Tab after Tab from wherever the keyboard is, as a user reaches a control; false if it never comes.
bool tabTo(MainWindow *window, QWidget *control)
{
    for (int i = 0; i < 300 && !control->hasFocus(); ++i)
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    settle();
    return control->hasFocus();
}

class ScreenFit : public WindowFixture {
protected:
    // `quick`: the camera's control channel, let go while the stream starts, is back soon.
    MainWindow *startWindow(bool quick = false)
    {
        MainWindow *window = quick ? makeQuickWindow() : makeWindow();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(QTest::qWaitFor([this] { return access().get(A::m_cameraReady); }, 20000));
        EXPECT_TRUE(settleAfterOpen()) << "the writes made at opening never finished";
        settle();
        return window;
    }

    // The window active, showing the control panel's page `tab`; the page, null if it is none.
    QScrollArea *activePage(MainWindow *window, int tab)
    {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        QTabWidget *tabs = access().get(A::m_tabWidget);
        tabs->setCurrentIndex(tab);
        return qobject_cast<QScrollArea *>(tabs->widget(tab));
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

// The mouse as the window system hands it over: to the top-level window under it, at a point of
// the screen, with the buttons held.
void mouseAt(QWidget *topLevel, QEvent::Type type, const QPoint &global, Qt::MouseButtons held, Qt::MouseButton button)
{
    QWindowSystemInterface::handleMouseEvent(topLevel->windowHandle(), global - topLevel->frameGeometry().topLeft(), global,
                                             held, button, type);
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
}

void clickAt(QWidget *control)
{
    QWidget *top = control->window();
    const QPoint global = control->mapToGlobal(control->rect().center());
    mouseAt(top, QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
    mouseAt(top, QEvent::MouseButtonRelease, global, Qt::NoButton, Qt::LeftButton);
}

// Dragged by its title bar until its bottom lies 45 px below the screen, closed with its own
// button and opened again with the effects button, the panel comes back where it was, moved up
// just as far as it takes to lie whole on the screen.
TEST_F(ScreenFit, ADraggedEffectsPanelReopensWholeOnTheScreen)
{
    startWindow();
    access().showEffectsPanel();
    BeautifyWidget *panel = access().get(A::m_beautifyWidget);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    settle();
    const QRect area = screenArea();
    const QRect opened = panel->frameGeometry();
    ASSERT_TRUE(area.contains(opened)) << "panel " << describe(opened) << " on " << describe(area);

    const QPoint grip(panel->width() / 2, 25); // the title bar, between the edge and the close button
    QWidget *titleBar = panel->childAt(grip);
    ASSERT_NE(titleBar, nullptr);
    auto *closeButton = titleBar->findChild<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(closeButton, nullptr);
    const QPoint dropped(opened.x() - 30, area.bottom() + 1 + 45 - opened.height());
    const QPoint from = opened.topLeft() + grip;
    const QPoint to = dropped + grip;
    mouseAt(panel, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 8; ++step)
        mouseAt(panel, QEvent::MouseMove, from + (to - from) * step / 8, Qt::LeftButton, Qt::NoButton);
    mouseAt(panel, QEvent::MouseButtonRelease, to, Qt::NoButton, Qt::LeftButton);
    settle();
    ASSERT_EQ(panel->frameGeometry().topLeft(), dropped) << "the drag did not move the panel";
    ASSERT_EQ(panel->frameGeometry().bottom(), area.bottom() + 45);

    clickAt(closeButton);
    ASSERT_TRUE(QTest::qWaitFor([panel] { return !panel->isVisible(); }, 5000)) << "the close button left the panel open";
    clickAt(access().get(A::m_beautifyButton));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    settle();
    const QRect reopened = panel->frameGeometry();
    EXPECT_TRUE(area.contains(reopened)) << "panel " << describe(reopened) << " on " << describe(area);
    // Moved by the least: straight up, by the 45 px that lay below the screen.
    EXPECT_EQ(reopened.topLeft(), dropped - QPoint(0, 45)) << "panel " << describe(reopened);
    EXPECT_EQ(reopened.size(), opened.size());

    // Kept for a look: the screen as the user sees it.
    const QString shots = test::executableDir() + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    QGuiApplication::primaryScreen()->grabWindow(0).save(shots + QStringLiteral("/effects_panel_reopened.png"));
}

// Cases whose parameter names the interface language: texts of another length lie elsewhere.
template <typename Case>
class InLanguage : public ScreenFit, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        ScreenFit::SetUp();
        ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(this->GetParam().language)));
        QApplication::setFont(applicationFont());
    }
    void TearDown() override
    {
        ScreenFit::TearDown();
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
    }
};

// The boxes "重置相机" shows above itself lie whole on the screen, however near its edge the window
// stands: above the button, moved sideways no further than the screen asks.
enum class Place { AsShown, AtRightEdge, AtLeftEdge };

struct ResetBoxCase {
    const char *name;
    bool preview;
    Place place;
    const char *language;
};

void PrintTo(const ResetBoxCase &c, std::ostream *os)
{
    *os << c.name;
}

using ResetBoxPlace = InLanguage<ResetBoxCase>;

TEST_P(ResetBoxPlace, TheDoneBoxLiesWholeOnTheScreenAboveTheButton)
{
    const ResetBoxCase &c = GetParam();
    MainWindow *window = startWindow(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return controlsReachable(); }, 10000)) << "the reset would find the camera busy";
    if (c.preview)
        setPreview(true);
    const QRect area = screenArea();
    const QRect frame = window->frameGeometry();
    if (c.place == Place::AtRightEdge)
        window->move(area.right() + 1 - frame.width(), frame.y());
    else if (c.place == Place::AtLeftEdge)
        window->move(area.left(), frame.y());
    settle();
    const QRect button = globalRect(access().get(A::m_resetCameraButton));

    QString text;
    QRect box, ok;
    test::whenModal([&](QWidget *modal) {
        auto *shown = qobject_cast<QMessageBox *>(modal);
        if (!shown)
            return false;
        // The box settles its size once it is up; read its place after that.
        QCoreApplication::sendPostedEvents();
        text = shown->text();
        box = shown->frameGeometry();
        ok = globalRect(shown->button(QMessageBox::Ok));
        shown->button(QMessageBox::Ok)->click();
        return true;
    });
    access().onResetButtonClicked();
    ASSERT_EQ(text, c.language == std::string("en") ? QStringLiteral("Reset done!") : QStringLiteral("重置完成！"));
    EXPECT_TRUE(area.contains(box)) << "box " << describe(box) << " on " << describe(area);
    EXPECT_TRUE(area.contains(ok)) << "its OK button at " << describe(ok);
    EXPECT_EQ(box.bottom() + 1 + 8, button.top()) << "box " << describe(box) << ", button " << describe(button);
    const int centred = button.center().x() - box.width() / 2;
    EXPECT_EQ(box.x(), std::clamp(centred, area.left(), area.right() + 1 - box.width()))
        << "moved sideways further than the screen asks";
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetBoxPlace,
                         ::testing::Values(ResetBoxCase{"Narrow", false, Place::AsShown, "zh"},
                                           ResetBoxCase{"NarrowAtTheRightEdge", false, Place::AtRightEdge, "zh"},
                                           ResetBoxCase{"NarrowAtTheLeftEdge", false, Place::AtLeftEdge, "zh"},
                                           ResetBoxCase{"Preview", true, Place::AsShown, "zh"},
                                           ResetBoxCase{"PreviewAtTheRightEdge", true, Place::AtRightEdge, "zh"},
                                           ResetBoxCase{"PreviewInEnglish", true, Place::AsShown, "en"},
                                           ResetBoxCase{"NarrowAtTheRightEdgeInEnglish", false, Place::AtRightEdge,
                                                        "en"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A list that has the keyboard takes the wheel; it shows that it has it by a frame, after a click
// or Tab, and a click elsewhere takes both away. Read from the list's pixels: its edge is the dark
// grey of every list without the keyboard, and light with it.
struct FocusCase {
    const char *name;
    int tab;
    QComboBox *(*list)(const MainWindowTestAccess &);
    const char *language;
};

void PrintTo(const FocusCase &c, std::ostream *os)
{
    *os << c.name << "_" << c.language;
}

class ListFocusFrame : public InLanguage<FocusCase> {
protected:
    // The darkest of the middle of the list's top, bottom and left edges.
    static int edgeLightness(QComboBox *list)
    {
        const QImage image = list->grab().toImage();
        const int w = image.width();
        const int h = image.height();
        int darkest = 255;
        for (const QPoint &p : {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2)})
            darkest = std::min(darkest, image.pixelColor(p).lightness());
        return darkest;
    }

    static void click(MainWindow *window, QWidget *widget, const QPoint &at)
    {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(window, at));
        settle();
    }

};

TEST_P(ListFocusFrame, ShowsAFrameWhileItHasTheKeyboard)
{
    const FocusCase &c = GetParam();
    if (c.tab == 0)
        configureExtensionUnit(); // the camera's own unit offers the shutter list
    MainWindow *window = startWindow();
    QScrollArea *page = activePage(window, c.tab);
    ASSERT_NE(page, nullptr);
    if (c.tab == 0) // by hand, the exposure offers its shutter list
        access().get(A::m_exposureAutoSwitch)->setChecked(false);
    QComboBox *list = c.list(access());
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible() && list->isEnabled(); }, 10000));
    page->ensureWidgetVisible(list, 0, 0);
    settle();
    ASSERT_FALSE(list->hasFocus());
    const int without = edgeLightness(list);
    EXPECT_LT(without, 100) << "the list's edge without the keyboard";

    // A click opens the list; closed again, it keeps the keyboard.
    click(window, list, list->rect().center());
    list->hidePopup();
    settle();
    ASSERT_TRUE(list->hasFocus());
    EXPECT_GT(edgeLightness(list), 200) << "no frame after a click";

    QWidget *titleBar = window->findChild<QWidget *>(QStringLiteral("titleBar"));
    ASSERT_NE(titleBar, nullptr);
    const struct {
        const char *name;
        QWidget *widget;
        QPoint at;
    } elsewhere[] = {
        // The page's left margin, where no control lies, and the title bar between its ends.
        {"the page's margin", page->viewport(), QPoint(1, page->viewport()->height() / 2)},
        {"the title bar", titleBar, QPoint(titleBar->width() / 2, titleBar->height() / 2)},
    };
    for (const auto &target : elsewhere) {
        click(window, target.widget, target.at);
        EXPECT_FALSE(list->hasFocus()) << "a click on " << target.name << " left it the keyboard";
        EXPECT_EQ(edgeLightness(list), without) << "a click on " << target.name << " left the frame";
        ASSERT_TRUE(tabTo(window, list)) << "Tab never reached the list";
        EXPECT_GT(edgeLightness(list), 200) << "no frame after Tab";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListFocusFrame,
    ::testing::Values(
        FocusCase{"RecordFormat", 2, [](const A &a) { return a.get(A::m_recordFormatCombo); }, "zh"},
        FocusCase{"Language", 2, [](const A &a) { return a.get(A::m_languageCombo); }, "en"},
        FocusCase{"Shutter", 0, [](const A &a) { return a.get(A::m_kmCard)->comboBox(); }, "zh"},
        FocusCase{"Shutter", 0, [](const A &a) { return a.get(A::m_kmCard)->comboBox(); }, "en"}),
    [](const auto &info) { return std::string(info.param.name) + "_" + info.param.language; });

// The arrow keys move a slider that has the keyboard; its knob shows that it has it by a light rim,
// after Tab or a click on the knob, and a click elsewhere takes both away. Read from the slider's
// pixels: with the rim many more of them are near white than the knob's text and the track make.
struct SliderFocusCase {
    const char *name;
    int tab;
    CustomAdjustCameraCard *MainWindow::*card;
    bool byTab; // else a click on the knob
    const char *language;
};

void PrintTo(const SliderFocusCase &c, std::ostream *os)
{
    *os << c.name << "_" << c.language;
}

class SliderFocusMark : public InLanguage<SliderFocusCase> {
protected:
    static int lightPixels(QWidget *slider)
    {
        const QImage image = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                count += std::min({qRed(p), qGreen(p), qBlue(p)}) > 200;
            }
        }
        return count;
    }
};

TEST_P(SliderFocusMark, TheKnobShowsTheKeyboard)
{
    const SliderFocusCase &c = GetParam();
    MainWindow *window = startWindow();
    QScrollArea *page = activePage(window, c.tab);
    ASSERT_NE(page, nullptr);
    CustomAdjustCameraCard *card = access().get(c.card);
    QSlider *slider = card->slider();
    ASSERT_TRUE(QTest::qWaitFor([slider] { return slider->isVisible() && slider->isEnabled(); }, 10000));
    page->ensureWidgetVisible(slider, 0, 0);
    settle();
    ASSERT_FALSE(slider->hasFocus());
    const int value = slider->value();
    const QImage without = slider->grab().toImage();
    const int plain = lightPixels(slider);

    if (c.byTab) {
        tabTo(window, slider);
    } else {
        // A click on the knob takes the keyboard and moves nothing. The knob is what is red above
        // and below the track's rows, where the track's filled part is red too.
        QRect knob;
        for (int y = 0; y < without.height(); ++y) {
            if (std::abs(y - without.height() / 2) < 4)
                continue;
            for (int x = 0; x < without.width(); ++x) {
                const QColor p = without.pixelColor(x, y);
                if (p.red() > 200 && p.green() < 60 && p.blue() < 60)
                    knob |= QRect(x, y, 1, 1);
            }
        }
        ASSERT_FALSE(knob.isEmpty()) << "no knob";
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          slider->mapTo(window, knob.center()));
        settle();
    }
    ASSERT_TRUE(slider->hasFocus()) << (c.byTab ? "Tab never reached the slider" : "the click gave it no keyboard");
    ASSERT_EQ(slider->value(), value);
    EXPECT_GT(lightPixels(slider) - plain, 80) << "no mark: " << plain << " light pixels without the keyboard";

    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      page->viewport()->mapTo(window, QPoint(1, page->viewport()->height() / 2)));
    settle();
    EXPECT_FALSE(slider->hasFocus()) << "a click on the page's margin left it the keyboard";
    EXPECT_EQ(slider->grab().toImage(), without) << "the mark stayed";
}

INSTANTIATE_TEST_SUITE_P(
    Sliders, SliderFocusMark,
    ::testing::Values(SliderFocusCase{"VolumeByTab", 2, A::m_micVolumeCard, true, "zh"},
                      SliderFocusCase{"VolumeByTab", 2, A::m_micVolumeCard, true, "en"},
                      SliderFocusCase{"BrightnessByClick", 0, A::m_brightnessCard, false, "zh"},
                      SliderFocusCase{"BrightnessByClick", 0, A::m_brightnessCard, false, "en"}),
    [](const auto &info) { return std::string(info.param.name) + "_" + info.param.language; });

// Every control of every page of the control panel can be brought into view whole and clicked,
// however little room the screen leaves the pages.
std::string describeControl(const QWidget *control)
{
    std::ostringstream out;
    out << control->metaObject()->className();
    if (!control->objectName().isEmpty())
        out << " " << control->objectName().toStdString();
    if (const auto *button = qobject_cast<const QAbstractButton *>(control)) {
        if (!button->text().isEmpty())
            out << " \"" << button->text().toStdString() << "\"";
        else if (!button->toolTip().isEmpty())
            out << " (" << button->toolTip().toStdString() << ")";
    }
    if (const QWidget *parent = control->parentWidget()) {
        if (const auto *label = qobject_cast<const QLabel *>(parent); label && !label->text().isEmpty())
            out << " in \"" << label->text().toStdString() << "\"";
    }
    return out.str();
}

bool isControl(QWidget *widget)
{
    return qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget)
           || qobject_cast<QAbstractSlider *>(widget) || qobject_cast<QLineEdit *>(widget)
           || qobject_cast<ToggleSwitch *>(widget) || qobject_cast<CustomJoystick *>(widget);
}

QList<QWidget *> controlsOf(QWidget *page)
{
    QList<QWidget *> controls;
    for (QWidget *child : page->findChildren<QWidget *>()) {
        if (child->isVisibleTo(page) && isControl(child))
            controls << child;
    }
    return controls;
}

// The first widget between `control` and `view` (the view included) that cuts part of it off, or
// null when it is whole in the view.
QWidget *cutterOf(QWidget *control, QWidget *view, QRect *where = nullptr)
{
    QRect r = control->rect();
    for (QWidget *w = control; w != view; w = w->parentWidget()) {
        r.translate(w->pos());
        QWidget *around = w->parentWidget();
        if (!around->rect().contains(r)) {
            if (where)
                *where = r;
            return around;
        }
    }
    return nullptr;
}

struct PageCase {
    const char *name;
    int tab;
    const char *language;
    bool filled = false; // the window fills the screen, from its title button
};

std::string caseName(const PageCase &c)
{
    return std::string(c.name) + "_" + c.language + (c.filled ? "_Filled" : "");
}

void PrintTo(const PageCase &c, std::ostream *os)
{
    *os << caseName(c);
}

class PageReach : public InLanguage<PageCase> {
protected:
    // The page of the case, current, and its scroll area.
    QScrollArea *openPage()
    {
        if (GetParam().filled) {
            access().get(A::m_maximizeButton)->click();
            settle();
            EXPECT_TRUE(access().get(A::m_maximized));
        }
        QTabWidget *tabs = access().get(A::m_tabWidget);
        const int tab = GetParam().tab;
        EXPECT_TRUE(tabs->isTabVisible(tab)) << "the simulated camera offers every page";
        tabs->setCurrentIndex(tab);
        settle();
        return qobject_cast<QScrollArea *>(tabs->widget(tab));
    }

    // Scrolls `control` into view and tells what keeps a user from it there.
    std::vector<std::string> faultsOf(MainWindow *window, QScrollArea *area, QWidget *control)
    {
        std::vector<std::string> faults;
        const std::string name = describeControl(control);
        area->ensureWidgetVisible(control, 0, 0);
        QCoreApplication::processEvents();
        // What a layout may give it at least; a style sheet's fixed size wins over the hint.
        const QSize least = control->minimumSizeHint().expandedTo(control->minimumSize()).boundedTo(control->maximumSize());
        if (control->width() < least.width() || control->height() < least.height()) {
            std::ostringstream out;
            out << name << " squeezed to " << control->width() << "x" << control->height() << ", needs "
                << least.width() << "x" << least.height();
            faults.push_back(out.str());
        }
        // The joystick claims no size of its own; its disc and arrows reach 72 pixels from its centre.
        if (qobject_cast<CustomJoystick *>(control) && std::min(control->width(), control->height()) < 2 * 72) {
            std::ostringstream out;
            out << name << " too small for its disc at " << control->width() << "x" << control->height();
            faults.push_back(out.str());
        }
        QRect r;
        if (QWidget *cutter = cutterOf(control, area->viewport(), &r)) {
            std::ostringstream out;
            out << name << " at " << describe(r) << " cut by " << cutter->metaObject()->className() << " "
                << describe(cutter->rect());
            faults.push_back(out.str());
        }
        const QRect global = globalRect(control);
        if (!screenArea().contains(global))
            faults.push_back(name + " off the screen at " + describe(global));
        QWidget *hit = window->childAt(window->mapFromGlobal(global.center()));
        if (hit != control && !control->isAncestorOf(hit))
            faults.push_back(name + " covered by " + (hit ? hit->metaObject()->className() : std::string("nothing")));
        return faults;
    }
};

TEST_P(PageReach, EveryControlScrollsIntoViewWholeAndTakesAClick)
{
    MainWindow *window = startWindow();
    QScrollArea *area = openPage();
    ASSERT_NE(area, nullptr);
    const QList<QWidget *> controls = controlsOf(area->widget());
    ASSERT_FALSE(controls.isEmpty());
    std::vector<std::string> faults;
    for (QWidget *control : controls) {
        const std::vector<std::string> found = faultsOf(window, area, control);
        faults.insert(faults.end(), found.begin(), found.end());
    }
    std::ostringstream all;
    for (const std::string &fault : faults)
        all << "\n  " << fault;
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << controls.size() << " controls out of reach on "
                                << describe(screenArea()) << ":" << all.str();
}

// The wheel alone carries a user through the page: resting on the page's margin, notch after
// notch, it brings every control whole into view at one stop or another.
TEST_P(PageReach, EveryControlComesWholeIntoViewUnderTheWheel)
{
    MainWindow *window = startWindow();
    QScrollArea *area = openPage();
    ASSERT_NE(area, nullptr);
    QWidget *viewport = area->viewport();
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(0);
    QList<QWidget *> unseen = controlsOf(area->widget());
    ASSERT_FALSE(unseen.isEmpty());
    const auto dropSeen = [&] {
        unseen.removeIf([&](QWidget *control) { return !cutterOf(control, viewport); });
    };
    dropSeen();
    // The page's left margin, half-way down its view: no control there takes the wheel for itself.
    const QPoint rest = viewport->mapTo(window, QPoint(1, viewport->height() / 2));
    for (int notch = 0; notch < 100 && !unseen.isEmpty(); ++notch) {
        const int before = bar->value();
        QWindowSystemInterface::handleWheelEvent(window->windowHandle(), rest, window->mapToGlobal(rest), QPoint(),
                                                 QPoint(0, -120));
        QWindowSystemInterface::flushWindowSystemEvents();
        QCoreApplication::processEvents();
        dropSeen();
        if (bar->value() == before)
            break;
    }
    std::ostringstream names;
    for (QWidget *control : unseen)
        names << "\n  " << describeControl(control) << " " << describe(QRect(control->mapTo(viewport, QPoint(0, 0)), control->size()));
    EXPECT_TRUE(unseen.isEmpty()) << "never whole in the view " << describe(viewport->rect())
                                  << " (scrolled to " << bar->value() << " of " << bar->maximum() << "):" << names.str();
}

INSTANTIATE_TEST_SUITE_P(Pages, PageReach,
                         ::testing::Values(PageCase{"Picture", 0, "zh"}, PageCase{"Ptz", 1, "zh"},
                                           PageCase{"Settings", 2, "zh"}, PageCase{"Picture", 0, "en"},
                                           PageCase{"Ptz", 1, "en"}, PageCase{"Settings", 2, "en"},
                                           PageCase{"Picture", 0, "zh", true}, PageCase{"Ptz", 1, "zh", true},
                                           PageCase{"Settings", 2, "zh", true}),
                         [](const auto &info) { return caseName(info.param); });

#ifdef MAROVEL_WHEEL_SWEEP
// The wheel on its way down a page passes over drop-down lists and sliders; none of them may take
// it and change a setting unless the user has clicked it first. The device list and the capture
// format list above and beside the pages, where nothing scrolls, take no wheel either.
class WheelOverPages : public PageReach {
protected:
    // Everything a wheel could change behind the user's back, as it was before the first notch.
    struct Watch {
        QStringList changes;
        std::vector<QMetaObject::Connection> connections;
        ~Watch()
        {
            for (const QMetaObject::Connection &c : connections)
                QObject::disconnect(c);
        }
    };

    std::unique_ptr<Watch> watchValues(MainWindow *window)
    {
        auto watch = std::make_unique<Watch>();
        QStringList *changes = &watch->changes;
        for (QWidget *w : window->findChildren<QWidget *>()) {
            const std::string name = describeControl(w);
            if (auto *combo = qobject_cast<QComboBox *>(w)) {
                watch->connections.push_back(QObject::connect(combo, &QComboBox::currentIndexChanged, combo,
                                                              [changes, combo, name] {
                                                                  *changes << QString::fromStdString(name) + " -> "
                                                                                  + combo->currentText();
                                                              }));
            } else if (auto *slider = qobject_cast<QAbstractSlider *>(w); slider && !qobject_cast<QScrollBar *>(w)) {
                watch->connections.push_back(QObject::connect(slider, &QAbstractSlider::valueChanged, slider,
                                                              [changes, name](int v) {
                                                                  *changes << QString::fromStdString(name) + " -> "
                                                                                  + QString::number(v);
                                                              }));
            } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(w)) {
                watch->connections.push_back(QObject::connect(spin->findChild<QLineEdit *>(), &QLineEdit::textChanged,
                                                              spin, [changes, name](const QString &text) {
                                                                  *changes << QString::fromStdString(name) + " -> " + text;
                                                              }));
            } else if (auto *toggle = qobject_cast<ToggleSwitch *>(w)) {
                watch->connections.push_back(QObject::connect(toggle, &ToggleSwitch::toggled, toggle,
                                                              [changes, name](bool on) {
                                                                  *changes << QString::fromStdString(name) + " -> "
                                                                                  + (on ? "on" : "off");
                                                              }));
            }
        }
        return watch;
    }

    QMap<QString, QString> settings() const
    {
        QSettings file(m_ini, QSettings::IniFormat);
        QMap<QString, QString> values;
        for (const QString &key : file.allKeys())
            values.insert(key, file.value(key).toString());
        return values;
    }

    static void notch(MainWindow *window, const QPoint &at, int direction)
    {
        QWindowSystemInterface::handleWheelEvent(window->windowHandle(), at, window->mapToGlobal(at), QPoint(),
                                                 QPoint(0, 120 * direction));
        QWindowSystemInterface::flushWindowSystemEvents();
        QCoreApplication::processEvents();
    }

    // A box a change would raise (the language's restart question) is turned down, and counted.
    void turnDownBoxes()
    {
        auto boxes = m_boxes;
        auto done = m_sweepDone;
        test::poll(
            [boxes, done] {
                if (QWidget *modal = QApplication::activeModalWidget()) {
                    ++*boxes;
                    if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->button(QMessageBox::Cancel))
                        box->button(QMessageBox::Cancel)->click();
                    else if (auto *dialog = qobject_cast<QDialog *>(modal))
                        dialog->reject();
                    else
                        modal->close();
                }
                return *done;
            },
            170000);
    }

    void TearDown() override
    {
        *m_sweepDone = true;
        QCoreApplication::processEvents();
        PageReach::TearDown();
    }

    // What the pointer rests on at `at`: the control that could take the wheel there, else the widget.
    static QWidget *restingOn(MainWindow *window, const QPoint &at)
    {
        QWidget *under = window->childAt(at);
        for (QWidget *w = under; w; w = w->parentWidget()) {
            if (takesAValue(w))
                return w;
        }
        return under;
    }

    static bool takesAValue(const QWidget *w)
    {
        return !qobject_cast<const QScrollBar *>(w)
               && (qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSlider *>(w)
                   || qobject_cast<const QAbstractSpinBox *>(w));
    }

    static QString place(MainWindow *window, const QPoint &at)
    {
        QWidget *under = restingOn(window, at);
        return QStringLiteral("at %1,%2 over %3")
            .arg(at.x())
            .arg(at.y())
            .arg(under ? QString::fromStdString(describeControl(under)) : QStringLiteral("nothing"));
    }

    // A notch down and one up over every point of `area` (window coordinates) on a 10-pixel grid; `moved` tells whether the page went the way of the notch. A change is a
    // fault; so is a page that stood still.
    void sweep(MainWindow *window, const QRect &area, const QMap<QString, QString> &before, QStringList *faults,
               const std::function<QString(int direction)> &moved = {})
    {
        for (int y = area.top() + 2; y <= area.bottom(); y += 10) {
            for (int x = area.left() + 2; x <= area.right(); x += 10) {
                const QPoint at(x, y);
                const int settled = m_watch->changes.size();
                for (int direction : {-1, 1}) {
                    if (moved)
                        moved(0);
                    if (QWidget *under = restingOn(window, at); under && takesAValue(under))
                        m_passedOver.insert(under);
                    notch(window, at, direction);
                    const QString fault = moved ? moved(direction) : QString();
                    if (!fault.isEmpty())
                        *faults << place(window, at) + QStringLiteral(": ") + fault;
                }
                if (m_watch->changes.size() != settled || settings() != before) {
                    *faults << place(window, at) + QStringLiteral(": ") + m_watch->changes.mid(settled).join(", ");
                    return; // the window is no longer as it was; the rest would only repeat this
                }
            }
        }
    }

    // The lists and sliders of `root` that no notch came over.
    QStringList missed(QWidget *root) const
    {
        QStringList names;
        for (QWidget *w : root->findChildren<QWidget *>()) {
            if (takesAValue(w) && w->isVisibleTo(root) && !m_passedOver.contains(w))
                names << QString::fromStdString(describeControl(w));
        }
        return names;
    }

    QSet<QWidget *> m_passedOver;
    std::unique_ptr<Watch> m_watch;
    std::shared_ptr<int> m_boxes = std::make_shared<int>(0);
    std::shared_ptr<bool> m_sweepDone = std::make_shared<bool>(false);
};

std::string listed(const QStringList &faults)
{
    std::ostringstream out;
    for (const QString &fault : faults.mid(0, 20))
        out << "\n  " << fault.toStdString();
    return out.str();
}

TEST_P(WheelOverPages, TheWheelScrollsThePageAndChangesNothingUntilAControlIsClicked)
{
    const bool topBlock = GetParam().tab < 0;
    if (topBlock)
        addOtherCamera(); // a device list with a camera to change to
    else
        configureExtensionUnit(); // the camera's own unit offers the shutter and colour temperature lists
    MainWindow *window = startWindow();
    QTabWidget *tabs = access().get(A::m_tabWidget);
    QScrollArea *page = nullptr;
    if (topBlock)
        setPreview(true); // the capture format list shows with the preview
    else
        page = openPage();
    if (GetParam().tab == 0) {
        // By hand, exposure and white balance offer their lists: the shutter and the colour
        // temperature.
        access().get(A::m_exposureAutoSwitch)->setChecked(false);
        access().get(A::m_whiteBalanceAutoSwitch)->setChecked(false);
        for (CustomAdjustCameraCard *card : {access().get(A::m_kmCard), access().get(A::m_awbCard)}) {
            ASSERT_TRUE(QTest::qWaitFor([card] { return card->comboBox()->isEnabled(); }, 10000))
                << card->captionLabel()->text().toStdString();
        }
        ASSERT_TRUE(settleAfterOpen());
    }
    const platform::CameraReference camera = access().get(A::m_currentDevice);
    const QString language = TranslationManager::instance().language();
    m_watch = watchValues(window);
    const QMap<QString, QString> before = settings();
    turnDownBoxes();

    QStringList faults;
    // Thousands of notches each repaint the scrolled page under the window's shadow; what takes
    // the wheel does not depend on the painting, which is left out until the sweep is done.
    window->setUpdatesEnabled(false);
    if (topBlock) {
        QComboBox *devices = access().get(A::m_deviceCombo);
        QComboBox *formats = access().get(A::m_formatCombo);
        ASSERT_GE(devices->count(), 2);
        ASSERT_GE(formats->count(), 2);
        QWidget *top = devices->parentWidget()->parentWidget();
        for (QWidget *block : {top, formats->parentWidget()})
            sweep(window, QRect(block->mapTo(window, QPoint(0, 0)), block->size()), before, &faults);
    } else {
        ASSERT_NE(page, nullptr);
        QScrollBar *bar = page->verticalScrollBar();
        QWidget *viewport = page->viewport();
        const QRect view(viewport->mapTo(window, QPoint(0, 0)), viewport->size());
        // Stops a view's height apart, so that every point of the page passes under the grid.
        QList<int> stops;
        for (int stop = 0; stop < bar->maximum(); stop += viewport->height())
            stops << stop;
        stops << bar->maximum();
        for (int stop : stops) {
            int last = stop;
            const auto moved = [bar, stop, &last](int direction) {
                if (direction == 0) {
                    bar->setValue(stop);
                    last = bar->value();
                    return QString();
                }
                const int now = bar->value();
                const bool went = direction < 0 ? now > last : now < last;
                const bool couldGo = direction < 0 ? last < bar->maximum() : last > bar->minimum();
                const QString fault = went == couldGo
                                          ? QString()
                                          : QStringLiteral("the page stood at %1 after a notch %2").arg(now).arg(
                                                direction < 0 ? "down" : "up");
                last = now;
                return fault;
            };
            sweep(window, view, before, &faults, moved);
            if (!m_watch->changes.isEmpty())
                break;
        }
    }
    window->setUpdatesEnabled(true);
    if (m_watch->changes.isEmpty()) {
        QStringList unvisited;
        if (page)
            unvisited = missed(page->widget());
        else
            unvisited = missed(access().get(A::m_deviceCombo)->parentWidget()->parentWidget())
                        + missed(access().get(A::m_formatCombo)->parentWidget());
        EXPECT_EQ(unvisited, QStringList()) << "the grid passed over these without a notch";
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " faults, the first:" << listed(faults);
    EXPECT_EQ(m_watch->changes, QStringList());
    EXPECT_EQ(*m_boxes, 0) << "a box opened";
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(TranslationManager::instance().language(), language);
    EXPECT_TRUE(access().get(A::m_currentDevice) == camera) << "the camera changed";
    EXPECT_EQ(tabs->currentIndex(), topBlock ? 0 : GetParam().tab);

    // Once clicked, a list takes the wheel as any list does, and the page stays where it is.
    QComboBox *clicked = nullptr;
    if (topBlock) {
        clicked = access().get(A::m_formatCombo);
    } else if (GetParam().tab == 2) {
        clicked = access().get(A::m_recordFormatCombo);
    } else {
        for (QComboBox *combo : page->widget()->findChildren<QComboBox *>()) {
            if (combo->isVisibleTo(page) && combo->isEnabled() && combo->count() > 1)
                clicked = combo;
        }
    }
    if (!clicked)
        return; // no list on this page takes a choice now
    if (page)
        page->ensureWidgetVisible(clicked);
    clicked->setFocus(Qt::MouseFocusReason);
    const int index = clicked->currentIndex();
    const int scrolled = page ? page->verticalScrollBar()->value() : 0;
    notch(window, clicked->mapTo(window, clicked->rect().center()), index + 1 < clicked->count() ? -1 : 1);
    EXPECT_NE(clicked->currentIndex(), index) << describeControl(clicked);
    if (page) {
        EXPECT_EQ(page->verticalScrollBar()->value(), scrolled);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, WheelOverPages,
                         ::testing::Values(PageCase{"Picture", 0, "zh"}, PageCase{"Ptz", 1, "zh"},
                                           PageCase{"Settings", 2, "zh"}, PageCase{"TopBlock", -1, "zh"},
                                           PageCase{"Picture", 0, "en"}, PageCase{"Ptz", 1, "en"},
                                           PageCase{"Settings", 2, "en"}, PageCase{"TopBlock", -1, "en"}),
                         [](const auto &info) { return caseName(info.param); });
#endif

} // namespace
