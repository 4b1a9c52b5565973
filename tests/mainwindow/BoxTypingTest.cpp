// A card's number box under the user's keys, in the window on the simulated camera. The window has
// a screen of its own (the offscreen platform): on a shared X server another test's window could
// take the keyboard between two keys, which ends the typing as leaving the box does.

#include "PanelFixture.h"

#include "mainwindow/EffectThrottle.h"
#include "support/QtPrinters.h"
#include "widgets/CustomAdjustCameraCard.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace paneltest;
using namespace platform;
using A = MainWindowTestAccess;

namespace {

// Brightness (-64..64, the camera at 7) typed into in the shown window, key by key. At a person's
// pace the throttle lets each value go and the panel shows the camera's answer before the next
// key; typed quickly (or while the window is busy), the keys come before anything goes and the
// answers after the last of them, before Return or Tab. What counts is what the camera got.

enum class Pace { Person, Quick };

void PrintTo(Pace pace, std::ostream *out)
{
    *out << (pace == Pace::Person ? "AtAPersonsPace" : "Quickly");
}

struct TypingCase {
    const char *name;
    const char *typed;
    Qt::Key end;            // Return, or Tab to leave the box
    std::vector<int> paced; // the camera's writes at a person's pace
    const char *shown;      // the box once typing has ended
};

void PrintTo(const TypingCase &c, std::ostream *out)
{
    *out << c.name;
}

class BoxTypingTest : public PanelFixture, public ::testing::WithParamInterface<std::tuple<TypingCase, Pace>> {
protected:
    std::vector<int> brightnessWrites() const
    {
        std::vector<int> values;
        for (const DeviceWrite &w : writes()) {
            if (w.kind == DeviceWrite::VideoProcAmp && w.property == VideoProcAmp_Brightness)
                values.push_back(w.value);
        }
        return values;
    }
    // What the throttle holds goes now, and the camera has answered every write.
    bool settled()
    {
        access().get(A::m_effectThrottle)->flushNow();
        return waitUntil([this] { return access().get(A::m_inFlightEffects).isEmpty(); });
    }
};

TEST_P(BoxTypingTest, TheCameraGetsTheNumberTyped)
{
    const auto &[c, pace] = GetParam();
    prepare(CameraSetup::Full);
    MainWindow *window = startWindow();
    CustomAdjustCameraCard *target = access().get(A::m_brightnessCard);
    QLineEdit *box = target->valueEdit();
    ASSERT_TRUE(showCard(window, target));
    ASSERT_TRUE(box->isVisible() && box->isEnabled());
    emit target->valueChanged(7, false);
    ASSERT_TRUE(settled());
    ASSERT_EQ(brightnessWrites(), std::vector<int>{7});
    m_rig->clearLogs();

    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, box->mapTo(window, box->rect().center()));
    ASSERT_TRUE(box->hasFocus());
    QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QString typed;
    for (const QChar key : QString::fromLatin1(c.typed)) {
        typed += key;
        if (pace == Pace::Person) {
            QTest::keyClick(window->windowHandle(), key.toLatin1());
        } else {
            // Straight to the box, as keys queued behind a busy window arrive: nothing runs between.
            QTest::keyClick(QApplication::focusWidget(), key.toLatin1());
        }
        if (pace == Pace::Person) {
            ASSERT_TRUE(settled());
            EXPECT_EQ(box->text(), typed) << "the camera's answer rewrote the box";
        }
    }
    // Typed quickly, the answers come after the last key and before the end of typing.
    ASSERT_TRUE(settled());
    EXPECT_EQ(box->text(), typed) << "the camera's answer rewrote the box";
    QTest::keyClick(window->windowHandle(), c.end);
    ASSERT_TRUE(settled());
    const std::vector<int> written = brightnessWrites();
    if (pace == Pace::Person) {
        EXPECT_EQ(written, c.paced);
    } else {
        // The throttle keeps only the newest of the quick keys' values: the camera gets some of the
        // paced writes, in their order, and always the last.
        auto next = c.paced.begin();
        for (int value : written) {
            next = std::find(next, c.paced.end(), value);
            ASSERT_NE(next, c.paced.end()) << "not a paced write in its order: " << testing::PrintToString(written);
            ++next;
        }
        EXPECT_EQ(written.empty(), c.paced.empty()) << testing::PrintToString(written);
        if (!written.empty() && !c.paced.empty()) {
            EXPECT_EQ(written.back(), c.paced.back());
        }
    }
    const int camera = c.paced.empty() ? 7 : c.paced.back();
    EXPECT_EQ(box->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(target->value(), camera) << "the knob";

    // Away from the box, it shows what the camera holds, and leaving sent nothing more.
    if (box->hasFocus())
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(box->hasFocus());
    EXPECT_EQ(brightnessWrites(), written);
    EXPECT_EQ(box->text(), QString::number(camera));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxTypingTest,
    ::testing::Combine(
        ::testing::Values(TypingCase{"Negative", "-30", Qt::Key_Return, {-3, -30}, "-30"},
                          // beyond the range: the nearer end, not the first digit
                          TypingCase{"AboveTheTop", "80", Qt::Key_Return, {8, 64}, "64"},
                          TypingCase{"FarAbove", "999", Qt::Key_Return, {9, 64}, "64"},
                          TypingCase{"BelowTheBottomLeft", "-80", Qt::Key_Tab, {-8, -64}, "-64"},
                          // a sign alone is no number: nothing goes, and the box shows the camera's 7 again
                          TypingCase{"SignAloneLeft", "-", Qt::Key_Tab, {}, "7"}),
        ::testing::Values(Pace::Person, Pace::Quick)),
    [](const ::testing::TestParamInfo<std::tuple<TypingCase, Pace>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + testing::PrintToString(std::get<1>(info.param));
    });

} // namespace
