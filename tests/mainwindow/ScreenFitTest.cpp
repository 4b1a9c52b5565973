// The window on the screen it is given: the harness runs this file once per screen size (a small
// laptop's 1280 x 720, a laptop's 1366 x 768, 1920 x 1080 at 125 % = 1536 x 864, and 1600 x 900,
// as low as the window is), each on a screen of that size alone.

#include "WindowFixture.h"

#include "app/ApplicationFont.h"
#include "app/TranslationManager.h"
#include "support/ModalHelper.h"
#include "support/QtPrinters.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/CustomJoystick.h"
#include "widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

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

} // namespace
