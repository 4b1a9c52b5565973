#include "TestInput.h"

#include "support/ModalHelper.h"
#include "widgets/RoundedMessageBox.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

using Helper = std::function<int(QWidget *, QMessageBox::StandardButtons)>;

struct ReturnCase {
    const char *name;
    Helper show;
    QMessageBox::StandardButton click;
};

void PrintTo(const ReturnCase &c, std::ostream *os)
{
    *os << c.name;
}

class RoundedBoxReturn : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(RoundedBoxReturn, ReturnsTheClickedButton)
{
    const ReturnCase &c = GetParam();
    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    bool seen = false;
    test::answerMessageBox(c.click, [&](QMessageBox *box) {
        seen = true;
        EXPECT_EQ(box->text(), "已保存");
        EXPECT_EQ(box->windowTitle(), "提示");
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon); // the icon is the scaled pixmap
        EXPECT_FALSE(box->iconPixmap().isNull());
        EXPECT_LE(box->iconPixmap().width(), 30);
        EXPECT_TRUE(box->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(box->isModal());
        EXPECT_NE(box->graphicsEffect(), nullptr);
        EXPECT_GE(box->width(), 360);
        EXPECT_GE(box->height(), 130);
    });
    EXPECT_EQ(c.show(&parent, QMessageBox::Ok | QMessageBox::Cancel), int(c.click));
    EXPECT_TRUE(seen);
}

const Helper kInformation = [](QWidget *p, QMessageBox::StandardButtons b) {
    return showRoundedInformation(p, "提示", "已保存", b);
};
const Helper kWarning = [](QWidget *p, QMessageBox::StandardButtons b) {
    return showRoundedWarning(p, "提示", "已保存", b);
};
const Helper kAboveHidden = [](QWidget *p, QMessageBox::StandardButtons b) {
    QWidget anchor; // never shown
    return showRoundedInformationAbove(p, &anchor, "提示", "已保存", b);
};

