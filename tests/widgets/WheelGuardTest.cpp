#include "widgets/WheelGuard.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

// What a press does to the keyboard focus of the controls a guarded window holds. A list the user
// has moved away from must not keep the wheel; anything else keeps the focus as Qt gives it.
enum class Holder { List, TextBox };
enum class Pressed { LabelBeside, TheListItself, LabelInAnotherWindow };

struct PressCase {
    const char *name;
    Holder holder;
    Pressed pressed;
    bool keepsFocus;
};

void PrintTo(const PressCase &c, std::ostream *os)
{
    *os << c.name;
}

class WheelGuardPress : public ::testing::TestWithParam<PressCase> {};

TEST_P(WheelGuardPress, AClickElsewhereTakesTheFocusFromAList)
{
    const PressCase &c = GetParam();
    QWidget root;
    auto *layout = new QVBoxLayout(&root);
    auto *list = new QComboBox(&root);
    list->addItems({"A", "B"});
    auto *label = new QLabel(QStringLiteral("caption"), &root);
    auto *text = new QLineEdit(&root);
    layout->addWidget(list);
    layout->addWidget(label);
    layout->addWidget(text);
    WheelGuard::install(&root);
    QWidget other;
    auto *otherLabel = new QLabel(QStringLiteral("elsewhere"), &other);
    other.resize(200, 100);
    other.move(400, 0);
    other.show();
    root.resize(200, 120);
    root.show();
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));

    QWidget *holder = c.holder == Holder::List ? static_cast<QWidget *>(list) : text;
    holder->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(holder->hasFocus());
    switch (c.pressed) {
    case Pressed::LabelBeside:
        QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, label->rect().center());
        break;
    case Pressed::TheListItself:
        QTest::mousePress(list, Qt::LeftButton, Qt::NoModifier, list->rect().center());
        list->hidePopup();
        break;
    case Pressed::LabelInAnotherWindow:
        QTest::mousePress(otherLabel, Qt::LeftButton, Qt::NoModifier, otherLabel->rect().center());
        break;
    }
    EXPECT_EQ(holder->hasFocus(), c.keepsFocus);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WheelGuardPress,
    ::testing::Values(PressCase{"ListLosesItToALabel", Holder::List, Pressed::LabelBeside, false},
                      PressCase{"ListKeepsItWhenClickedItself", Holder::List, Pressed::TheListItself, true},
                      PressCase{"ListKeepsItOverAPressInAnotherWindow", Holder::List, Pressed::LabelInAnotherWindow,
                                true},
                      // not a control the wheel could change: Qt's own rule holds
                      PressCase{"TextBoxKeepsIt", Holder::TextBox, Pressed::LabelBeside, true}),
    [](const ::testing::TestParamInfo<PressCase> &info) { return std::string(info.param.name); });

// How the keyboard focus came to a list, and whether the list may then keep it (and the wheel
// with it). Qt hands the focus on by itself when a page is turned away from the control holding
// it, when that control is hidden, and when a window comes up with none; a list that took it so
// has not been chosen, and a notch of the wheel over it must not change it.
enum class Reach {
    Click,
    BacktabKey,
    PageTurnedFromTheHolder,
    HolderHidden,
    WindowComingUpWithNoFocus,
    WindowBackAfterAClick
};

struct ReachCase {
    const char *name;
    Reach reach;
    bool keepsFocus;
};

void PrintTo(const ReachCase &c, std::ostream *os)
{
    *os << c.name;
}

class WheelGuardReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(WheelGuardReach, AListKeepsOnlyTheFocusTheUserGaveIt)
{
    const ReachCase &c = GetParam();
    // Two pages, as the window's tabs: a button on the first, and on the second a list before a
    // button.
    QWidget root;
    auto *layout = new QVBoxLayout(&root);
    auto *pages = new QStackedWidget(&root);
    layout->addWidget(pages);
    auto *first = new QWidget(pages);
    auto *away = new QPushButton(QStringLiteral("position"), first);
    (new QVBoxLayout(first))->addWidget(away);
    auto *second = new QWidget(pages);
    auto *secondLayout = new QVBoxLayout(second);
    auto *list = new QComboBox(second);
    list->addItems({"A", "B", "C"});
    auto *after = new QPushButton(QStringLiteral("repair"), second);
    secondLayout->addWidget(list);
    secondLayout->addWidget(after);
    pages->addWidget(first);
    pages->addWidget(second);
    for (QPushButton *button : {away, after})
        button->setFocusPolicy(Qt::StrongFocus);
    WheelGuard::install(&root);
    QWidget other;
    other.resize(200, 100);
    other.move(400, 0);
    root.resize(200, 160);
    if (c.reach != Reach::PageTurnedFromTheHolder)
        pages->setCurrentWidget(second);
    root.show();
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));

    const auto click = [&] {
        QTest::mousePress(list, Qt::LeftButton, Qt::NoModifier, list->rect().center());
        list->hidePopup();
    };
    switch (c.reach) {
    case Reach::Click:
        click();
        break;
    case Reach::BacktabKey:
        after->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(after, Qt::Key_Backtab);
        break;
    case Reach::PageTurnedFromTheHolder:
        away->setFocus(Qt::MouseFocusReason);
        pages->setCurrentWidget(second);
        break;
    case Reach::HolderHidden:
        after->setFocus(Qt::MouseFocusReason);
        after->hide();
        break;
    case Reach::WindowComingUpWithNoFocus:
        break;
    case Reach::WindowBackAfterAClick:
        click();
        ASSERT_TRUE(list->hasFocus());
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        root.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
        break;
    }
    EXPECT_EQ(list->hasFocus(), c.keepsFocus);

    const QPointF at = QPointF(list->rect().center());
    QWheelEvent down(at, QPointF(list->mapToGlobal(at.toPoint())), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &down);
    EXPECT_EQ(list->currentIndex(), c.keepsFocus ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WheelGuardReach,
    ::testing::Values(ReachCase{"Clicked", Reach::Click, true}, ReachCase{"ReachedByBacktab", Reach::BacktabKey, true},
                      ReachCase{"HandedOnByThePageTurn", Reach::PageTurnedFromTheHolder, false},
                      ReachCase{"PassedOnFromAHiddenButton", Reach::HolderHidden, false},
                      ReachCase{"GivenByTheWindowComingUp", Reach::WindowComingUpWithNoFocus, false},
                      ReachCase{"GivenBackWithTheWindowAfterAClick", Reach::WindowBackAfterAClick, true}),
    [](const ::testing::TestParamInfo<ReachCase> &info) { return std::string(info.param.name); });

} // namespace
