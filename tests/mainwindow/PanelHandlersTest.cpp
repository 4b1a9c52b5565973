/*
 * Checks what the property panel sends to the camera when its cards, sliders, reset buttons and
 * automatic switches are used. The tests prepare a simulated camera, start the window, act on a
 * widget or emit its signal, and then compare the writes the rig logged, turned into short text
 * lines by describe(). Where scene values matter, probe() runs first and giveSceneValues() then
 * puts known numbers into the current scene. Sending is asynchronous, so a test waits for writes
 * before comparing. To show that something was not sent, it sends a contrast change afterwards and
 * looks at what arrived with it.
 */
#include "PanelFixture.h"

#include "mainwindow/CameraEffectId.h"
#include "mainwindow/EffectThrottle.h"
#include "support/MessageCapture.h"
#include "support/SignalRecorder.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomSlider.h"
#include "widgets/ToggleSwitch.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace paneltest;
using namespace platform;
using namespace platform::sim;
using A = MainWindowTestAccess;

namespace {

// `type` also decides isXu, so an entry is marked as an extension-unit control just by passing
// "Xu". The value is not checked against min and max.
UvcXuParam sceneEntry(const char *type, const char *proc, int value, int min, int max, int defaultVal = 0)
{
    UvcXuParam p;
    p.defaultVal = defaultVal;
    p.type = type;
    p.proc = proc;
    p.value = value;
    p.min = min;
    p.max = max;
    p.isXu = p.type == "Xu";
    p.supportManual = true;
    return p;
}

// What a write looked like at the device, for readable comparisons.
std::string describe(const DeviceWrite &w)
{
    // Brightness 12 set by hand reads "vpa:0=12 manual". Extension-unit writes carry no mode, so
    // theirs ends at the value, as in "xu:12=20000".
    const char *kind = w.kind == DeviceWrite::VideoProcAmp ? "vpa" : w.kind == DeviceWrite::CameraControl ? "cc" : "xu";
    return std::string(kind) + ":" + std::to_string(w.property) + "=" + std::to_string(w.value)
        + (w.kind == DeviceWrite::Xu ? "" : (w.autoMode ? " auto" : " manual"));
}

// Keeps the order of the writes, so comparing two lists also compares the order of arrival.
std::vector<std::string> describe(const std::vector<DeviceWrite> &writes)
{
    std::vector<std::string> lines;
    for (const DeviceWrite &w : writes)
        lines.push_back(describe(w));
    return lines;
}

} // namespace

class HandlerTest : public PanelFixture {
protected:
    // A live scene at the current index with known values of the controls the switches send.
    void giveSceneValues()
    {
        // Taken by reference: the handlers must find these values in the window's own scene list.
        // The list needs an entry at the current index before this is called.
        QList<SceneData> &scenes = access().get(A::m_scenes);
        SceneData &scene = scenes[access().get(A::m_currentSceneIndex)];
        // For Km the value is a time while the range and default are positions on the card's
        // scale: 20000 lies outside 1..56, and the default 47 stands for 10000, as the reset case
        // below expects. Gain has a value (40) different from its default (32), so a test can tell
        // which of the two was sent.
        scene.uvcXuData = {
            sceneEntry("CameraControl", "Exposure", -5, -11, -2),
            sceneEntry("Xu", "Km", 20000, 1, 56, 47),
            sceneEntry("VideoProcAmp", "Gain", 40, 0, 255, 32),
            sceneEntry("Xu", "ISO", 800, 100, 6400),
            sceneEntry("VideoProcAmp", "WhiteBalance", 5000, 2800, 6500),
            sceneEntry("Xu", "AWB", 4300, 2700, 9000),
            sceneEntry("Xu", "Red", 10, -50, 50),
            sceneEntry("Xu", "Blue", -20, -50, 50),
        };
    }
    // Takes a pointer to member, which lets the case tables name a card before any window exists.
    CustomAdjustCameraCard *card(CustomAdjustCameraCard *MainWindow::*member) const { return access().get(member); }
};

