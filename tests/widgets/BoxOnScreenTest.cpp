// Boxes placed beside a widget, on the one screen the harness gives this executable (a small
// laptop's 1280 x 720 or a laptop's 1366 x 768): wherever the widget stands, the box lies whole on
// that screen.

#include "support/ModalHelper.h"
#include "widgets/RoundedMessageBox.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace {

std::string describe(const QRect &r)
{
    std::ostringstream out;
    out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    return out.str();
}

QRect screenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

QRect globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

struct Shown {
    QRect box;
    QRect ok;
};

// Answers the next box with OK, reading where it lies once it has settled its size.
void readNextBox(Shown *shown)
{
    test::whenModal([shown](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return false;
        QCoreApplication::sendPostedEvents();
        shown->box = box->frameGeometry();
        shown->ok = globalRect(box->button(QMessageBox::Ok));
        box->button(QMessageBox::Ok)->click();
        return true;
    });
}

// A button of a small window standing in one of the screen's corners or at one of its edges.
enum Side { Left = 1, Right = 2, Top = 4, Bottom = 8 };

struct AnchorCase {
    const char *name;
    int sides;
};

void PrintTo(const AnchorCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoxBesideAButton : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(BoxBesideAButton, LiesWholeOnTheScreenWithoutCoveringIt)
{
    const int sides = GetParam().sides;
    const QRect area = screenArea();
    QWidget window;
    window.resize(200, 60);
    QPushButton button(QStringLiteral("重置相机"), &window);
    button.setGeometry(0, 0, 80, 30);
    // The button in the window's corner that faces the screen's edges.
    button.move(sides & Right ? window.width() - button.width() : 0, sides & Bottom ? window.height() - button.height() : 0);
    QRect frame(QPoint(0, 0), window.size());
    frame.moveCenter(area.center());
    if (sides & Left)
        frame.moveLeft(area.left());
    if (sides & Right)
        frame.moveRight(area.right());
    if (sides & Top)
        frame.moveTop(area.top());
    if (sides & Bottom)
        frame.moveBottom(area.bottom());
    window.move(frame.topLeft());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect anchor = globalRect(&button);

    Shown shown;
    readNextBox(&shown);
    showRoundedInformationAbove(&window, &button, QStringLiteral("提示"), QStringLiteral("重置完成！"), QMessageBox::Ok);
    ASSERT_TRUE(shown.box.isValid());
    EXPECT_TRUE(area.contains(shown.box)) << "box " << describe(shown.box) << " on " << describe(area);
    EXPECT_TRUE(area.contains(shown.ok)) << "its OK button at " << describe(shown.ok);
    EXPECT_FALSE(shown.box.intersects(anchor)) << "box " << describe(shown.box) << " over " << describe(anchor);
    if (sides & Top)
        EXPECT_EQ(shown.box.top(), anchor.bottom() + 1 + 8) << "no room above: the box goes below";
    else
        EXPECT_EQ(shown.box.bottom() + 1 + 8, anchor.top()) << "the box stays above where there is room";
}

INSTANTIATE_TEST_SUITE_P(Anchors, BoxBesideAButton,
                         ::testing::Values(AnchorCase{"Middle", 0}, AnchorCase{"LeftEdge", Left},
                                           AnchorCase{"RightEdge", Right}, AnchorCase{"TopEdge", Top},
                                           AnchorCase{"TopLeftCorner", Top | Left},
                                           AnchorCase{"TopRightCorner", Top | Right},
                                           AnchorCase{"BottomLeftCorner", Bottom | Left},
                                           AnchorCase{"BottomRightCorner", Bottom | Right}),
                         [](const auto &info) { return std::string(info.param.name); });

// A box kept inside its window, when the window is wider than the screen and hangs off its left
// edge (the main window keeps its right part, with the control panel, on the screen): the box
// stays on the part a user sees.
TEST(BoxInsideAWindow, KeepsToThePartOfTheWindowOnTheScreen)
{
    const QRect area = screenArea();
    QWidget window;
    window.setGeometry(area.left() - 700, area.top() + 40, 1280, area.height() - 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("[诊断] 第 %1 行：v4l2loopback 未加载，modprobe 需要管理员权限").arg(i);

    Shown shown;
    readNextBox(&shown);
    showRoundedWarningWithDetails(&window, QStringLiteral("虚拟摄像头修复失败"), QStringLiteral("修复未完成。"),
                                  lines.join(QLatin1Char('\n')), QMessageBox::Ok);
    ASSERT_TRUE(shown.box.isValid());
    const QRect visible = window.frameGeometry().intersected(area);
    EXPECT_TRUE(visible.contains(shown.box)) << "box " << describe(shown.box) << ", window on the screen "
                                             << describe(visible);
    EXPECT_TRUE(area.contains(shown.ok)) << "its OK button at " << describe(shown.ok);
}

// The narrow window (380 px, the preview off): a command in the text keeps a line of its own that
// never wraps, whole and selectable inside the box, where the prose around it wraps; the details
// keep each line whole too, scrolled sideways.
TEST(BoxInsideAWindow, ShowsCommandsWholeInANarrowWindow)
{
    const QRect area = screenArea();
    QWidget window;
    window.setGeometry(area.left() + 40, area.top() + 40, 380, std::min(900, area.height() - 80));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString install = QStringLiteral("sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)");
    const QString unload = QStringLiteral("sudo modprobe -r v4l2loopback");
    const QString text = QStringLiteral("1) The v4l2loopback module is not installed for the running kernel.\nWhat to do: "
                                        "install the v4l2loopback-dkms package with the running kernel's headers:\n%1\n\n"
                                        "2) Close the programs using loopback devices, then run:\n%2\n\nDetails:")
                             .arg(install, unload);
    const QString details = QStringLiteral("[Module] not installed (sudo apt install v4l2loopback-dkms linux-headers-$(uname -r))");

    QRect box;
    QStringList fields;
    bool readOnly = true;
    bool fieldsInside = true;
    bool proseHoldsACommand = false;
    QPlainTextEdit::LineWrapMode detailsWrap = QPlainTextEdit::WidgetWidth;
    QString shown;
    test::whenModal([&](QWidget *modal) {
        auto *b = qobject_cast<QMessageBox *>(modal);
        if (!b)
            return false;
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        box = b->frameGeometry();
        shown = b->text();
        for (QPlainTextEdit *field : b->findChildren<QPlainTextEdit *>(QStringLiteral("roundedCommand"))) {
            fields << field->toPlainText();
            readOnly = readOnly && field->isReadOnly() && field->lineWrapMode() == QPlainTextEdit::NoWrap
                       && (field->textInteractionFlags() & Qt::TextSelectableByMouse);
            fieldsInside = fieldsInside && field->isVisible() && b->rect().contains(QRect(field->mapTo(b, QPoint(0, 0)), field->size()));
        }
        for (QLabel *label : b->findChildren<QLabel *>())
            proseHoldsACommand = proseHoldsACommand || (label->isVisible() && (label->text().contains(install) || label->text().contains(unload)));
        if (auto *view = b->findChild<QPlainTextEdit *>(QStringLiteral("roundedDetails")))
            detailsWrap = view->lineWrapMode();
        const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(shots);
        const QSize screen = QGuiApplication::primaryScreen()->size();
        b->grab().save(shots + QStringLiteral("/commands_%1x%2.png").arg(screen.width()).arg(screen.height()));
        b->button(QMessageBox::Ok)->click();
        return true;
    });
    showRoundedWarningWithDetails(&window, QStringLiteral("Virtual camera repair failed"), text, details, QMessageBox::Ok,
                                  {install, unload, QStringLiteral("sudo apt install pkexec")});
    ASSERT_TRUE(box.isValid());
    EXPECT_EQ(shown, text) << "the box's text is the whole text";
    EXPECT_EQ(fields, (QStringList{install, unload}));
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(fieldsInside);
    EXPECT_FALSE(proseHoldsACommand);
    EXPECT_EQ(detailsWrap, QPlainTextEdit::NoWrap);
    EXPECT_TRUE(window.frameGeometry().contains(box)) << "box " << describe(box) << " in " << describe(window.frameGeometry());
}

} // namespace
