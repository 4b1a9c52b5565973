#include "TestInput.h"

#include "support/SignalRecorder.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomSlider.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

namespace {

// The slider only snaps values that come from dragging the handle, which is what
// setSliderPosition does while the slider is down.
void drag(QSlider *slider, int position)
{
    slider->setSliderDown(true);
    slider->setSliderPosition(position);
}

struct SnapCase {
    int min, max, step, dragged, expected;
};

void PrintTo(const SnapCase &c, std::ostream *os)
{
    *os << c.min << ".." << c.max << " step " << c.step << ": " << c.dragged << " -> " << c.expected;
}

class SliderSnap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(SliderSnap, DraggedValueSnapsToStepMultiplesFromZero)
{
    const SnapCase &c = GetParam();
    CustomSlider slider;
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(c.min, c.max);
    slider.setSingleStep(c.step);
    slider.setValue(c.min == 0 ? 1 : 0); // somewhere other than every expected result
    QSignalSpy calibrated(&slider, &CustomSlider::calibratedValue);
    drag(&slider, c.dragged);
    EXPECT_EQ(slider.value(), c.expected);
    ASSERT_EQ(calibrated.count(), 1);
    EXPECT_EQ(calibrated.at(0).at(0).toInt(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SliderSnap,
                         ::testing::Values(SnapCase{0, 100, 5, 52, 50}, SnapCase{0, 100, 5, 53, 55},
                                           SnapCase{-100, 100, 2, 7, 8}, SnapCase{-100, 100, 2, -7, -8},
                                           // the grid counts from zero, so the ends are unreachable
                                           SnapCase{-64, 64, 3, -64, -63}, SnapCase{-64, 64, 3, 64, 63},
                                           SnapCase{0, 100, 10, 100, 100},
                                           // no grid at all: the dragged value stays
                                           SnapCase{0, 100, 0, 37, 37}));

// A click on the track or a key moves the knob as a drag would: onto the grid, and reported.
enum class Stroke { Right, Left, PageUp, End, TrackLeftOfTheKnob };

struct StrokeCase {
    const char *name;
    int start, step;
    Stroke stroke;
    int expected; // the start again: nothing moved, nothing is reported
};

void PrintTo(const StrokeCase &c, std::ostream *os)
{
    *os << c.name;
}

class SliderStroke : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(SliderStroke, SnapsAndReportsLikeADrag)
{
    const StrokeCase &c = GetParam();
    CustomSlider slider;
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setSingleStep(c.step);
    slider.setPageStep(10);
    slider.resize(300, 40);
    slider.setValue(c.start);
    slider.show();
    QSignalSpy calibrated(&slider, &CustomSlider::calibratedValue);
    QSignalSpy changed(&slider, &QSlider::valueChanged);
    switch (c.stroke) {
    case Stroke::Right:
        QTest::keyClick(&slider, Qt::Key_Right);
        break;
    case Stroke::Left:
        QTest::keyClick(&slider, Qt::Key_Left);
        break;
    case Stroke::PageUp:
        QTest::keyClick(&slider, Qt::Key_PageUp);
        break;
    case Stroke::End:
        QTest::keyClick(&slider, Qt::Key_End);
        break;
    case Stroke::TrackLeftOfTheKnob:
        QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(5, 20));
        break;
    }
    EXPECT_EQ(slider.value(), c.expected);
    EXPECT_EQ(slider.sliderPosition(), c.expected);
    if (c.expected == c.start) {
        EXPECT_EQ(calibrated.count(), 0);
        EXPECT_EQ(changed.count(), 0);
    } else {
        ASSERT_EQ(calibrated.count(), 1);
        EXPECT_EQ(calibrated.at(0).at(0).toInt(), c.expected);
        EXPECT_EQ(changed.count(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SliderStroke,
    ::testing::Values(StrokeCase{"RightOffTheGrid", 42, 5, Stroke::Right, 45},
                      StrokeCase{"LeftOffTheGrid", 42, 5, Stroke::Left, 35},
                      StrokeCase{"PageUpOnTheGrid", 40, 5, Stroke::PageUp, 50},
                      StrokeCase{"RightOnePlain", 42, 1, Stroke::Right, 43},
                      // 100 is no multiple of 3: the end reached is the grid's last point
                      StrokeCase{"EndOfAGridThatMissesIt", 0, 3, Stroke::End, 99},
                      StrokeCase{"RightAtTheEnd", 100, 5, Stroke::Right, 100},
                      // a page of 10 from 42 is 32, on a grid of 5 that is 30
                      StrokeCase{"TrackPagesDown", 42, 5, Stroke::TrackLeftOfTheKnob, 30}),
    [](const ::testing::TestParamInfo<StrokeCase> &info) { return std::string(info.param.name); });

TEST(CustomSlider, SetValueIsNoUserChoice)
{
    CustomSlider slider;
    slider.setRange(0, 100);
    slider.setSingleStep(5);
    QSignalSpy calibrated(&slider, &CustomSlider::calibratedValue);
    slider.setValue(42);
    EXPECT_EQ(slider.value(), 42);
    EXPECT_EQ(calibrated.count(), 0);
}

TEST(CustomSlider, WheelIsLeftToTheParent)
{
    CustomSlider slider;
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setValue(50);
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&slider, &wheel);
    EXPECT_EQ(slider.value(), 50);
    EXPECT_FALSE(wheel.isAccepted());
}

TEST(CustomSlider, ReleaseIsReported)
{
    CustomSlider slider;
    QSignalSpy released(&slider, &CustomSlider::mouseRelease);
    test::release(&slider, {5, 5});
    EXPECT_EQ(released.count(), 1);
}

// The knob's text: it shows whole inside the knob's painted shape, and the knob stays centred where
// the value puts it on the track. Measured on the pixels, over a dark backdrop: the knob is red,
// its text white and the track a two-pixel line through the middle.
struct KnobCase {
    int min, max, value;
    const char *customText; // null: the value itself
    int fontSize;
};

void PrintTo(const KnobCase &c, std::ostream *os)
{
    *os << c.min << ".." << c.max << " at " << c.value;
    if (c.customText)
        *os << " showing \"" << c.customText << "\" at " << c.fontSize << " pt";
}

class SliderKnob : public ::testing::TestWithParam<KnobCase> {};

TEST_P(SliderKnob, TextLiesInsideTheKnobCentredOnItsValue)
{
    const KnobCase &c = GetParam();
    QWidget holder;
    holder.setObjectName("holder");
    holder.setStyleSheet("QWidget#holder { background-color: #2c2c2c; }");
    holder.resize(320, 60);
    auto *slider = new CustomSlider(&holder);
    // Alone in its window it would take the keyboard, and the rim that shows it is no text.
    slider->setFocusPolicy(Qt::NoFocus);
    slider->setOrientation(Qt::Horizontal);
    slider->setGeometry(10, 10, 300, 40);
    slider->setTextFontSize(c.fontSize);
    if (c.customText) {
        slider->setShowCustomText(true);
        slider->setCustomText(QString::fromUtf8(c.customText));
    }
    slider->setRange(c.min, c.max);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));

    const auto shot = [&](int value) {
        slider->setValue(value);
        return holder.grab(slider->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const auto red = [](const QImage &img, int x, int y) { return qRed(img.pixel(x, y)); };

    // The track's drawn ends, from a shot whose knob sits in the middle, clear of both ends.
    const QImage middle = shot(c.min + (c.max - c.min) / 2);
    const int w = middle.width();
    QList<int> grooveRows;
    for (int y = 0; y < middle.height(); ++y) {
        int lit = 0;
        for (int x = 0; x < w; ++x)
            lit += red(middle, x, y) > 150;
        if (lit > w / 2)
            grooveRows << y;
    }
    ASSERT_FALSE(grooveRows.isEmpty());
    const int gy = grooveRows.first();
    int trackLeft = 0;
    while (trackLeft < w && red(middle, trackLeft, gy) <= 150)
        ++trackLeft;
    int trackRight = w - 1;
    while (trackRight > 0 && red(middle, trackRight, gy) <= 150)
        --trackRight;

    const QImage img = shot(c.value);
    // The knob's width on a row above the track and above the text.
    const int ky = gy - 8;
    int knobLeft = -1;
    int knobRight = -1;
    for (int x = 0; x < w; ++x) {
        if (red(img, x, ky) > 200) {
            if (knobLeft < 0)
                knobLeft = x;
            knobRight = x;
        }
    }
    ASSERT_GE(knobLeft, 0);
    EXPECT_GT(knobLeft, 0) << "the knob runs into the slider's left edge";
    EXPECT_LT(knobRight, w - 1) << "the knob runs into the slider's right edge";
    const double fraction = double(c.value - c.min) / (c.max - c.min);
    const double expected = trackLeft + 11.5 + fraction * (trackRight - trackLeft + 1 - 24);
    EXPECT_NEAR((knobLeft + knobRight) / 2.0, expected, 1.5) << "track " << trackLeft << ".." << trackRight;

    // The text: light pixels off the track's rows, near the knob.
    QRect text;
    for (int y = 0; y < img.height(); ++y) {
        if (grooveRows.contains(y))
            continue;
        for (int x = std::max(0, knobLeft - 40); x <= std::min(w - 1, knobRight + 40); ++x) {
            if (qGreen(img.pixel(x, y)) > 128)
                text |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(text.isEmpty());
    // Every pixel around the text's box belongs to the knob: a text cut by the knob's edge has
    // the backdrop beside it.
    const QRect ring = text.adjusted(-1, -1, 1, 1);
    QStringList outside;
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
        for (int x = ring.left(); x <= ring.right(); ++x) {
            const bool edge = x == ring.left() || x == ring.right() || y == ring.top() || y == ring.bottom();
            if (!edge || grooveRows.contains(y))
                continue;
            if (x < 0 || x >= w || y < 0 || y >= img.height() || red(img, x, y) <= 200)
                outside << QStringLiteral("(%1,%2)").arg(x).arg(y);
        }
    }
    EXPECT_TRUE(outside.isEmpty()) << "text box " << text.x() << "," << text.y() << " " << text.width() << "x"
                                   << text.height() << " has backdrop at " << outside.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, SliderKnob,
                         ::testing::Values(KnobCase{0, 100, 0, nullptr, 8}, KnobCase{0, 100, 50, nullptr, 8},
                                           KnobCase{0, 100, 100, nullptr, 8},
                                           KnobCase{0, 10000, 0, nullptr, 8}, KnobCase{0, 10000, 50, nullptr, 8},
                                           KnobCase{0, 10000, 100, nullptr, 8},
                                           KnobCase{0, 10000, 4600, nullptr, 8},
                                           KnobCase{0, 10000, 10000, nullptr, 8},
                                           // white balance: four digits wherever the knob is
                                           KnobCase{2800, 6500, 2800, nullptr, 8},
                                           KnobCase{2800, 6500, 6500, nullptr, 8},
                                           // colour temperature and shutter show a text of their own
                                           KnobCase{2800, 6500, 6500, "6500K", 6},
                                           KnobCase{1, 56, 1, "1/5020", 5}));

// The arrow keys move the slider that has the keyboard: its knob shows a light rim all round while
// it has it, wherever the knob stands and whatever it shows, and looks as before once it is gone.
struct RimCase {
    const char *name;
    int value;              // of 0..100
    const char *customText; // null: the value itself
};

void PrintTo(const RimCase &c, std::ostream *os)
{
    *os << c.name;
}

class SliderFocusRim : public ::testing::TestWithParam<RimCase> {};

TEST_P(SliderFocusRim, TheKnobShowsTheKeyboard)
{
    const RimCase &c = GetParam();
    QWidget window;
    window.setObjectName("window");
    window.setStyleSheet("QWidget#window { background-color: #1c1c1c; }");
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QLineEdit(&window);
    auto *slider = new CustomSlider(&window);
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(c.value);
    if (c.customText) {
        slider->setTextFontSize(6);
        slider->setShowCustomText(true);
        slider->setCustomText(QString::fromUtf8(c.customText));
    }
    layout->addWidget(before);
    layout->addWidget(slider);
    window.resize(320, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();

    // Where the knob or its pill stands: the red pixels' columns on the slider's top rows.
    const auto shot = [slider] { return test::grabImage(slider); };
    const QImage without = shot();
    int left = without.width();
    int right = -1;
    for (int y = 0; y < without.height(); ++y) {
        for (int x = 0; x < without.width(); ++x) {
            const QRgb p = without.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 80) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    ASSERT_LT(left, right) << "no knob";
    // The light pixels off the track's rows: the knob's text, and its rim with the keyboard.
    const auto light = [&](const QImage &image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                count += std::min({qRed(p), qGreen(p), qBlue(p)}) > 200 && std::abs(y - image.height() / 2) > 2;
            }
        }
        return count;
    };
    const int plain = light(without);

    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QApplication::processEvents();
    ASSERT_TRUE(slider->hasFocus());
    const QImage with = shot();
    // A rim two pixels wide round a 24-pixel knob lights some hundred pixels; cut off at an end of
    // the track it would light far fewer.
    EXPECT_GT(light(with) - plain, 80) << "no rim: " << plain << " light pixels without, " << light(with) << " with";
    // Left and right of the knob the slider is as it was.
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (x < left - 1 || x > right + 1) {
                ASSERT_EQ(with.pixel(x, y), without.pixel(x, y)) << "beside the knob at " << x << "," << y;
            }
        }
    }

    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QApplication::processEvents();
    ASSERT_FALSE(slider->hasFocus());
    EXPECT_EQ(shot(), without) << "the rim stayed after the keyboard left";
}

INSTANTIATE_TEST_SUITE_P(Table, SliderFocusRim,
                         ::testing::Values(RimCase{"AtTheStart", 0, nullptr}, RimCase{"InTheMiddle", 50, nullptr},
                                           RimCase{"AtTheEnd", 100, nullptr},
                                           // a text of the knob's own, wider than the round knob
                                           RimCase{"OwnTextAtTheEnd", 100, "6500K"}),
                         [](const ::testing::TestParamInfo<RimCase> &info) { return std::string(info.param.name); });

struct PageCase {
    int min, max, page;
};

void PrintTo(const PageCase &c, std::ostream *os)
{
    *os << c.min << ".." << c.max << " -> " << c.page;
}

class CardPageStep : public ::testing::TestWithParam<PageCase> {};

TEST_P(CardPageStep, IsATenthOfTheRangeAndAtLeastOne)
{
    CustomAdjustCameraCard card;
    card.setMinimum(GetParam().min);
    card.setMaximum(GetParam().max);
    EXPECT_EQ(card.slider()->pageStep(), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(Table, CardPageStep,
                         ::testing::Values(PageCase{-64, 64, 12}, PageCase{0, 5, 1}, PageCase{0, 10000, 1000},
                                           PageCase{0, 0, 1}, PageCase{0, 19, 1}, PageCase{0, 20, 2}));

class Card : public ::testing::Test {
protected:
    void SetUp() override
    {
        card.resize(600, 75);
        card.setMinimum(0);
        card.setMaximum(100);
        card.setSingleStep(1);
        card.show();
    }
    CustomAdjustCameraCard card;
};

// Three snaps 10 ms apart report once, with the last value, about 30 ms after the last snap.
// The gaps come from real time; a run whose gaps the machine stretched past the debounce is
// repeated rather than judged.
TEST_F(Card, DragIsReportedOnceAfterTheHandleRests)
{
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
        QSignalSpy changed(&card, &CustomAdjustCameraCard::valueChanged);
        QElapsedTimer gap;
        qint64 longest = 0;
        const int values[] = {20 + attempt, 40 + attempt, 60 + attempt};
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                QTest::qWait(10);
                longest = std::max(longest, gap.elapsed());
            }
            drag(card.slider(), values[i]);
            gap.start();
        }
        if (longest >= 25) {
            card.slider()->setSliderDown(false);
            QTest::qWait(60);
            continue;
        }
        ASSERT_TRUE(changed.wait(1000));
        const qint64 afterLast = gap.elapsed();
        QTest::qWait(60);
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).toInt(), values[2]);
        EXPECT_FALSE(changed.at(0).at(1).toBool());
        EXPECT_GE(afterLast, 29);
        judged = true;
    }
    EXPECT_TRUE(judged) << "the machine never kept 10 ms gaps";
}