// ---- cards ----------------------------------------------------------------------------------

struct CardCase {
    const char *name;
    CustomAdjustCameraCard *MainWindow::*card;
    // Plays the user's part by emitting the card's signals, after setting its value where the case
    // depends on it.
    std::function<void(CustomAdjustCameraCard *)> act;
    std::string expected; // the device write; empty: nothing is sent
};

void PrintTo(const CardCase &c, std::ostream *out)
{
    *out << c.name;
}

// Runs one CardCase per test, each with a window and camera of its own.
class CardActionTest : public HandlerTest, public ::testing::WithParamInterface<CardCase> {};

// Performs the action, flushes the throttle and then sends contrast 33 as a marker. Once the
// marker has arrived it is taken out of the list, and what remains must be exactly the expected
// write, or nothing. A case of its own must therefore not send contrast 33.
TEST_P(CardActionTest, EachActionSendsTheControlsOwnValue)
{
    const CardCase &c = GetParam();
    prepare(CameraSetup::Full);
    startWindow();
    probe();
    giveSceneValues();
    CustomAdjustCameraCard *target = card(c.card);
    c.act(target);
    // A write that must not happen is judged against one that follows it on the same road. The
    // throttle promises no order between controls, so the action's request leaves it first.
    access().get(A::m_effectThrottle)->flushNow();
    emit card(A::m_contrastCard)->valueChanged(33, false);
    // Waits for the contrast control by name, not for a number of writes, because that number
    // differs between the cases.
    ASSERT_TRUE(waitUntil([this] {
        for (const DeviceWrite &w : writes()) {
            if (w.kind == DeviceWrite::VideoProcAmp && w.property == VideoProcAmp_Contrast)
                return true;
        }
        return false;
    }));
    std::vector<std::string> lines = describe(writes());
    // Only the exact marker line is removed; a contrast write with another value or mode would
    // stay and fail the comparison.
    lines.erase(std::remove(lines.begin(), lines.end(), "vpa:1=33 manual"), lines.end());
    if (c.expected.empty())
        EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
    else
        EXPECT_EQ(lines, std::vector<std::string>{c.expected});
}

