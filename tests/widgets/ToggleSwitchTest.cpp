/*
 * Tests the toggle switch through its pixels and through its state, signal and knob offset. The
 * painted cases read one point each of knob and track from a grabbed image, for both states and
 * two sizes. The other tests send mouse events or call setChecked and count toggled signals with a
 * spy, which shows that a change is announced once and that state, knob and signal can be told
 * apart.
 */
#include "TestInput.h"

#include "widgets/ToggleSwitch.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct SwitchLook {
    const char *name;
    QSize fixedSize; // empty: the switch's own minimum of 48 x 24
    bool checked;
    QPoint knobCentre;
    QColor knob;
    QPoint trackProbe; // a point of the track not covered by the knob
    QColor track;
    QPoint outside; // a point of the widget outside the track
};

void PrintTo(const SwitchLook &c, std::ostream *os)
{
    *os << c.name;
}

const QColor kRed(255, 0, 0);
const QColor kDark("#0c0c0c");
const QColor kGrey(160, 160, 160);
const QColor kWhite(255, 255, 255);

class SwitchPaint : public ::testing::TestWithParam<SwitchLook> {};

TEST_P(SwitchPaint, TrackAndKnobFollowTheState)
{
    const SwitchLook &look = GetParam();
    ToggleSwitch sw;
    // Pixels the switch leaves unpainted must stay transparent, as the alpha check on the outside
    // point relies on it.
    sw.setAttribute(Qt::WA_TranslucentBackground, true);
    // A default QSize is -1 x -1 and so invalid, which makes {} in the table select the minimum
    // size.
    sw.setFixedSize(look.fixedSize.isValid() ? look.fixedSize : sw.minimumSize());
    sw.setChecked(look.checked);
    sw.show();
    const QImage image = test::grabImage(&sw);
    const QColor knob = image.pixelColor(look.knobCentre);
    const QColor track = image.pixelColor(look.trackProbe);
    EXPECT_TRUE(test::near(knob, look.knob)) << knob.name().toStdString();
    EXPECT_TRUE(test::near(track, look.track)) << track.name().toStdString();
    // A null point is (0, 0), which here means there is nothing to probe; the corner pixel itself
    // therefore can't be used as an outside point.
    if (!look.outside.isNull()) {
        EXPECT_EQ(image.pixelColor(look.outside).alpha(), 0);
    }
}

// In the 92 x 36 cases the 24 high track starts at y = (36 - 24) / 2 = 6 and ends at 30, so its
// middle is 18. Point (70, 18) lies right of the 48 wide track and (24, 3) lies above it. Knob and
// track probes swap places between off and on.
INSTANTIATE_TEST_SUITE_P(
    States, SwitchPaint,
    ::testing::Values(SwitchLook{"Off", {}, false, {12, 12}, kGrey, {36, 12}, kDark, {}},
                      SwitchLook{"On", {}, true, {36, 12}, kWhite, {12, 12}, kRed, {}},
                      // A larger switch keeps its 48 x 24 track at the left, centred vertically.
                      SwitchLook{"OffLarge", {92, 36}, false, {12, 18}, kGrey, {36, 18}, kDark, {70, 18}},
                      SwitchLook{"OnLarge", {92, 36}, true, {36, 18}, kWhite, {12, 18}, kRed, {24, 3}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ToggleSwitch, StartsOffClickableAndAtLeast48By24)
{
    ToggleSwitch sw;
    QSignalSpy spy(&sw, &ToggleSwitch::toggled);
    EXPECT_FALSE(sw.isChecked());
    EXPECT_TRUE(sw.isClickable());
    EXPECT_EQ(sw.minimumSize(), QSize(48, 24));
    EXPECT_EQ(sw.knobOffset(), 0);
    sw.setChecked(false);
    EXPECT_EQ(spy.count(), 0);
}

TEST(ToggleSwitch, SetCheckedEmitsOnlyOnAChange)
{
    ToggleSwitch sw;
    QSignalSpy spy(&sw, &ToggleSwitch::toggled);
    sw.setChecked(true);
    sw.setChecked(true);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    // The offset is the knob's travel: its centre goes from x = 12 to x = 36 on the 48 wide track,
    // hence 24.
    EXPECT_EQ(sw.knobOffset(), 24);
    EXPECT_TRUE(sw.property("checked").toBool());
}

// The press flips once; the release that follows must never undo or repeat it.
TEST(ToggleSwitch, PressFlipsOnceAndReleaseKeepsTheState)
{
    ToggleSwitch sw;
    sw.resize(92, 36);
    QSignalSpy spy(&sw, &ToggleSwitch::toggled);
    // Starting from off, three presses give on, off, on, so both directions are covered and the
    // first one is repeated.
    for (bool expected : {true, false, true}) {
        test::press(&sw, {10, 10});
        EXPECT_EQ(sw.isChecked(), expected);
        test::release(&sw, {10, 10});
        EXPECT_EQ(sw.isChecked(), expected);
    }
    // Three signals for three press and release pairs: a release that emitted as well would raise
    // the count.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(spy.at(1).at(0).toBool());
    EXPECT_TRUE(spy.at(2).at(0).toBool());
}

TEST(ToggleSwitch, RightButtonAndUnclickableSwitchIgnoreTheMouse)
{
    ToggleSwitch sw;
    QSignalSpy spy(&sw, &ToggleSwitch::toggled);
    test::press(&sw, {10, 10}, Qt::RightButton);
    test::release(&sw, {10, 10}, Qt::RightButton);
    EXPECT_FALSE(sw.isChecked());

    sw.setClickable(false);
    test::press(&sw, {10, 10});
    test::release(&sw, {10, 10});
    EXPECT_FALSE(sw.isChecked());
    EXPECT_EQ(spy.count(), 0);

    sw.setChecked(true); // the program can still set it
    EXPECT_TRUE(sw.isChecked());
    EXPECT_EQ(spy.count(), 1);
}

TEST(ToggleSwitch, BlockedSignalsStillMoveStateAndKnob)
{
    ToggleSwitch sw;
    QSignalSpy spy(&sw, &ToggleSwitch::toggled);
    {
        // The blocker ends with this scope, so signals work again for the release below.
        const QSignalBlocker block(&sw);
        sw.setChecked(true);
    }
    EXPECT_TRUE(sw.isChecked());
    EXPECT_EQ(sw.knobOffset(), 24);
    EXPECT_EQ(spy.count(), 0);
    // A release after the silent change keeps the silently set state.
    test::release(&sw, {10, 10});
    EXPECT_TRUE(sw.isChecked());
}

} // namespace