// A click on the track reaches the card as a drag does: the box shows the knob's value at once,
// and the value is reported once the knob has rested.
TEST_F(Card, TrackClickIsShownAtOnceAndReportedAfterTheKnobRests)
{
    card.setValue(50);
    QSignalSpy changed(&card, &CustomAdjustCameraCard::valueChanged);
    QTest::mouseClick(card.slider(), Qt::LeftButton, Qt::NoModifier, QPoint(card.slider()->width() - 5, 20));
    EXPECT_EQ(card.value(), 60);
    EXPECT_EQ(card.valueEdit()->text(), "60");
    EXPECT_EQ(changed.count(), 0) << "reported before the knob rested";
    ASSERT_TRUE(changed.wait(2000));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 60);
    EXPECT_FALSE(changed.at(0).at(1).toBool());
}

// "+" and "-" step from what the camera has: a slider value still waiting goes out before the step,
// and never after it, where it would undo it.
TEST_F(Card, StepButtonSendsAWaitingSliderValueFirst)
{
    for (QPushButton *button : {card.plusButton(), card.minusButton()}) {
        card.setValue(50);
        test::SignalRecorder recorder(&card);
        card.slider()->setFocus();
        QTest::keyClick(card.slider(), Qt::Key_Up);
        button->click();
        const QString step = button == card.plusButton() ? "addEvent()" : "minEvent()";
        EXPECT_EQ(recorder.lines(), QStringList({"valueChanged(51, false)", step}));
        QSignalSpy late(&card, &CustomAdjustCameraCard::valueChanged);
        EXPECT_FALSE(late.wait(200)) << "the slider's value came again after the step";
    }
}