// The shutter cases show three ways to one unit: index 52 gives 20000, the item "1/100" gives
// 10000, and text without a fraction ends at 100000. An empty expectation means that the text is
// ignored. The case names become part of the test names, so they must be unique and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Actions, CardActionTest,
    ::testing::Values(
        CardCase{"ValueChange", A::m_brightnessCard,
                 [](CustomAdjustCameraCard *c) { emit c->valueChanged(12, false); }, "vpa:0=12 manual"},
        CardCase{"ShutterIndexBecomesMicroseconds", A::m_kmCard,
                 [](CustomAdjustCameraCard *c) { emit c->valueChanged(52, false); }, "xu:12=20000"},
        CardCase{"PlusAtTheMaximumSendsTheMaximum", A::m_brightnessCard,
                 [](CustomAdjustCameraCard *c) {
                     // 64 is the top of the brightness range, so "+" has nowhere to go and the
                     // write repeats 64 instead of sending 65.
                     c->setValue(64);
                     emit c->addEvent();
                 },
                 "vpa:0=64 manual"},
        CardCase{"MinusOneStep", A::m_gammaCard,
                 [](CustomAdjustCameraCard *c) {
                     // One step below 150 is 149; only the stepped value may reach the camera, not
                     // the 150 set here.
                     c->setValue(150);
                     emit c->minEvent();
                 },
                 "vpa:5=149 manual"},
        CardCase{"ShutterMinusFromFiftieth", A::m_kmCard,
                 [](CustomAdjustCameraCard *c) {
                     // The step is counted in shutter positions, not in microseconds. From
                     // position 52 (1/50 s, 20000) one step down is 1/60 s: 1000000 / 60 rounds to
                     // 16667.
                     c->setSingleStep(1);
                     c->setValue(52);
                     emit c->minEvent();
                 },
                 "xu:12=16667"},
        CardCase{"ShutterItem", A::m_kmCard,
                 [](CustomAdjustCameraCard *c) { emit c->combBoxCurTextChanged(QStringLiteral("1/100")); },
                 "xu:12=10000"},
        CardCase{"ShutterTextWithoutAFraction", A::m_kmCard,
                 [](CustomAdjustCameraCard *c) { emit c->combBoxCurTextChanged(QStringLiteral("abc")); },
                 "xu:12=100000"},
        CardCase{"ColourTemperatureItem", A::m_awbCard,
                 [](CustomAdjustCameraCard *c) { emit c->combBoxCurTextChanged(QStringLiteral("5000K")); },
                 "xu:14=5000"},
        CardCase{"GainItem", A::m_gainCard,
                 [](CustomAdjustCameraCard *c) { emit c->combBoxCurTextChanged(QStringLiteral("12")); },
                 "vpa:9=12 manual"},
        CardCase{"IsoTextThatIsNoNumber", A::m_isoCard,
                 [](CustomAdjustCameraCard *c) { emit c->combBoxCurTextChanged(QStringLiteral("x")); }, ""},
        CardCase{"OtherCardsIgnoreTheirComboText", A::m_brightnessCard,
                 [](CustomAdjustCameraCard *c) { emit c->combBoxCurTextChanged(QStringLiteral("7")); }, ""},
        CardCase{"ResetWritesTheScenesDefault", A::m_gainCard,
                 [](CustomAdjustCameraCard *c) { emit c->resetEvent(false); }, "vpa:9=32 manual"},
        CardCase{"ShutterResetWritesTheDefaultTime", A::m_kmCard,
                 [](CustomAdjustCameraCard *c) { emit c->resetEvent(false); }, "xu:12=10000"}),
    [](const ::testing::TestParamInfo<CardCase> &info) { return std::string(info.param.name); });

// Actions taken while the camera is not ready must be dropped, not kept for later. Readiness is
// therefore restored before the contrast marker is sent: a stored action would have its chance to
// arrive too, and the list must hold the marker alone.
TEST_F(HandlerTest, CardsSendNothingWhileTheCameraIsNotReady)
{
    prepare(CameraSetup::Full);
    startWindow();
    access().get(A::m_cameraReady) = false;
    emit card(A::m_brightnessCard)->valueChanged(12, false);
    emit card(A::m_kmCard)->combBoxCurTextChanged(QStringLiteral("1/100"));
    emit card(A::m_gainCard)->addEvent();
    // Flushing while the flag is still off makes anything the three actions had queued leave now,
    // ahead of the marker.
    access().get(A::m_effectThrottle)->flushNow();
    access().get(A::m_cameraReady) = true;
    emit card(A::m_contrastCard)->valueChanged(33, false);
    ASSERT_TRUE(waitForWrites(1));
    EXPECT_EQ(describe(writes()), std::vector<std::string>{"vpa:1=33 manual"});
}

// ---- a card's slider under the user's hand --------------------------------------------------
// Whatever moves the knob reaches the camera, and "+" or "-" then steps from what the camera has.
// The window is shown and the user's clicks, keys and wheel go through it.

enum class SliderMove { ClickRight, ClickLeft, KeyUp, KeyDown, KeyPageUp, WheelUp };

struct SliderCase {
    const char *name;
    CustomAdjustCameraCard *MainWindow::*card;
    int property;    // the camera's VideoProcAmp control
    int start;       // the camera's value, on the knob too
    SliderMove move; // what the user does to the slider
    int moved;       // where the knob goes and what the camera gets
    bool plus;       // then "+", else "-"
};

void PrintTo(const SliderCase &c, std::ostream *out)
{
    *out << c.name;
}