INSTANTIATE_TEST_SUITE_P(
    Helpers, RoundedBoxReturn,
    ::testing::Values(ReturnCase{"InformationOk", kInformation, QMessageBox::Ok},
                      ReturnCase{"InformationCancel", kInformation, QMessageBox::Cancel},
                      ReturnCase{"WarningOk", kWarning, QMessageBox::Ok},
                      ReturnCase{"WarningCancel", kWarning, QMessageBox::Cancel},
                      ReturnCase{"AboveCancel", kAboveHidden, QMessageBox::Cancel}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RoundedBoxPlacement, CentredAboveTheAnchorWithAnEightPixelGap)
{
    EXPECT_EQ(roundedBoxPositionAbove(300, 500, QSize(400, 180)), QPoint(100, 312));
    EXPECT_EQ(roundedBoxPositionAbove(0, 0, QSize(401, 181)), QPoint(-200, -189));
}

// Beside an anchor on a screen: above it where the screen has the room, else moved onto the screen
// as little as it asks.
struct NearCase {
    const char *name;
    QRect anchor;
    QRect area;
    QPoint expected;
};

void PrintTo(const NearCase &c, std::ostream *os)
{
    *os << c.name;
}

class RoundedBoxNear : public ::testing::TestWithParam<NearCase> {};

TEST_P(RoundedBoxNear, LiesWholeOnTheAnchorsScreen)
{
    const NearCase &c = GetParam();
    const QSize box(360, 130);
    const QPoint placed = roundedBoxPositionNear(c.anchor, box, c.area);
    EXPECT_EQ(placed, c.expected);
    if (c.area.isValid() && c.area.height() >= c.anchor.height() + 2 * (box.height() + 8)) {
        EXPECT_TRUE(c.area.contains(QRect(placed, box)));
        EXPECT_FALSE(QRect(placed, box).intersects(c.anchor)) << "the box covers its anchor";
    }
}

const QRect kLaptop(0, 0, 1366, 768);

INSTANTIATE_TEST_SUITE_P(
    Places, RoundedBoxNear,
    ::testing::Values(
        // Anchor centre x = 639; above: x = 639 - 180, y = 500 - 130 - 8.
        NearCase{"RoomAbove", QRect(600, 500, 80, 30), kLaptop, QPoint(459, 362)},
        NearCase{"NoScreenKnown", QRect(1300, 10, 60, 30), QRect(), roundedBoxPositionAbove(1329, 10, QSize(360, 130))},
        NearCase{"AtTheRightEdge", QRect(1300, 600, 60, 30), kLaptop, QPoint(1366 - 360, 462)},
        NearCase{"AtTheLeftEdge", QRect(0, 600, 60, 30), kLaptop, QPoint(0, 462)},
        NearCase{"AtTheTopGoesBelow", QRect(600, 10, 80, 30), kLaptop, QPoint(459, 48)},
        NearCase{"InTheTopLeftCorner", QRect(0, 0, 60, 30), kLaptop, QPoint(0, 38)},
        NearCase{"InTheTopRightCorner", QRect(1306, 0, 60, 30), kLaptop, QPoint(1006, 38)},
        // The screen's available area starts below a panel at its top.
        NearCase{"UnderATopPanel", QRect(600, 150, 80, 30), QRect(0, 40, 1366, 728), QPoint(459, 188)},
        NearCase{"OnASecondScreen", QRect(3150, 600, 60, 30), QRect(1920, 0, 1280, 720), QPoint(3200 - 360, 462)},
        // Too low for the box both above and below: its top, with its title, stays on the screen.
        NearCase{"TooLowForEither", QRect(300, 60, 80, 30), QRect(0, 0, 800, 200), QPoint(159, 0)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RoundedBoxPlacement, VisibleAnchorPlacesTheBoxAboveIt)
{
    QWidget anchor;
    anchor.setGeometry(300, 500, 120, 40);
    anchor.show();
    const QPoint centre = anchor.mapToGlobal(anchor.rect().center());
    ASSERT_EQ(anchor.mapToGlobal(QPoint(0, 0)).y(), 500);
    QPoint placed, expected;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        placed = box->frameGeometry().topLeft();
        expected = roundedBoxPositionAbove(centre.x(), 500, box->sizeHint());
    });
    showRoundedInformationAbove(nullptr, &anchor, "重置", "确定要重置吗?", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(placed, expected);
    EXPECT_LT(placed.y(), 500 - 100);
}

// A hidden anchor falls back to the ordinary placement, the same as the plain helper's.
TEST(RoundedBoxPlacement, HiddenAnchorPlacesLikeThePlainBox)
{
    QWidget parent;
    parent.setGeometry(100, 100, 800, 600);
    parent.show();
    QWidget anchor(&parent);
    anchor.setGeometry(10, 500, 50, 20);
    anchor.hide();
    QPoint plain, above;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { plain = box->pos(); });
    showRoundedInformation(&parent, "t", "x", QMessageBox::Ok);
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { above = box->pos(); });
    showRoundedInformationAbove(&parent, &anchor, "t", "x", QMessageBox::Ok);
    EXPECT_EQ(above, plain);
}

// QMessageBox fixes its own size again whenever its layout is redone, which happens a moment after
// it appears; the box must still hold its minimum then, and stay where it was placed.
struct LateSizeCase {
    const char *name;
    bool anchored;
};