// Reset and a typed number are newer than a slider value still waiting: it is dropped.
TEST_F(Card, NewerChoicesDropAWaitingSliderValue)
{
    const std::function<void()> choices[] = {
        [this] { card.resetButton()->click(); },
        [this] { test::press(card.captionLabel(), {2, 2}); },
        [this] {
            card.valueEdit()->setFocus();
            card.valueEdit()->selectAll();
            QTest::keyClicks(card.valueEdit(), "7");
        },
    };
    card.setResetButtonVisible(true);
    for (const std::function<void()> &choose : choices) {
        card.setValue(50);
        card.slider()->setFocus();
        QTest::keyClick(card.slider(), Qt::Key_Up);
        QSignalSpy changed(&card, &CustomAdjustCameraCard::valueChanged);
        choose();
        const int typed = changed.count();
        EXPECT_FALSE(changed.wait(200)) << "the slider's value went out after a newer choice";
        EXPECT_EQ(changed.count(), typed);
    }
}

TEST_F(Card, TypingEmitsAtOnceOnlyWhileTheFieldIsVisible)
{
    QSignalSpy changed(&card, &CustomAdjustCameraCard::valueChanged);
    QTest::keyClicks(card.valueEdit(), "12");
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 1);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 12);
    EXPECT_FALSE(changed.at(1).at(1).toBool());

    // A sign alone is on its way to a number, not one: nothing goes out.
    changed.clear();
    card.valueEdit()->clear();
    QTest::keyClicks(card.valueEdit(), "-");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(card.valueEdit()->text(), "-");

    card.valueEdit()->clear();
    QTest::keyClicks(card.valueEdit(), "1000");
    EXPECT_EQ(card.valueEdit()->text(), "100");

    changed.clear();
    card.setLineEditVisible(false);
    QTest::keyClicks(card.valueEdit(), "5");
    EXPECT_EQ(changed.count(), 0);
}