// Sends real window input to a card's slider, unlike the card tests above, which emit the signals
// themselves.
class SliderMoveTest : public HandlerTest, public ::testing::WithParamInterface<SliderCase> {
protected:
    // Builds the expected line through describe(), so it cannot differ from the actual one in
    // format. The mode is manual because autoMode is false.
    static std::string write(int property, int value)
    {
        return describe(DeviceWrite{DeviceWrite::VideoProcAmp, property, value, false, 0});
    }
    // The click goes to the window at the widget's mapped position, so Qt finds the receiver
    // itself. A widget that is covered, or scrolled out of view, would not get it.
    static void click(MainWindow *window, QWidget *widget, const QPoint &at)
    {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(window, at));
    }
    // Asks the style where the handle is, in the slider's own coordinates. The option is filled by
    // hand because QSlider's own initStyleOption is protected. Its upsideDown field stays false,
    // which fits a horizontal slider running from left to right.
    static QRect knob(CustomSlider *slider)
    {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.subControls = QStyle::SC_All;
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    }
};

// Moves the knob, checks that the camera, the card's value and the number box all follow, and then
// presses a step button. The last check covers both writes in order: for a track click from
// brightness 0 to 12 followed by "+", the camera gets 12 and then 13.
TEST_P(SliderMoveTest, TheCameraGetsWhatTheKnobShowsAndTheStepButtonsStepFromIt)
{
    const SliderCase &c = GetParam();
    prepare(CameraSetup::Full);
    MainWindow *window = startWindow();
    CustomAdjustCameraCard *target = card(c.card);
    CustomSlider *slider = target->slider();
    ASSERT_TRUE(showCard(window, target));
    ASSERT_TRUE(target->isEnabled());
    // The card has to start from the camera's value, as the expected positions are counted from
    // there.
    ASSERT_EQ(target->value(), c.start);
    // Leaves out anything logged while the window was being shown, so that the first write counted
    // is the knob's.
    m_rig->clearLogs();

    const QRect handle = knob(slider);
    // Measured from the handle's centre, a full handle width plus 20 pixels is sure to land
    // outside the handle, so the click hits the track and moves the knob by a page.
    const QPoint beside(handle.width() + 20, 0);
    switch (c.move) {
    case SliderMove::ClickRight:
        click(window, slider, handle.center() + beside);
        break;
    case SliderMove::ClickLeft:
        click(window, slider, handle.center() - beside);
        break;
    case SliderMove::KeyUp:
    case SliderMove::KeyDown:
    case SliderMove::KeyPageUp:
    case SliderMove::WheelUp: {
        // A click on the knob itself gives the slider the keyboard and moves nothing.
        click(window, slider, handle.center());
        // Without the focus a key press would go to another widget, and the case would say nothing
        // about the slider.
        ASSERT_TRUE(slider->hasFocus());
        ASSERT_EQ(target->value(), c.start);
        if (c.move == SliderMove::WheelUp) {
            const QPoint at = slider->mapTo(window, handle.center());
            // An angle delta of 120 is one notch of an ordinary wheel, turned away from the user.
            QWindowSystemInterface::handleWheelEvent(window->windowHandle(), at, window->mapToGlobal(at), QPoint(),
                                                     QPoint(0, 120));
            // Window system events can be queued; this delivers the wheel event before the checks
            // below look at the slider.
            QWindowSystemInterface::flushWindowSystemEvents();
            break;
        }
        const Qt::Key key = c.move == SliderMove::KeyUp     ? Qt::Key_Up
                            : c.move == SliderMove::KeyDown ? Qt::Key_Down
                                                            : Qt::Key_PageUp;
        QTest::keyClick(window->windowHandle(), key);
        break;
    }
    }
    EXPECT_EQ(slider->value(), c.moved) << "the knob";
    std::vector<std::string> expected;
    // In the wheel case the knob stays where it was, so no write is expected yet. One sent by
    // mistake is still caught, because it would appear in the final comparison.
    if (c.moved != c.start) {
        expected.push_back(write(c.property, c.moved));
        EXPECT_TRUE(waitForWrites(1)) << "the camera never heard of the knob's " << c.moved;
        EXPECT_EQ(describe(writes()), expected);
    }
    EXPECT_EQ(target->value(), c.moved);
    EXPECT_EQ(target->valueEdit()->text().toStdString(), std::to_string(c.moved)) << "the number box";

    QPushButton *step = c.plus ? target->plusButton() : target->minusButton();
    // The button is part of the same scrolled card, so it is clicked through the window as well.
    click(window, step, step->rect().center());
    // The step is counted from where the knob went, not from the starting value: saturation 64
    // paged down to 54 must become 55 with "+". Stepping from the old value would give 65.
    const int stepped = c.moved + (c.plus ? 1 : -1);
    expected.push_back(write(c.property, stepped));
    // Waits for two writes, or for one after the wheel, where the step is the only change.
    EXPECT_TRUE(waitForWrites(expected.size()));
    EXPECT_EQ(describe(writes()), expected);
    EXPECT_EQ(target->value(), stepped);
    EXPECT_EQ(target->valueEdit()->text().toStdString(), std::to_string(stepped));
}

