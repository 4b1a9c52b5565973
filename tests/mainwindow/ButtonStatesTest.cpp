// The buttons of the preview toolbar, the menu row, the pages and the effects panel in each of
// their looks (idle, on, hovered, pressed, disabled), in both languages: every text the window
// paints is the whole text, inside its widget. The style rules of the "on" and the pointer states swap fonts,
// borders and sizes, and a style that finds too little room shortens a caption in the middle
// ("Ef…ts"), which measuring the idle widget does not show; so the check reads what is painted.
#include "WindowFixture.h"

#include "app/ApplicationFont.h"
#include "app/TranslationManager.h"
#include "support/DrawnText.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using windowtest::WindowFixture;
using A = MainWindowTestAccess;

namespace {

enum class Look { Idle, On, Hovered, Pressed, Disabled };

struct LookCase {
    const char *language;
    Look look;
};

const char *lookName(Look look)
{
    switch (look) {
    case Look::Idle:
        return "idle";
    case Look::On:
        return "on";
    case Look::Hovered:
        return "hovered";
    case Look::Pressed:
        return "pressed";
    case Look::Disabled:
        return "disabled";
    }
    return "?";
}

void PrintTo(const LookCase &c, std::ostream *out)
{
    *out << c.language << ' ' << lookName(c.look);
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QString textOf(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    return QString();
}

// The visible widgets of `root` that show a plain text of their own.
QList<QWidget *> captioned(QWidget *root)
{
    QList<QWidget *> out;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->isVisible() || textOf(widget).isEmpty())
            continue;
        const auto *label = qobject_cast<const QLabel *>(widget);
        if (label && (label->wordWrap() || label->textFormat() == Qt::RichText))
            continue;
        const auto *tool = qobject_cast<const QToolButton *>(widget);
        if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            continue;
        out << widget;
    }
    return out;
}

// Puts a widget into a look as the program or the pointer would. The "on" look is the object name
// the handlers switch to ("selected") or the checked state; nothing is emitted, so no effect starts.
void putInto(QWidget *widget, Look look)
{
    auto *button = qobject_cast<QAbstractButton *>(widget);
    switch (look) {
    case Look::Idle:
        return;
    case Look::On: {
        // Only a widget that has an "on" look is re-polished: a re-polish puts the style sheet's
        // own widths back over the ones the layout fitted to the text, which the program never does.
        bool changed = false;
        if (widget->objectName() == QLatin1String("normal")) {
            // The framed text buttons of the pages call their "on" look "select".
            const QString sheet = widget->styleSheet();
            const bool select = sheet.contains(QLatin1String("#select ")) && !sheet.contains(QLatin1String("#selected"));
            widget->setObjectName(select ? QStringLiteral("select") : QStringLiteral("selected"));
            changed = true;
        }
        if (button && button->isCheckable() && !button->isChecked()) {
            const QSignalBlocker blocker(button);
            button->setChecked(true);
            changed = true;
        }
        if (changed)
            repolish(widget);
        return;
    }
    case Look::Hovered: {
        // What the window's enter handling and the pointer's first move deliver, without the X
        // server's pointer, which the other tests' windows share.
        const QPointF centre = QRectF(widget->rect()).center();
        widget->setAttribute(Qt::WA_UnderMouse, true);
        QEnterEvent enter(centre, centre, widget->mapToGlobal(centre));
        QApplication::sendEvent(widget, &enter);
        QMouseEvent move(QEvent::MouseMove, centre, widget->mapToGlobal(centre), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        return;
    }
    case Look::Pressed:
        if (button) {
            const QSignalBlocker blocker(button);
            button->setDown(true);
        }
        return;
    case Look::Disabled:
        widget->setEnabled(false);
        return;
    }
}

QString describe(const QWidget *widget)
{
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(widget->metaObject()->className()), textOf(widget), widget->objectName());
}

// What is wrong with the way `widget` paints its text: a shortened text (unless it ends in "…" and
// the whole text is its tooltip) or ink outside the widget.
QStringList paintFaults(QWidget *widget)
{
    const QString whole = textOf(widget);
    const QList<test::DrawnText> drawn = test::drawnTexts(widget);
    QString painted;
    QRectF ink;
    for (const test::DrawnText &item : drawn) {
        painted += item.text;
        ink = ink.isNull() ? item.box : ink.united(item.box);
    }
    QStringList faults;
    if (drawn.isEmpty())
        return {describe(widget) + QStringLiteral(" paints no text")};
    QString plain = whole;
    plain.remove(QLatin1Char('&'));
    if (painted != plain) {
        const bool signedCut = painted.contains(QChar(0x2026)) && widget->toolTip() == whole;
        if (!signedCut)
            faults << describe(widget) + QStringLiteral(" paints \"%1\"").arg(painted);
    }
    // Half a pixel of slack for the fractional advances of the text engine.
    const QRectF room = QRectF(widget->rect()).adjusted(-0.5, -0.5, 0.5, 0.5);
    if (!ink.isNull() && (ink.left() < room.left() || ink.right() > room.right()))
        faults << describe(widget) + QStringLiteral(" paints %1..%2 in a width of %3")
                                         .arg(ink.left(), 0, 'f', 1)
                                         .arg(ink.right(), 0, 'f', 1)
                                         .arg(widget->width());
    return faults;
}