void PrintTo(const LateSizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class RoundedBoxLateSize : public ::testing::TestWithParam<LateSizeCase> {};

TEST_P(RoundedBoxLateSize, HoldsItsMinimumAfterItAppears)
{
    QWidget anchor;
    anchor.setGeometry(400, 600, 120, 40);
    if (GetParam().anchored)
        anchor.show();
    QElapsedTimer shown;
    QRect geometry;
    test::whenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box)
            return false;
        if (!shown.isValid())
            shown.start();
        // No signal tells that the box has settled: give its posted re-layouts time to run.
        if (shown.elapsed() < 500)
            return false;
        geometry = box->frameGeometry();
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    if (GetParam().anchored)
        showRoundedInformationAbove(nullptr, &anchor, "重置", "确定?", QMessageBox::Ok);
    else
        showRoundedInformation(nullptr, "提示", "好", QMessageBox::Ok);
    ASSERT_TRUE(geometry.isValid());
    EXPECT_GE(geometry.width(), 360);
    EXPECT_GE(geometry.height(), 130);
    if (GetParam().anchored) {
        const QPoint centre = anchor.mapToGlobal(anchor.rect().center());
        EXPECT_LE(std::abs(geometry.center().x() - centre.x()), 1) << geometry.x() << "+" << geometry.width();
        EXPECT_EQ(geometry.y() + geometry.height(), anchor.mapToGlobal(QPoint(0, 0)).y() - 8);
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, RoundedBoxLateSize,
                         ::testing::Values(LateSizeCase{"Plain", false}, LateSizeCase{"AboveAnchor", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Only the left button drags the box.
TEST(RoundedBox, DragsWithTheLeftButtonOnly)
{
    QPoint start, afterRight, afterLeft;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        start = box->pos();
        const QPoint grip(40, 20);
        test::press(box, grip, Qt::RightButton);
        test::move(box, grip + QPoint(30, 30), Qt::RightButton);
        test::release(box, grip + QPoint(30, 30), Qt::RightButton);
        afterRight = box->pos();

        test::press(box, grip, Qt::LeftButton);
        // local positions are relative to the box, which moves under the mouse
        test::sendMouse(box, QEvent::MouseMove, grip + QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
        test::release(box, grip, Qt::LeftButton);
        afterLeft = box->pos();
    });
    showRoundedInformation(nullptr, "t", "x", QMessageBox::Ok);
    EXPECT_EQ(afterRight, start);
    EXPECT_EQ(afterLeft, start + QPoint(30, 30));
}

// A notice deletes itself once closed: the deferred deletion the event loop runs must be the last
// thing that happens to the box, however the notice or its window went away.
enum class NoticeEnd { OkButton, EscapeKey, WindowClosed };

void PrintTo(NoticeEnd end, std::ostream *os)
{
    *os << (end == NoticeEnd::OkButton ? "OkButton" : end == NoticeEnd::EscapeKey ? "EscapeKey" : "WindowClosed");
}

class RoundedNoticeEnd : public ::testing::TestWithParam<NoticeEnd> {};

TEST_P(RoundedNoticeEnd, TheBoxGoesWithoutBeingTouchedAfterwards)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    showRoundedNotice(&window, "提示", "没有找到可用的模型");

    QPointer<QMessageBox> box;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *candidate = qobject_cast<QMessageBox *>(w); candidate && candidate->text() == "没有找到可用的模型")
            box = candidate;
    }
    ASSERT_FALSE(box.isNull());
    ASSERT_TRUE(box->isVisible());
    // Lets the box settle its size first, as it would on the screen before a user reacts.
    QCoreApplication::processEvents();

    switch (GetParam()) {
    case NoticeEnd::OkButton:
        box->button(QMessageBox::Ok)->click();
        break;
    case NoticeEnd::EscapeKey: {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
        break;
    }
    case NoticeEnd::WindowClosed: {
        window.close();
        // The last window closed ends the program, and the end closes every window still open,
        // the notice among them, while the main window itself still exists.
        QEvent quit(QEvent::Quit);
        QApplication::sendEvent(QCoreApplication::instance(), &quit);
        break;
    }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull()) << "the closed notice was kept";
}

INSTANTIATE_TEST_SUITE_P(Ends, RoundedNoticeEnd,
                         ::testing::Values(NoticeEnd::OkButton, NoticeEnd::EscapeKey, NoticeEnd::WindowClosed),
                         [](const auto &info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// The helper answers a plain question box too (the window asks some questions that way).
TEST(ModalHelper, AnswersAStandardQuestionBox)
{
    test::answerMessageBox(QMessageBox::No);
    EXPECT_EQ(QMessageBox::question(nullptr, "t", "q?", QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
}

} // namespace