// The start values are the ones the simulated camera reports after opening; the test asserts them
// before it touches the slider.
INSTANTIATE_TEST_SUITE_P(
    Cases, SliderMoveTest,
    ::testing::Values(
        // Brightness -64..64 pages by 12, saturation 0..100 by 10.
        SliderCase{"BrightnessTrackRightThenPlus", A::m_brightnessCard, VideoProcAmp_Brightness, 0,
                   SliderMove::ClickRight, 12, true},
        SliderCase{"BrightnessTrackLeftThenMinus", A::m_brightnessCard, VideoProcAmp_Brightness, 0,
                   SliderMove::ClickLeft, -12, false},
        SliderCase{"SaturationTrackLeftThenPlus", A::m_saturationCard, VideoProcAmp_Saturation, 64,
                   SliderMove::ClickLeft, 54, true},
        SliderCase{"SaturationTrackRightThenMinus", A::m_saturationCard, VideoProcAmp_Saturation, 64,
                   SliderMove::ClickRight, 74, false},
        SliderCase{"BrightnessUpThenPlus", A::m_brightnessCard, VideoProcAmp_Brightness, 0, SliderMove::KeyUp, 1,
                   true},
        SliderCase{"SaturationDownThenPlus", A::m_saturationCard, VideoProcAmp_Saturation, 64, SliderMove::KeyDown,
                   63, true},
        SliderCase{"SaturationPageUpThenMinus", A::m_saturationCard, VideoProcAmp_Saturation, 64,
                   SliderMove::KeyPageUp, 74, false},
        // The sliders leave the wheel to the page even with the keyboard: nothing moves.
        SliderCase{"BrightnessWheelThenPlus", A::m_brightnessCard, VideoProcAmp_Brightness, 0, SliderMove::WheelUp, 0,
                   true}),
    [](const ::testing::TestParamInfo<SliderCase> &info) { return std::string(info.param.name); });

struct GroupCase {
    const char *name;
    QToolButton *MainWindow::*button;
    // Names from the test's own table, in that table's order, since the two lists are compared
    // element by element.
    std::vector<std::string> cards;
};

void PrintTo(const GroupCase &c, std::ostream *out)
{
    *out << c.name;
}

// Runs one GroupCase per test, one for each reset button.
class GroupResetTest : public HandlerTest, public ::testing::WithParamInterface<GroupCase> {};

