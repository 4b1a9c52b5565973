#include "widgets/WheelGuard.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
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

} // namespace