// The box of a control whose range is 100..500 (a camera's gamma): a number is sent as typed only
// once it lies in the range, and one left outside when typing ends goes to the nearer end.
struct TypedCase {
    const char *name;
    const char *typed;
    QList<int> whileTyping;
    QList<int> afterReturn;
    const char *shown;
};

void PrintTo(const TypedCase &c, std::ostream *os)
{
    *os << c.name;
}

class CardBoxRange : public ::testing::TestWithParam<TypedCase> {};

TEST_P(CardBoxRange, SendsOnlyValuesInsideTheRange)
{
    const TypedCase &c = GetParam();
    CustomAdjustCameraCard card;
    card.resize(600, 75);
    card.setMinimum(100);
    card.setMaximum(500);
    card.show();
    QSignalSpy changed(&card, &CustomAdjustCameraCard::valueChanged);
    const auto sent = [&changed] {
        QList<int> values;
        for (const QList<QVariant> &args : changed)
            values << args.at(0).toInt();
        changed.clear();
        return values;
    };
    card.valueEdit()->setFocus();
    QTest::keyClicks(card.valueEdit(), QString::fromLatin1(c.typed));
    EXPECT_EQ(sent(), c.whileTyping);
    QTest::keyClick(card.valueEdit(), Qt::Key_Return);
    EXPECT_EQ(sent(), c.afterReturn);
    EXPECT_EQ(card.valueEdit()->text(), QString::fromLatin1(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Table, CardBoxRange,
                         ::testing::Values(TypedCase{"inside", "150", {150}, {}, "150"},
                                           TypedCase{"atTheTop", "500", {500}, {}, "500"},
                                           TypedCase{"above", "600", {}, {500}, "500"},
                                           TypedCase{"below", "50", {}, {100}, "100"},
                                           TypedCase{"negative", "-20", {}, {100}, "100"}),
                         [](const ::testing::TestParamInfo<TypedCase> &info) { return std::string(info.param.name); });

// The box of a brightness card (-64..64, the camera at 7) in a window, typed into key by key
// while a camera answers every value the card sends by setting it back on the card, as the
// window does. The answer comes at once (the microphone's volume), between the keys (a person's
// pace against the camera's 10 ms), or only after the last key, before Return or Tab (quick
// fingers, or a busy window).
enum class Echo { AtOnce, BetweenKeys, AfterTheLastKey };
enum class End { Return, Tab };

const char *answered(Echo echo)
{
    return echo == Echo::AtOnce ? "AnsweredAtOnce" : echo == Echo::BetweenKeys ? "AnsweredBetweenKeys"
                                                                                : "AnsweredAfterTheLastKey";
}

void PrintTo(Echo echo, std::ostream *os)
{
    *os << answered(echo);
}

struct BoxCase {
    const char *name;
    const char *typed;
    End end;
    QList<int> sent;       // what the camera hears, in order
    const char *afterEnd;  // the box once typing has ended and the camera has answered
};

void PrintTo(const BoxCase &c, std::ostream *os)
{
    *os << c.name;
}

class CardBoxTyping : public ::testing::TestWithParam<std::tuple<BoxCase, Echo>> {};

TEST_P(CardBoxTyping, TheBoxIsTheUsersWhileTyping)
{
    const auto &[c, echo] = GetParam();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *card = new CustomAdjustCameraCard(&window);
    auto *elsewhere = new QLineEdit(&window);
    layout->addWidget(card);
    layout->addWidget(elsewhere);
    card->setMinimum(-64);
    card->setMaximum(64);
    card->setSingleStep(1);
    card->setValue(7);
    window.resize(600, 140);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    int camera = 7;
    QList<int> sent;
    QList<int> answers;
    const auto answer = [&](int value) {
        camera = value;
        card->setValue(value);
    };
    QObject::connect(card, &CustomAdjustCameraCard::valueChanged, card, [&](int value, bool) {
        sent << value;
        if (echo == Echo::AtOnce)
            answer(value);
        else
            answers << value;
    });
    const auto deliverAnswers = [&] {
        for (int value : std::exchange(answers, {}))
            answer(value);
    };

    QTest::mouseClick(card->valueEdit(), Qt::LeftButton);
    ASSERT_TRUE(card->valueEdit()->hasFocus());
    card->valueEdit()->selectAll();
    QString shown;
    for (const QChar key : QString::fromLatin1(c.typed)) {
        shown += key;
        QTest::keyClick(window.windowHandle(), key.toLatin1());
        if (echo == Echo::BetweenKeys)
            deliverAnswers();
        EXPECT_EQ(card->valueEdit()->text(), shown) << "after the key " << key.toLatin1();
    }
    deliverAnswers();
    EXPECT_EQ(card->valueEdit()->text(), shown) << "after the answers to the keys";
    QTest::keyClick(window.windowHandle(), c.end == End::Return ? Qt::Key_Return : Qt::Key_Tab);
    deliverAnswers();
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(card->valueEdit()->text(), QString::fromLatin1(c.afterEnd));
    EXPECT_EQ(card->value(), camera) << "the knob";

    // Once the box lets go of the keyboard, it shows what the camera holds.
    if (c.end == End::Return) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        deliverAnswers();
    }
    EXPECT_FALSE(card->valueEdit()->hasFocus());
    EXPECT_EQ(sent, c.sent) << "leaving sent again";
    EXPECT_EQ(card->valueEdit()->text(), QString::number(camera));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardBoxTyping,
    ::testing::Combine(
        ::testing::Values(BoxCase{"Negative", "-30", End::Return, {-3, -30}, "-30"},
                          // a number beyond the range goes to its nearer end, not its first digit
                          BoxCase{"AboveTheTop", "80", End::Return, {8, 64}, "64"},
                          BoxCase{"FarAbove", "999", End::Return, {9, 64}, "64"},
                          BoxCase{"BelowTheBottomLeft", "-80", End::Tab, {-8, -64}, "-64"},
                          BoxCase{"InsideLeft", "25", End::Tab, {2, 25}, "25"},
                          // a sign alone is no number: nothing goes out, and the camera's 7 is back
                          BoxCase{"SignAloneLeft", "-", End::Tab, {}, "7"},
                          BoxCase{"SignAloneReturn", "-", End::Return, {}, "-"}),
        ::testing::Values(Echo::AtOnce, Echo::BetweenKeys, Echo::AfterTheLastKey)),
    [](const ::testing::TestParamInfo<std::tuple<BoxCase, Echo>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + answered(std::get<1>(info.param));
    });

// A value set on the card while the user types (a scene, the plug-in) moves the knob and waits
// for the box; a reset is a newer choice of the user's and shows at once.
TEST_F(Card, TypingKeepsTheBoxUntilAResetOrLeaving)
{
    card.setValue(40);
    card.setResetButtonVisible(true);
    QSignalSpy changed(&card, &CustomAdjustCameraCard::valueChanged);
    card.valueEdit()->setFocus();
    card.valueEdit()->selectAll();
    QTest::keyClicks(card.valueEdit(), "6");
    card.setValue(20);
    EXPECT_EQ(card.valueEdit()->text(), "6");
    EXPECT_EQ(card.value(), 20);

    QObject::connect(&card, &CustomAdjustCameraCard::resetEvent, &card, [this](bool) { card.setValue(50); });
    card.resetButton()->click();
    EXPECT_EQ(card.valueEdit()->text(), "50");
    card.setValue(55);
    EXPECT_EQ(card.valueEdit()->text(), "55") << "after the reset the box follows the camera again";
    card.valueEdit()->clearFocus();
    EXPECT_EQ(changed.count(), 1) << "leaving after a reset sent the typed number";
}

// What the property panel puts into the card must not come back out as a user action.
TEST_F(Card, SettersAreSilent)
{
    card.setComboVisible(true);
    test::SignalRecorder recorder(&card);
    card.setValue(42);
    card.setMinimum(-10);
    card.setMaximum(90);
    card.setSingleStep(2);
    card.setComboItems({"50Hz", "60Hz"});
    card.setComboCurrentText("60Hz");
    card.setLabelText("亮度");
    card.setAutoMode(true);
    EXPECT_TRUE(recorder.lines().isEmpty()) << recorder.lines().join("; ").toStdString();
    EXPECT_EQ(card.value(), 42);
    EXPECT_EQ(card.valueEdit()->text(), "42");
    EXPECT_EQ(card.comboBox()->currentText(), "60Hz");
    EXPECT_EQ(card.slider()->customText(), "60Hz");
}

TEST_F(Card, ControlsMapToTheirSignals)
{
    card.setComboVisible(true);
    card.setResetButtonVisible(true);
    card.setComboItems({"A", "B"});
    test::SignalRecorder recorder(&card);
    card.minusButton()->click();
    card.plusButton()->click();
    card.resetButton()->click();
    test::release(card.slider(), {5, 5});
    card.comboBox()->setCurrentIndex(1);
    test::press(card.captionLabel(), {2, 2});
    EXPECT_EQ(recorder.lines(), QStringList({"minEvent()", "addEvent()", "resetEvent(false)", "mouseRelease(false)",
                                             "combBoxCurTextChanged(\"B\")", "resetEvent(false)"}));

    recorder.clear();
    card.setComboVisible(false);
    card.comboBox()->setCurrentIndex(0);
    EXPECT_TRUE(recorder.lines().isEmpty());
}

TEST_F(Card, PressOnTheCaptionOfADisabledCardDoesNothing)
{
    card.setCardEnabled(false);
    EXPECT_FALSE(card.slider()->isEnabled());
    EXPECT_FALSE(card.valueEdit()->isEnabled());
    test::SignalRecorder recorder(&card);
    test::press(card.captionLabel(), {2, 2});
    EXPECT_TRUE(recorder.lines().isEmpty());
}

// Under an automatic mode the card is disabled and its "-" and "+" do nothing: they must look
// fainter than when they work, as the slider beside them does, never brighter.
TEST_F(Card, DisabledStepButtonsLookDimmerThanEnabledOnes)
{
    // The brightest ink of a button: its text and border, whatever the backdrop.
    const auto brightest = [](QPushButton *button) {
        const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int most = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                most = std::max(most, qGray(image.pixel(x, y)));
        }
        return most;
    };
    QApplication::processEvents();
    for (QPushButton *button : {card.minusButton(), card.plusButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        card.setCardEnabled(true);
        const int enabled = brightest(button);
        card.setCardEnabled(false);
        const int disabled = brightest(button);
        EXPECT_GT(enabled, 150) << "the enabled button hardly shows";
        EXPECT_LT(disabled, enabled - 30) << "enabled " << enabled << ", disabled " << disabled;
        EXPECT_GT(disabled, 0x1c + 30) << "the disabled button vanished into the card";
    }
}

// Hiding the caption pins it to 0 x 0; showing it again has to bring back its real size.
TEST_F(Card, CaptionComesBackAtItsSizeAfterHiding)
{
    card.setLabelText("亮度");
    QApplication::processEvents();
    const QSize shown = card.captionLabel()->size();
    ASSERT_EQ(shown.width(), 52);

    card.setLabelVisible(false);
    QApplication::processEvents();
    EXPECT_FALSE(card.captionLabel()->isVisible());
    card.setLabelVisible(true);
    QApplication::processEvents();
    EXPECT_TRUE(card.captionLabel()->isVisible());
    EXPECT_EQ(card.captionLabel()->size(), shown);
}

} // namespace