// Listens to the reset signal of every card in the table, clicks one row's button and collects the
// names of the cards that signalled. Comparing the whole list shows both that the row's cards were
// reset and that the other rows were left alone.
TEST_P(GroupResetTest, EveryCardOfTheRowResetsOnce)
{
    const GroupCase &c = GetParam();
    prepare(CameraSetup::Full);
    startWindow();
    // Kept in panel order, row by row; recorders[i] below belongs to cards[i].
    const std::pair<std::string, CustomAdjustCameraCard *MainWindow::*> cards[] = {
        {"Brightness", A::m_brightnessCard},
        {"Contrast", A::m_contrastCard},
        {"Sharpness", A::m_sharpnessCard},
        {"Saturation", A::m_saturationCard},
        {"Gamma", A::m_gammaCard},
        {"Hue", A::m_hueCard},
        {"Exposure", A::m_exposureCard},
        {"Km", A::m_kmCard},
        {"Gain", A::m_gainCard},
        {"ISO", A::m_isoCard},
        {"BacklightCompensation", A::m_backlightCompensationCard},
        {"Aj", A::m_ajCard},
        {"WhiteBalance", A::m_whiteBalanceCard},
        {"AWB", A::m_awbCard},
        {"Red", A::m_redCard},
        {"Blue", A::m_blueCard},
        {"Focus", A::m_focusCard},
    };
    std::vector<std::unique_ptr<test::SignalRecorder>> recorders;
    for (const auto &[name, member] : cards)
        recorders.push_back(std::make_unique<test::SignalRecorder>(card(member), "resetEvent"));

    QToolButton *button = access().get(c.button);
    // A disabled button ignores click(), so it is enabled here whatever state the camera's modes
    // left it in.
    button->setEnabled(true);
    button->click();

    std::vector<std::string> reset;
    for (std::size_t i = 0; i < recorders.size(); ++i) {
        const auto &emissions = recorders[i]->emissions();
        if (emissions.empty())
            continue;
        // The name is added once however often the card signalled, so a double reset would not
        // show in the final list and needs this check.
        EXPECT_EQ(emissions.size(), 1u) << cards[i].first;
        EXPECT_EQ(emissions[0].args.value(0).toBool(), false) << cards[i].first;
        reset.push_back(cards[i].first);
    }
    EXPECT_EQ(reset, c.cards);
}

// Hue has a row and a button of its own, so the image button must leave it out. The exposure and
// white balance rows mix ordinary controls with extension-unit ones.
INSTANTIATE_TEST_SUITE_P(
    Rows, GroupResetTest,
    ::testing::Values(GroupCase{"Image", A::m_imageResetButton, {"Brightness", "Contrast", "Sharpness", "Saturation", "Gamma"}},
                      GroupCase{"Hue", A::m_hueResetButton, {"Hue"}},
                      GroupCase{"Exposure", A::m_exposureResetButton,
                                {"Exposure", "Km", "Gain", "ISO", "BacklightCompensation", "Aj"}},
                      GroupCase{"WhiteBalance", A::m_whiteBalanceResetButton, {"WhiteBalance", "AWB", "Red", "Blue"}},
                      GroupCase{"Focus", A::m_focusResetButton, {"Focus"}}),
    [](const ::testing::TestParamInfo<GroupCase> &info) { return std::string(info.param.name); });

// ---- automatic-mode switches --------------------------------------------------------------

struct SwitchCase {
    const char *name;
    CameraSetup setup;
    ToggleSwitch *MainWindow::*sw;
    // The order counts: these are the writes as they must arrive at the device.
    std::vector<std::string> expected;
};

void PrintTo(const SwitchCase &c, std::ostream *out)
{
    *out << c.name;
}

// Runs one SwitchCase per test; the setup varies too, because a camera without the extension unit
// gets fewer writes.
class SwitchOffTest : public HandlerTest, public ::testing::WithParamInterface<SwitchCase> {};

// Switching automatic mode off must send the scene's stored values for the whole group, not only
// for the control that had the automatic mode.
TEST_P(SwitchOffTest, ManualModeTakesTheScenesValuesBack)
{
    const SwitchCase &c = GetParam();
    prepare(c.setup);
    startWindow();
    probe();
    giveSceneValues();
    ToggleSwitch *sw = access().get(c.sw);
    {
        // Puts the switch on without its handler running. Switching it off afterwards is then a
        // real change, and no automatic request gets mixed into the log.
        const QSignalBlocker blocker(sw);
        sw->setChecked(true);
    }
    m_rig->clearLogs();
    sw->setChecked(false);
    ASSERT_TRUE(waitForWrites(c.expected.size()));
    EXPECT_EQ(describe(writes()), c.expected);
}

