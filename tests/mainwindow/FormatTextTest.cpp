/*
 * Checks the conversions between combo-box texts and the numbers behind them: resolution with
 * frame rate, the look-up of an item by its data, and the shutter, kelvin and plain-number texts.
 * Two tables feed parameterised tests, which take one case per run from GetParam(); two plain
 * tests cover writing followed by reading, and the look-up. The functions are called without an
 * object, so no window is built. The look-up test does create a QComboBox, and a widget needs a
 * QApplication to exist first.
 */
#include "mainwindow/CardComboText.h"
#include "mainwindow/MainWindow.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

// A failing case expects 0 in all three numbers, so the parser must clear its outputs as well as
// return false.
struct ParseCase {
    const char *text;
    bool ok;
    int width;
    int height;
    int fps;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. The quotes keep empty and blank texts visible in a failure message.
void PrintTo(const ParseCase &c, std::ostream *out)
{
    *out << '"' << c.text << '"';
}

class ParseResolutionFpsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseResolutionFpsTest, ReadsBothFormsAndRejectsHalfFormats)
{
    const ParseCase &c = GetParam();
    // Stale values in the outputs show whether a failed parse clears them.
    int width = -1;
    int height = -1;
    int fps = -1;
    // EXPECT rather than ASSERT, so the outputs are still compared when the return value is wrong.
    EXPECT_EQ(MainWindow::parseResolutionFps(QString::fromUtf8(c.text), width, height, fps), c.ok);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(fps, c.fps);
}

// Named sizes stand for fixed pairs, so "2K 15FPS" gives 2560, 1440 and 15, while the unlisted
// name "8K" fails. 99999999999 is beyond a 32-bit int and must be refused, not wrapped. Outer
// blanks are accepted, but further text after FPS is not.
INSTANTIATE_TEST_SUITE_P(Texts, ParseResolutionFpsTest,
                         ::testing::Values(ParseCase{"1920*1080 30FPS", true, 1920, 1080, 30},
                                           ParseCase{"1920x1080 30 fps", true, 1920, 1080, 30},
                                           ParseCase{" 1280X720   60FPS ", true, 1280, 720, 60},
                                           ParseCase{"1080P 60FPS", true, 1920, 1080, 60},
                                           ParseCase{"4k 30fps", true, 3840, 2160, 30},
                                           ParseCase{"2K 15FPS", true, 2560, 1440, 15},
                                           ParseCase{"720p 25fps", true, 1280, 720, 25},
                                           ParseCase{"1920*1080", false, 0, 0, 0},
                                           ParseCase{"0*720 30FPS", false, 0, 0, 0},
                                           ParseCase{"1280*720 0FPS", false, 0, 0, 0},
                                           ParseCase{"99999999999*720 30FPS", false, 0, 0, 0},
                                           ParseCase{"8K 30FPS", false, 0, 0, 0},
                                           ParseCase{"1280*720 30FPS extra", false, 0, 0, 0},
                                           ParseCase{"", false, 0, 0, 0},
                                           ParseCase{"   ", false, 0, 0, 0}));

TEST(FormatText, WrittenFormIsWhatTheParserReads)
{
    EXPECT_EQ(MainWindow::formatResolutionFps(1280, 720, 60), QStringLiteral("1280*720 60FPS"));
    int width = 0;
    int height = 0;
    int fps = 0;
    // A failed parse ends the test here, since comparing its outputs would add nothing.
    ASSERT_TRUE(MainWindow::parseResolutionFps(MainWindow::formatResolutionFps(3840, 2160, 15), width, height, fps));
    EXPECT_EQ(QSize(width, height), QSize(3840, 2160));
    EXPECT_EQ(fps, 15);
}

TEST(FormatText, ComboLookUpIgnoresCaseAndSurroundingBlanks)
{
    QComboBox combo;
    combo.addItem(QStringLiteral("720P 30FPS"), QStringLiteral("1280*720 30FPS"));
    combo.addItem(QStringLiteral("1080P 30FPS"), QStringLiteral(" 1920*1080 30fps "));
    combo.addItem(QStringLiteral("1080P 30FPS again"), QStringLiteral("1920*1080 30FPS"));
    // Items 1 and 2 hold equal data once case and outer blanks are ignored, so 1 shows that the
    // first match wins.
    EXPECT_EQ(MainWindow::findComboIndexByData(&combo, QStringLiteral("1920*1080 30FPS")), 1);
    EXPECT_EQ(MainWindow::findComboIndexByData(&combo, QStringLiteral("  1280*720 30fps")), 0);
    // Only the data counts, not the text shown.
    EXPECT_EQ(MainWindow::findComboIndexByData(&combo, QStringLiteral("720P 30FPS")), -1);
    EXPECT_EQ(MainWindow::findComboIndexByData(&combo, QStringLiteral("1920*1080 60FPS")), -1);
    // A null combo gives the same -1 as a text that is not found.
    EXPECT_EQ(MainWindow::findComboIndexByData(nullptr, QStringLiteral("1920*1080 30FPS")), -1);
}

// The property cards' combo texts, each read the way its card reads it.
enum class Reader { Shutter, Kelvin, Number };

// An empty value marks a text that the reader must refuse.
struct ComboTextCase {
    Reader reader;
    const char *text;
    std::optional<int> value;
};

void PrintTo(const ComboTextCase &c, std::ostream *out)
{
    *out << '"' << c.text << '"';
}

class CardComboTextTest : public ::testing::TestWithParam<ComboTextCase> {};

TEST_P(CardComboTextTest, ReadsTheValueTheCardSends)
{
    const ComboTextCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    switch (c.reader) {
    case Reader::Shutter:
        // This reader reports a refusal as 0, so "fast" expects value_or(0), which is 0.
        EXPECT_EQ(CardComboText::shutterDenominator(text), c.value.value_or(0));
        break;
    case Reader::Kelvin:
        EXPECT_EQ(CardComboText::kelvin(text), c.value.value_or(0));
        break;
    case Reader::Number:
        // Compared as an optional: a refused text must give nullopt, not 0.
        EXPECT_EQ(CardComboText::plainNumber(text), c.value);
        break;
    }
}

// Blanks around the slash are accepted, but "5000K " fails for its trailing blank and "5000" for
// its absent K.
INSTANTIATE_TEST_SUITE_P(Texts, CardComboTextTest,
                         ::testing::Values(ComboTextCase{Reader::Shutter, "1/250", 250},
                                           ComboTextCase{Reader::Shutter, "1 / 100", 100},
                                           ComboTextCase{Reader::Shutter, "1/5020", 5020},
                                           ComboTextCase{Reader::Shutter, "fast", std::nullopt},
                                           ComboTextCase{Reader::Shutter, "1/", std::nullopt},
                                           ComboTextCase{Reader::Kelvin, "5000K", 5000},
                                           ComboTextCase{Reader::Kelvin, "5000K ", std::nullopt},
                                           ComboTextCase{Reader::Kelvin, "5000", std::nullopt},
                                           ComboTextCase{Reader::Number, "12", 12},
                                           ComboTextCase{Reader::Number, "-3", -3},
                                           ComboTextCase{Reader::Number, "abc", std::nullopt},
                                           ComboTextCase{Reader::Number, "12a", std::nullopt},
                                           ComboTextCase{Reader::Number, "", std::nullopt}));

} // namespace
