/*
 * Drives a 200 x 200 joystick widget with synthetic mouse events and checks the values it sends
 * through its setters, its knob position, its speeds and its painted colours. A press on an arrow
 * steps pan or tilt at once and then repeats, while a press on the centre starts a drag whose
 * deflection becomes a speed. The fixture plays the window's part: its callbacks read and write
 * its own pan and tilt and log the setter calls in order. Most tests call the timer handlers by
 * hand and move an injected millisecond clock, so their results don't depend on real time.
 */
#include "TestInput.h"

#include "widgets/CustomJoystick.h"

#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exposes the timer handlers so that a test steps them itself, in place of waiting real time.
class SteppedJoystick : public CustomJoystick {
public:
    using CustomJoystick::longPressTimer;
    using CustomJoystick::moveTimer;
    using CustomJoystick::onLongPressTick;
    using CustomJoystick::onMoveTick;
};

// One setter call: 'P' for pan or 'T' for tilt, with the absolute value that was set, not the
// step. The equality operator lets whole logs be compared as vectors, which also checks their
// order.
struct Call {
    char axis;
    int value;
    bool operator==(const Call &o) const { return axis == o.axis && value == o.value; }
};

// GoogleTest uses this to print a failed comparison as, for example, T5 in place of raw bytes.
std::ostream &operator<<(std::ostream &os, const Call &c)
{
    return os << c.axis << c.value;
}

// A 200 x 200 joystick whose callbacks behave like the window's: the getter returns what the
// setter stored. Nothing here runs the event loop, so no real timer fires.
class Joystick : public ::testing::Test {
protected:
    void SetUp() override
    {
        stick.resize(200, 200);
        stick.recenter();
        install();
        stick.setClock([this] { return now; });
    }
    // The lambdas capture the fixture and read its members when called, so a test may still change
    // pan, tilt or the clock after SetUp. Only setters are logged; getter calls leave no trace.
    void install()
    {
        stick.setPanGetter([this] { return pan; });
        stick.setTiltGetter([this] { return tilt; });
        stick.setPanSetter([this](int v) {
            pan = v;
            calls.push_back({'P', v});
        });
        stick.setTiltSetter([this](int v) {
            tilt = v;
            calls.push_back({'T', v});
        });
    }
    // One tick of the move timer, 10 ms after the previous one.
    void tick()
    {
        // The clock moves before the handler runs, so the handler already sees the new time.
        now += 10;
        stick.onMoveTick();
    }

    SteppedJoystick stick;
    int pan = 0;
    int tilt = 0;
    // Milliseconds returned by the injected clock. It stands still unless tick() or a test moves
    // it.
    qint64 now = 100000;
    std::vector<Call> calls;
};

// Each arrow point lies 60 px from the centre, so these hold only for the 200 x 200 size. A press
// at kCentre takes hold of the knob instead.
const QPoint kUp(100, 40), kDown(100, 160), kLeft(40, 100), kRight(160, 100), kCentre(100, 100);

struct ClickCase {
    const char *name;
    QPoint at;
    int pan, tilt;
    int panMin, panMax, tiltMin, tiltMax;
    std::vector<Call> expected;
};