// Red and Blue are sent with 50 added, so their scene range -50..50 becomes 0..100 at the device:
// 10 arrives as 60 and -20 as 30. The other values go out as they stand in the scene. The Plain
// camera gets only the ordinary white balance write, although the scene still holds the
// extension-unit values.
INSTANTIATE_TEST_SUITE_P(
    Modes, SwitchOffTest,
    ::testing::Values(SwitchCase{"ExposureWithTheUnit", CameraSetup::Full, A::m_exposureAutoSwitch,
                                 {"cc:4=-5 manual", "xu:12=20000", "vpa:9=40 manual", "xu:15=800"}},
                      SwitchCase{"WhiteBalanceWithTheUnit", CameraSetup::Full, A::m_whiteBalanceAutoSwitch,
                                 {"vpa:7=5000 manual", "xu:11=60", "xu:10=30", "xu:14=4300"}},
                      SwitchCase{"WhiteBalanceWithoutTheUnit", CameraSetup::Plain, A::m_whiteBalanceAutoSwitch,
                                 {"vpa:7=5000 manual"}}),
    [](const ::testing::TestParamInfo<SwitchCase> &info) { return std::string(info.param.name); });

// The Flaky camera accepts automatic exposure and yet stays manual. The panel locks its cards at
// once, later finds out from the camera, and has to undo the change: switch off, cards enabled
// again and the scene's exposure written by hand.
TEST_F(HandlerTest, CameraThatStaysManualTurnsTheSwitchBackOff)
{
    prepare(CameraSetup::Flaky);
    startWindow();
    probe();
    giveSceneValues();
    ToggleSwitch *sw = access().get(A::m_exposureAutoSwitch);
    {
        // Sets a known start, off and operable, without causing a toggle that the recorder or the
        // log would count.
        const QSignalBlocker blocker(sw);
        sw->setChecked(false);
        sw->setEnabled(true);
    }
    test::SignalRecorder toggles(sw, "toggled");
    test::MessageCapture messages;
    m_rig->clearLogs();

    sw->setChecked(true);
    ASSERT_EQ(toggles.emissions().size(), 1u);
    // The lock does not wait for the camera's answer; it is checked right after the switch
    // changes.
    EXPECT_FALSE(card(A::m_kmCard)->isEnabled());
    // The verification runs after a delay, hence a longer limit than the usual five seconds.
    ASSERT_TRUE(waitUntil([&] { return !sw->isChecked(); }, 15000)) << "the switch stayed on";
    // Still only the one toggle made by the test: a second one would start the switch-off handler,
    // which sends the values of the whole group.
    EXPECT_EQ(toggles.emissions().size(), 1u) << "turning it back off was reported";
    EXPECT_EQ(messages.count(QStringLiteral("[auto] Exposure: 设备未进入 auto, 已恢复手动")), 1);
    EXPECT_TRUE(card(A::m_exposureCard)->isEnabled());
    EXPECT_TRUE(card(A::m_kmCard)->isEnabled());
    EXPECT_TRUE(access().get(A::m_exposureResetButton)->isEnabled());
    // The automatic request, then the scene's value by hand.
    ASSERT_TRUE(waitForWrites(2));
    // Both writes carry the scene's -5 and differ only in mode. The shutter, gain and ISO values
    // must not follow, unlike when the user switches the mode off.
    EXPECT_EQ(describe(writes()), (std::vector<std::string>{"cc:4=-5 auto", "cc:4=-5 manual"}));
}