class ButtonLookTest : public WindowFixture, public ::testing::WithParamInterface<LookCase> {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam().language)));
        QApplication::setFont(applicationFont());
    }
    void TearDown() override
    {
        if (m_window)
            access().get(A::m_isRecording) = false;
        WindowFixture::TearDown();
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
    }

    // Puts every captioned widget under `root` into the case's look and collects the faults.
    QStringList faultsIn(QWidget *root, const QList<QWidget *> &extra = {})
    {
        QList<QWidget *> widgets = captioned(root);
        for (QWidget *w : extra) {
            if (!widgets.contains(w))
                widgets << w;
        }
        QStringList faults;
        if (GetParam().look == Look::Hovered) {
            // Only one widget is under the pointer at a time.
            for (QWidget *widget : widgets) {
                putInto(widget, Look::Hovered);
                faults << paintFaults(widget);
                widget->setAttribute(Qt::WA_UnderMouse, false);
                QEvent leave(QEvent::Leave);
                QApplication::sendEvent(widget, &leave);
            }
            return faults;
        }
        for (QWidget *widget : widgets)
            putInto(widget, GetParam().look);
        settle();
        for (QWidget *widget : widgets)
            faults << paintFaults(widget);
        return faults;
    }
};

TEST_P(ButtonLookTest, ToolbarMenuRowPagesAndEffectsPanelPaintEveryTextWhole)
{
    MainWindow *window = makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return access().get(A::m_cameraReady); }, 5000));
    access().get(A::m_previewSwitch)->setChecked(true);
    settle();
    ASSERT_TRUE(access().get(A::m_previewPanel)->isVisible());

    // The record button shows the running time while recording, the longest it can get.
    QToolButton *record = access().get(A::m_recordButton);
    if (GetParam().look == Look::On) {
        access().get(A::m_isRecording) = true;
        access().call(A::setRecordButtonLook, true);
        access().call(A::onRecordTimerUpdated, QStringLiteral("99:59:59"));
        settle();
    }
    QWidget *toolbar = access().get(A::m_formatCombo)->parentWidget();
    const QStringList toolbarFaults = faultsIn(toolbar, {record});
    EXPECT_EQ(toolbarFaults.join(QLatin1Char('\n')).toStdString(), "");
    const QStringList menuFaults = faultsIn(access().get(A::m_menuRow));
    EXPECT_EQ(menuFaults.join(QLatin1Char('\n')).toStdString(), "");
    // The pages under the menu row, one after the other.
    QTabWidget *pages = access().get(A::m_tabWidget);
    for (int i = 0; i < pages->count(); ++i) {
        SCOPED_TRACE(pages->tabText(i).toStdString());
        pages->setCurrentIndex(i);
        settle();
        EXPECT_EQ(faultsIn(pages->widget(i)).join(QLatin1Char('\n')).toStdString(), "");
    }
    // The toolbar's widgets still sit side by side: a wider time does not push into its neighbours.
    const QWidget *previous = nullptr;
    for (QWidget *child : toolbar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        EXPECT_TRUE(toolbar->contentsRect().contains(child->geometry())) << describe(child).toStdString();
        if (previous) {
            EXPECT_LT(previous->geometry().right(), child->geometry().left()) << describe(child).toStdString();
        }
        previous = child;
    }

    access().showEffectsPanel();
    BeautifyWidget *panel = access().get(A::m_beautifyWidget);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // Every section on (silently: no effect starts), so that its controls show their enabled looks.
    panel->setFilterPresetEnabled(true);
    panel->setGreenEnabled(true);
    panel->setBlurEnabled(true);
    panel->setReplaceEnabled(true);
    panel->updateControlsEnabled();
    auto *tabs = panel->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        if (!tabs->isTabVisible(i))
            continue;
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        tabs->setCurrentIndex(i);
        settle();
        EXPECT_EQ(faultsIn(tabs->widget(i)).join(QLatin1Char('\n')).toStdString(), "");
    }
    // The look took hold where the style says it shows: the picture buttons of the effects panel
    // take a smaller font under the pointer and while pressed.
    if (GetParam().look == Look::Hovered || GetParam().look == Look::Pressed) {
        QPushButton *choose = panel->replaceChooseButton();
        putInto(choose, GetParam().look);
        const QList<test::DrawnText> drawn = test::drawnTexts(choose);
        ASSERT_FALSE(drawn.isEmpty());
        EXPECT_EQ(drawn.first().font.pixelSize(), 11);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LanguagesAndLooks, ButtonLookTest,
    ::testing::Values(LookCase{"en", Look::Idle}, LookCase{"en", Look::On}, LookCase{"en", Look::Hovered},
                      LookCase{"en", Look::Pressed}, LookCase{"en", Look::Disabled}, LookCase{"zh", Look::Idle},
                      LookCase{"zh", Look::On}, LookCase{"zh", Look::Hovered}, LookCase{"zh", Look::Pressed},
                      LookCase{"zh", Look::Disabled}),
    [](const ::testing::TestParamInfo<LookCase> &info) {
        return std::string(info.param.language) + "_" + lookName(info.param.look);
    });

} // namespace