void PrintTo(const ClickCase &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class JoystickClick : public Joystick, public ::testing::WithParamInterface<ClickCase> {};

// The press and the release are both sent before the log is compared, so a step added by the
// release would fail here too.
TEST_P(JoystickClick, StepsOnceAtThePress)
{
    const ClickCase &c = GetParam();
    pan = c.pan;
    tilt = c.tilt;
    stick.setRanges(c.panMin, c.panMax, c.tiltMin, c.tiltMax);
    test::press(&stick, c.at);
    test::release(&stick, c.at);
    EXPECT_EQ(calls, c.expected);
}

// Steps depend on the range: pan moves by 10 within ±175 but by 6 within ±100. A step past a limit
// is cut to it (87 + 5 gives 89, not 92), and one that would change nothing, as at -175 going
// left, makes no call.
INSTANTIATE_TEST_SUITE_P(
    Table, JoystickClick,
    ::testing::Values(ClickCase{"UpFromZero", kUp, 0, 0, -175, 175, -89, 89, {{'T', 5}}},
                      ClickCase{"Down", kDown, 0, 0, -175, 175, -89, 89, {{'T', -5}}},
                      ClickCase{"Right", kRight, 0, 0, -175, 175, -89, 89, {{'P', 10}}},
                      ClickCase{"Left", kLeft, 0, 0, -175, 175, -89, 89, {{'P', -10}}},
                      ClickCase{"LeftAtLowerLimit", kLeft, -175, 0, -175, 175, -89, 89, {}},
                      ClickCase{"UpClampedAtLimit", kUp, 0, 87, -175, 175, -89, 89, {{'T', 89}}},
                      ClickCase{"DigitalPanRange", kRight, 0, 0, -100, 100, -100, 100, {{'P', 6}}},
                      ClickCase{"AllLimitsZero", kRight, 0, 0, 0, 0, 0, 0, {}},
                      ClickCase{"KnobIsNoArrow", kCentre, 0, 0, -175, 175, -89, 89, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Joystick, AllLimitsZeroNeverCallsASetter)
{
    stick.setRanges(0, 0, 0, 0);
    for (QPoint arrow : {kUp, kDown, kLeft, kRight}) {
        test::press(&stick, arrow);
        // Twenty ticks reach past the ten silent ones at the start of a hold, so the repetition
        // gets its chance to call a setter as well.
        for (int i = 0; i < 20; ++i)
            stick.onLongPressTick();
        test::release(&stick, arrow);
    }
    test::press(&stick, kCentre);
    test::move(&stick, {200, 0});
    for (int i = 0; i < 50; ++i)
        tick();
    EXPECT_TRUE(calls.empty());
}

// Tilt has both its getter and setter here, yet even tilt must stay silent while the pan pair is
// absent. The knob still follows the pointer: 80 px up is cut to 72, hence y = 28.
TEST_F(Joystick, WithoutAllCallbacksOnlyTheKnobMoves)
{
    SteppedJoystick bare;
    bare.resize(200, 200);
    bare.recenter();
    int got = 0;
    bare.setTiltGetter([] { return 0; });
    bare.setTiltSetter([&](int) { ++got; });
    test::press(&bare, kUp);
    test::release(&bare, kUp);
    test::press(&bare, kCentre);
    test::move(&bare, {100, 20});
    EXPECT_EQ(bare.knobPosition(), QPoint(100, 28));
    for (int i = 0; i < 20; ++i)
        bare.onMoveTick();
    EXPECT_EQ(got, 0);
}

// One step at the press, nothing until the press has lasted 500 ms, then +3 every 50 ms tick
// until the limit, and silence after it.
TEST_F(Joystick, HoldingAnArrowRepeatsUntilTheLimit)
{
    test::press(&stick, kUp);
    EXPECT_TRUE(stick.longPressTimer()->isActive());
    EXPECT_EQ(stick.longPressTimer()->interval(), 50);
    EXPECT_EQ(calls, (std::vector<Call>{{'T', 5}}));
    EXPECT_EQ(stick.heldDirection(), CustomJoystick::Up);

    // Ten ticks of 50 ms make up the 500 ms. The injected clock doesn't move here, so the delay is
    // counted in ticks.
    for (int i = 0; i < 10; ++i)
        stick.onLongPressTick();
    EXPECT_EQ(calls.size(), 1u);

    std::vector<Call> expected{{'T', 5}};
    // From 8 to 89 in steps of 3 is 28 calls, so 12 of the 40 ticks below fall after the limit and
    // must add nothing.
    for (int value = 8; value <= 89; value += 3)
        expected.push_back({'T', value});
    for (int i = 0; i < 40; ++i)
        stick.onLongPressTick();
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(tilt, 89);

    test::release(&stick, kUp);
    EXPECT_FALSE(stick.longPressTimer()->isActive());
    EXPECT_EQ(stick.heldDirection(), CustomJoystick::None);
}

// The real timer drives the repetition as well.
TEST_F(Joystick, RepetitionRunsOnTheRealTimer)
{
    test::press(&stick, kRight);
    // This wait runs the event loop, which lets the widget's own timer fire. The number of
    // repetitions by then may vary, so only the first two calls are compared exactly: a step of 10
    // at the press, then one of 5.
    QTRY_VERIFY_WITH_TIMEOUT(calls.size() >= 3, 5000);
    test::release(&stick, kRight);
    EXPECT_EQ(calls[0], (Call{'P', 10}));
    EXPECT_EQ(calls[1], (Call{'P', 15}));
    const size_t seen = calls.size();
    // Longer than two 50 ms intervals, so a timer still running after the release would show up as
    // further calls.
    QTest::qWait(120);
    EXPECT_EQ(calls.size(), seen);
}

// A drag from the centre to a pointer position, which may lie beyond the knob's reach, with the
// knob position and signed speeds it must give. Right and up are positive, although y grows
// downwards on the widget.
struct DragCase {
    const char *name;
    QPoint to;
    QPoint knob;
    int panSpeed, tiltSpeed;
};

void PrintTo(const DragCase &c, std::ostream *os)
{
    *os << c.name;
}

class JoystickDrag : public Joystick, public ::testing::WithParamInterface<DragCase> {};

TEST_P(JoystickDrag, DeflectionSetsProportionalSpeeds)
{
    const DragCase &c = GetParam();
    test::press(&stick, kCentre);
    ASSERT_TRUE(stick.isDragging());
    test::move(&stick, c.to);
    EXPECT_EQ(stick.knobPosition(), c.knob);
    EXPECT_EQ(stick.panSpeed(), c.panSpeed);
    EXPECT_EQ(stick.tiltSpeed(), c.tiltSpeed);
}

// The knob reaches 72 px from the centre, where the speeds are 175 and 89; fractions are dropped.
// Diagonal: the offset (100, -100) is shortened to length 72, about 50.9 on each axis, kept as 50.
// That gives 175 * 50 / 72 = 121 for pan and 89 * 50 / 72 = 61 for tilt.
INSTANTIATE_TEST_SUITE_P(Table, JoystickDrag,
                         ::testing::Values(DragCase{"Right100", {200, 100}, {172, 100}, 175, 0},
                                           DragCase{"Up36", {100, 64}, {100, 64}, 0, 44},
                                           DragCase{"Down72", {100, 172}, {100, 172}, 0, -89},
                                           DragCase{"LeftHalf", {64, 100}, {64, 100}, -87, 0},
                                           DragCase{"Diagonal", {200, 0}, {150, 50}, 121, 61}),
                         [](const auto &info) { return std::string(info.param.name); });

// A full deflection to the right: the first tick applies what has gathered (1), then each axis
// waits 100 ms, so the next call carries the ten ticks since (18).
TEST_F(Joystick, DragStepsAtMostEvery100Ms)
{
    test::press(&stick, kCentre);
    test::move(&stick, {200, 100});
    EXPECT_TRUE(stick.moveTimer()->isActive());
    tick();
    EXPECT_EQ(calls, (std::vector<Call>{{'P', 1}}));
    for (int i = 0; i < 9; ++i)
        tick();
    EXPECT_EQ(calls.size(), 1u);
    tick();
    EXPECT_EQ(calls, (std::vector<Call>{{'P', 1}, {'P', 19}}));
    // Fractions carry over between calls. At speed 175 a 10 ms tick gathers 1.75: the first call
    // sends 1 and keeps 0.75, the second has 18.25 and sends 18, the third has 17.75 and sends 17,
    // which makes 36.
    for (int i = 0; i < 10; ++i)
        tick();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], (Call{'P', 36}));
}

// Reversing across the centre acts at the next tick instead of waiting out the 100 ms.
TEST_F(Joystick, ReversalResetsThatAxis)
{
    test::press(&stick, kCentre);
    test::move(&stick, {200, 100});
    tick();
    // This tick falls inside the 100 ms gap, so its movement is gathered but not sent: 0.75 + 1.75
    // = 2.5 is waiting. Had the reversal kept it, the next tick would leave 0.75 and send nothing;
    // starting from zero, -1.75 sends -1 and pan returns to 0.
    tick();
    ASSERT_EQ(calls.size(), 1u);
    test::move(&stick, {0, 100});
    EXPECT_EQ(stick.panSpeed(), -175);
    tick();
    EXPECT_EQ(calls, (std::vector<Call>{{'P', 1}, {'P', 0}}));
}

// Pushing against the limit must not bank movement: after a long push, reversing starts from
// scratch, and no setter is called while pushing.
TEST_F(Joystick, PushingAgainstTheLimitCallsNothing)
{
    // Pan starts at the upper limit that applies when a test doesn't call setRanges.
    pan = 175;
    test::press(&stick, kCentre);
    test::move(&stick, {200, 100});
    for (int i = 0; i < 100; ++i)
        tick();
    EXPECT_TRUE(calls.empty());
}

// The clock is the only time the drag follows: with it standing still only the first step goes.
TEST_F(Joystick, SendGapFollowsTheInjectedClock)
{
    test::press(&stick, kCentre);
    test::move(&stick, {200, 100});
    // The handler runs without tick(), so the clock stays put while each run still gathers 1.75.
    // After 51 runs that is 89.25, of which 1 has been sent, so the call after the 100 ms jump
    // brings pan to about 89.
    for (int i = 0; i < 50; ++i)
        stick.onMoveTick();
    EXPECT_EQ(calls, (std::vector<Call>{{'P', 1}}));
    now += 100;
    stick.onMoveTick();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_GT(calls[1].value, 80);
}

TEST_F(Joystick, AnyReleaseStopsEverything)
{
    test::press(&stick, kCentre);
    test::move(&stick, {150, 80});
    tick();
    // The right button ends the drag here: a release stops the movement whichever button it
    // reports.
    test::release(&stick, {150, 80}, Qt::RightButton);
    EXPECT_FALSE(stick.isDragging());
    EXPECT_FALSE(stick.moveTimer()->isActive());
    EXPECT_FALSE(stick.longPressTimer()->isActive());
    EXPECT_EQ(stick.panSpeed(), 0);
    EXPECT_EQ(stick.tiltSpeed(), 0);
    EXPECT_EQ(stick.knobPosition(), kCentre);
    const size_t seen = calls.size();
    // The handler is called by hand although its timer has stopped, which shows that no speed or
    // gathered movement outlives the release.
    for (int i = 0; i < 30; ++i)
        tick();
    EXPECT_EQ(calls.size(), seen);
    // and moves without a new press on the knob do nothing
    test::move(&stick, {190, 100});
    EXPECT_EQ(stick.knobPosition(), kCentre);
}

TEST_F(Joystick, SetKnobPositionClampsAndIsIgnoredWhileHeld)
{
    // Each axis is clamped to ±1 by itself and scaled by 72: 2.0 gives 100 + 72 and -0.5 gives 100
    // - 36. Unlike a drag, the result isn't pulled back into the circle.
    stick.setKnobPosition(2.0, -0.5);
    EXPECT_EQ(stick.knobPosition(), QPoint(172, 64));
    // 0.999 * 72 is 71.9, and the offset is cut to 71 towards the centre on both sides: 100 - 71 =
    // 29 and 100 + 71 = 171.
    stick.setKnobPosition(-0.999, 0.999);
    EXPECT_EQ(stick.knobPosition(), QPoint(29, 171));
    stick.resetKnob();
    EXPECT_EQ(stick.knobPosition(), kCentre);

    test::press(&stick, kCentre);
    // While the user holds the knob, a position set from code must not move it. The empty log also
    // shows that setting the position never reaches the setters.
    stick.setKnobPosition(1.0, 1.0);
    EXPECT_EQ(stick.knobPosition(), kCentre);
    EXPECT_TRUE(calls.empty());
}

// No recenter() call comes first, unlike in the fixture, so setKnobPosition has to work out the
// centre from the current size itself.
TEST(JoystickGeometry, CentreIsComputedOnFirstUse)
{
    CustomJoystick stick;
    stick.resize(200, 200);
    stick.setKnobPosition(1.0, 0.0);
    EXPECT_EQ(stick.centre(), QPoint(100, 100));
    EXPECT_EQ(stick.knobPosition(), QPoint(172, 100));
}

struct PaintCase {
    const char *name;
    bool enabled;
    // A default QPoint is (0, 0), which isNull() reports as null, so {} in the table means that no
    // arrow is pressed.
    QPoint held; // an arrow being held, or null
    QColor knob;
    QColor upArrow;
};

void PrintTo(const PaintCase &c, std::ostream *os)
{
    *os << c.name;
}

class JoystickPaint : public Joystick, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(JoystickPaint, KnobAndArrowColours)
{
    const PaintCase &c = GetParam();
    stick.setEnabled(c.enabled);
    stick.show();
    if (!c.held.isNull())
        test::press(&stick, c.held);
    // The press has no release before the grab, so a held arrow is painted in its held colour.
    const QImage image = test::grabImage(&stick);
    const QColor knob = image.pixelColor(100, 100);
    const QColor arrow = image.pixelColor(100, 40);
    EXPECT_TRUE(test::near(knob, c.knob)) << knob.name().toStdString();
    EXPECT_TRUE(test::near(arrow, c.upArrow)) << arrow.name().toStdString();
    // the disc around the knob is translucent black
    const QColor disc = image.pixelColor(100, 140);
    EXPECT_TRUE(test::near(disc, QColor(0, 0, 0, 150))) << disc.name(QColor::HexArgb).toStdString();
    // The corner lies outside the round disc and must stay fully transparent.
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, JoystickPaint,
                         ::testing::Values(PaintCase{"Enabled", true, {}, Qt::white, Qt::white},
                                           PaintCase{"Disabled", false, {}, Qt::gray, Qt::gray},
                                           PaintCase{"HeldUp", true, kUp, Qt::white, Qt::blue}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