// Calls the verification directly with a stale serial, with another scene and with failing reads;
// none of them may turn the switch off. After that the delayed verifications run by themselves,
// and only the one holding the latest serial may act.
TEST_F(HandlerTest, VerificationBelongsToTheLatestChangeOfTheSwitch)
{
    constexpr int exposureMode = 1; // the panel's order: hue, exposure, white balance, focus
    prepare(CameraSetup::Flaky);
    startWindow();
    probe();
    giveSceneValues();
    ToggleSwitch *sw = access().get(A::m_exposureAutoSwitch);
    {
        const QSignalBlocker blocker(sw);
        sw->setChecked(false);
    }
    test::MessageCapture messages;
    const int scene = access().get(A::m_currentSceneIndex);
    // A reference to the window's own counter, so reading it after a change of the switch gives
    // the number of that change.
    qint64 &serial = access().get(A::m_exposureAutoToggleSeq);

    // On and off again within the delay: by the time the first verification runs the switch is
    // on once more (a third change), so only the serial tells it that it speaks for nobody.
    sw->setChecked(true);
    const qint64 first = serial;
    sw->setChecked(false);
    sw->setChecked(true);
    const qint64 latest = serial;
    // If both changes had the same number, the stale call below would be no different from a
    // current one.
    ASSERT_NE(first, latest);

    access().call(A::verifyAutoModeEntered, exposureMode, scene, first, -5);
    EXPECT_TRUE(sw->isChecked()) << "a stale verification turned the switch off";
    // Another scene shown since has the last word too.
    access().call(A::verifyAutoModeEntered, exposureMode, scene + 1, latest, -5);
    EXPECT_TRUE(sw->isChecked()) << "a verification for another scene turned the switch off";
    // A read that fails proves nothing.
    m_rig->fail(Op::CcGet, E_FAIL, 1, 0, CameraControl_Exposure);
    m_rig->fail(Op::CcGetRange, E_FAIL, 1, 0, CameraControl_Exposure);
    access().call(A::verifyAutoModeEntered, exposureMode, scene, latest, -5);
    EXPECT_TRUE(sw->isChecked()) << "a failed read turned the switch off";
    // Looks at the three calls together: none of them may have reported a camera that stayed
    // manual.
    EXPECT_EQ(messages.count(QStringLiteral("[auto] Exposure: 设备未进入 auto")), 0);
    // The delayed verification needs working reads again, or it could not find out that the camera
    // is still manual.
    m_rig->clearFaults();

    // The timers of the three changes: only the last one looks at the camera.
    ASSERT_TRUE(waitUntil([&] { return !sw->isChecked(); }, 15000)) << "the switch stayed on";
    // Exactly one report, although the switch was changed three times.
    EXPECT_EQ(messages.count(QStringLiteral("[auto] Exposure: 设备未进入 auto")), 1);
}

// With no scene to take values from, a switch still enables and disables its cards but must send
// nothing to the camera.
TEST_F(HandlerTest, SwitchesWithoutAScenePanelOnly)
{
    prepare(CameraSetup::Full);
    startWindow();
    probe();
    // Emptied after probe(), so the panel has been through a normal query before it loses its
    // scenes.
    access().get(A::m_scenes).clear();
    ToggleSwitch *sw = access().get(A::m_exposureAutoSwitch);
    {
        // Starts from on without running the handler, so both directions are then tested as real
        // changes: off enables the cards, on disables them.
        const QSignalBlocker blocker(sw);
        sw->setChecked(true);
    }
    m_rig->clearLogs();
    sw->setChecked(false);
    EXPECT_TRUE(card(A::m_exposureCard)->isEnabled());
    EXPECT_TRUE(card(A::m_kmCard)->isEnabled());
    sw->setChecked(true);
    EXPECT_FALSE(card(A::m_exposureCard)->isEnabled());
    EXPECT_FALSE(card(A::m_kmCard)->isEnabled());
    // A card needs no scene to send its value, so this write must arrive. It ends the wait, and
    // the comparison then requires that neither change of the switch left a write beside it.
    emit card(A::m_contrastCard)->valueChanged(33, false);
    ASSERT_TRUE(waitForWrites(1));
    EXPECT_EQ(describe(writes()), std::vector<std::string>{"vpa:1=33 manual"});
}
