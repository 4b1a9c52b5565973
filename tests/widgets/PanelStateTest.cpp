/*
 * Drives the effects panel the way a user and the main window do, and checks its tabs, signal
 * order, enabled states, silent setters, dragging, closing, resetting and shortened paths. The
 * Panel fixture supplies the panel and a recorder, whose lines show which signals went out. Tables
 * of accessor functions feed the parameterised tests, so a section or path row is described once
 * and runs through the same steps. Toggling a switch updates its controls at once, whereas a scene
 * loaded through setters needs updateControlsEnabled as its last step.
 */
#include "PanelFixture.h"

#include "support/DrawnText.h"
#include "support/MessageCapture.h"
#include "widgets/CustomSlider.h"
#include "widgets/ToggleSwitch.h"

#include <QImage>
#include <QLabel>
#include <QMetaEnum>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>

namespace {

// The hidden tab keeps its index, so the visible tabs sit at 0, 2, 3 and 4. Code that selects a
// tab by number, such as the path rows further down, has to count it.
TEST_F(Panel, ShowsFourTabsWithBeautyBuiltButHidden)
{
    QTabWidget *tabs = panel->tabWidget();
    ASSERT_EQ(tabs->count(), 5);
    QStringList visible;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->isTabVisible(i))
            visible << tabs->tabText(i);
    }
    // Comparing the whole list checks the order of the titles as well as which ones are visible.
    EXPECT_EQ(visible, QStringList({"滤镜", "绿幕", "背景虚化", "背景替换"}));
    EXPECT_EQ(tabs->tabText(1), "美颜");
    EXPECT_EQ(panel->size(), QSize(480, 720));
    EXPECT_TRUE(lines().isEmpty());
}

// The main window connects by name and relies on this order.
TEST_F(Panel, SignalsAreDeclaredInTheirIndexOrder)
{
    const QList<QByteArray> expected = {
        "sig_setResizeOptimizationEnabled", "sig_beautifyModeChanged", "sig_setBlurEnabled", "sig_setBlurIntensity",
        "sig_setReplaceEnabled", "sig_replaceBackgroundPathChanged", "sig_filterPresetEnabled",
        "sig_filterPresetChanged", "sig_filterLutEnabled", "sig_filterLutPathChanged",
        "sig_filterPresetIntensityChanged", "sig_filterLutIntensityChanged", "sig_beautyEnabled",
        "sig_beautySmoothChanged", "sig_beautyWhiteningChanged", "sig_beautySlimFaceChanged",
        "sig_beautyBigEyeChanged", "sig_beautyBlemishChanged", "sig_beautyUnderEyeChanged",
        "sig_beautyTeethWhiteChanged", "sig_beautyEyeBrightenChanged", "sig_beautyLipstickColorChanged",
        "sig_beautyLipstickStrengthChanged", "sig_beautyBlusherColorChanged", "sig_beautyBlusherStrengthChanged",
        "sig_greenEnabled", "sig_greenPresetColorChanged", "sig_greenToleranceChanged",
        "sig_greenSpillSuppressionChanged", "sig_greenFeatherRadiusChanged", "sig_greenBackgroundPathChanged"};
    EXPECT_EQ(recorder->signalNames(), expected);
    const QMetaObject &meta = BeautifyWidget::staticMetaObject;
    // methodOffset() is the index of the first method the class itself adds after those of its
    // bases, and moc lists signals before slots. This therefore ties the start of the list to the
    // real meta-object, independently of the recorder.
    EXPECT_EQ(meta.method(meta.methodOffset()).name(), "sig_setResizeOptimizationEnabled");
    // valueToKey looks up by numeric value, not by position, so renumbering the enumerators fails
    // here even if their order stays. It returns null for an unknown value, which EXPECT_STREQ
    // reports as a mismatch.
    const QMetaEnum modes = QMetaEnum::fromType<BeautifyWidget::BeautifyMode>();
    EXPECT_STREQ(modes.valueToKey(0), "Fluency");
    EXPECT_STREQ(modes.valueToKey(2), "Quality");
}

// Which controls each section switch enables; the switches themselves are always enabled.
struct Section {
    // Also becomes the last part of the generated test name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char *name;
    // Holds a pointer to a member function. The table is built before main runs, when no panel can
    // exist yet, so it stores how to reach a widget and not the widget itself.
    std::function<ToggleSwitch *(BeautifyWidget &)> sw;
    std::function<QList<QWidget *>(BeautifyWidget &)> controls;
};

// Copies the pointers one by one because a QList<QPushButton *> does not convert to a
// QList<QWidget *>, although the pointers themselves do.
QList<QWidget *> presetControls(BeautifyWidget &p)
{
    QList<QWidget *> out;
    for (QPushButton *b : p.presetButtons())
        out << b;
    return out;
}
QList<QWidget *> lutControls(BeautifyWidget &p) { return {p.lutLoadButton(), p.lutPathLabel()}; }
// Kept apart from the preset and LUT lists because both sections use this one slider. Each adds it
// in kSections, and allControls adds it once.
QList<QWidget *> intensityControls(BeautifyWidget &p) { return {p.intensitySlider()}; }
QList<QWidget *> beautyControls(BeautifyWidget &p)
{
    QList<QWidget *> out{p.lipstickSwatch(), p.blusherSwatch()};
    // Bounded by BeautyRowCount, so a row added to the enum is covered without a change here.
    for (int i = 0; i < BeautifyWidget::BeautyRowCount; ++i)
        out << p.beautySlider(i) << p.beautyResetButton(i);
    return out;
}
QList<QWidget *> greenControls(BeautifyWidget &p)
{
    QList<QWidget *> out{p.greenToleranceSlider(), p.greenSpillSlider(), p.greenFeatherSlider(),
                         p.greenChooseButton(), p.greenPathLabel()};
    for (QPushButton *b : p.greenPresetButtons())
        out << b;
    return out;
}
QList<QWidget *> blurControls(BeautifyWidget &p) { return {p.blurSlider()}; }
QList<QWidget *> replaceControls(BeautifyWidget &p) { return {p.replaceChooseButton(), p.replacePathLabel()}; }

// The preset and LUT entries overlap in the intensity slider: switching on either one must enable
// it. The other sections share no control.
const Section kSections[] = {
    {"preset", &BeautifyWidget::presetSwitch, [](BeautifyWidget &p) { return presetControls(p) + intensityControls(p); }},
    {"lut", &BeautifyWidget::lutSwitch, [](BeautifyWidget &p) { return lutControls(p) + intensityControls(p); }},
    {"beauty", &BeautifyWidget::beautySwitch, beautyControls},
    {"green", &BeautifyWidget::greenSwitch, greenControls},
    {"blur", &BeautifyWidget::blurSwitch, blurControls},
    {"replace", &BeautifyWidget::replaceSwitch, replaceControls},
};

// The reference set for the enabled-state tests. A control missing here is not checked for staying
// disabled while a foreign section is on, so a new control has to be added to its section's list
// above.
QList<QWidget *> allControls(BeautifyWidget &p)
{
    return presetControls(p) + lutControls(p) + intensityControls(p) + beautyControls(p) + greenControls(p) +
           blurControls(p) + replaceControls(p);
}

TEST_F(Panel, NewPanelHasEverySectionOffAndItsControlsDisabled)
{
    for (const Section &s : kSections) {
        EXPECT_TRUE(s.sw(*panel)->isEnabled()) << s.name;
        EXPECT_FALSE(s.sw(*panel)->isChecked()) << s.name;
    }
    for (QWidget *w : allControls(*panel))
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className() << " " << w->objectName().toStdString();
    // The panel marks a choice through the object name, "selected" against "normal", so these
    // names describe a state and do not identify a widget.
    EXPECT_EQ(panel->presetButtons().at(0)->objectName(), "selected");
    EXPECT_EQ(panel->greenPresetButtons().at(0)->objectName(), "selected");
    EXPECT_EQ(panel->intensitySlider()->value(), 70);
    EXPECT_EQ(panel->blurSlider()->value(), 25);
    EXPECT_EQ(panel->greenToleranceSlider()->value(), 40);
    EXPECT_EQ(panel->greenSpillSlider()->value(), 50);
    EXPECT_EQ(panel->greenFeatherSlider()->value(), 3);
    EXPECT_EQ(panel->lutPathLabel()->text(), desktop);
    EXPECT_EQ(panel->greenPathLabel()->text(), desktop);
    EXPECT_EQ(panel->replacePathLabel()->text(), desktop);
}

namespace {

// The whitest pixel of a button's face (its border left out) in a picture of the whole panel, the
// buttons being translucent: min(R, G, B), so that the red of a selected button does not count.
int whitestText(BeautifyWidget &panel, QPushButton *button)
{
    // RGB32 drops the alpha after the translucent button has been blended with what lies behind
    // it, so the colours read are those the user sees. Widget coordinates serve as pixel
    // coordinates below, which presumes a device pixel ratio of 1.
    const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A 100 x 30 button at (20, 50) spans x 20..119 and y 50..79; cutting 3 pixels from each side
    // leaves x 23..116 and y 53..76. QRect's right() and bottom() are the last pixels inside,
    // hence the <= in the loops.
    const QRect face = QRect(button->mapTo(&panel, QPoint(0, 0)), button->size()).adjusted(3, 3, -3, -3);
    int whitest = 0;
    for (int y = face.top(); y <= face.bottom(); ++y) {
        for (int x = face.left(); x <= face.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // White text (255, 255, 255) counts as 255 and grey (120, 120, 120) as 120, but a red
            // such as (220, 40, 40) counts only as 40.
            whitest = std::max(whitest, std::min({c.red(), c.green(), c.blue()}));
        }
    }
    return whitest;
}

} // namespace

// The buttons' own white text must not outrank the grey of a disabled button.
TEST_F(Panel, PresetButtonTextTurnsGreyWhileTheSectionIsOff)
{
    panel->show();
    for (QPushButton *b : panel->presetButtons()) {
        ASSERT_FALSE(b->isEnabled());
        // A child is visible only while its whole parent chain is shown, so this also requires the
        // filter tab to be in front when the panel opens.
        ASSERT_TRUE(b->isVisible());
        const int whitest = whitestText(*panel, b);
        // The lower bound catches text that was not drawn at all, the upper bound text still in
        // its enabled white. The message carries the object name because the selected button is
        // styled differently from the rest.
        EXPECT_GE(whitest, 100) << b->text().toStdString() << ": no text drawn";
        EXPECT_LE(whitest, 140) << b->text().toStdString() << " (" << b->objectName().toStdString() << ")";
    }
    panel->presetSwitch()->setChecked(true);
    for (QPushButton *b : panel->presetButtons())
        EXPECT_GE(whitestText(*panel, b), 200) << b->text().toStdString();
}

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class PanelSection : public Panel, public ::testing::WithParamInterface<Section> {};

// Compares in both directions: a control of the section must be enabled and a control of another
// section must not. For "lut" the intensity slider, load button and path label are enabled while
// the preset buttons stay disabled.
TEST_P(PanelSection, SwitchingOnEnablesExactlyItsControls)
{
    const Section &s = GetParam();
    s.sw(*panel)->setChecked(true);
    const QList<QWidget *> mine = s.controls(*panel);
    for (QWidget *w : allControls(*panel))
        EXPECT_EQ(w->isEnabled(), mine.contains(w)) << w->metaObject()->className();
    // Switching off again must leave nothing enabled, the shared intensity slider included.
    s.sw(*panel)->setChecked(false);
    for (QWidget *w : allControls(*panel))
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
}

INSTANTIATE_TEST_SUITE_P(Sections, PanelSection, ::testing::ValuesIn(kSections),
                         [](const auto &info) { return std::string(info.param.name); });

// A stored scene is shown without a single signal, and every setter reaches its own widget.
TEST_F(Panel, SilentSettersEmitNothingAndSetTheirWidget)
{
    // The numeric values differ from one another within each group, so a setter wired to a
    // neighbouring widget shows up as a wrong number in the checks below.
    panel->setFilterPresetEnabled(true);
    panel->setFilterPresetIndex(3);
    panel->setFilterPresetIntensity(40);
    panel->setFilterLutEnabled(true);
    panel->setFilterLutPath("/luts/a.cube");
    // Comes after the preset intensity, so the shared slider ends on 90 while the preset's 40
    // survives only in presetIntensity().
    panel->setFilterLutIntensity(90);
    panel->setBeautyEnabled(true);
    panel->setBeautySmooth(11);
    panel->setBeautyWhitening(12);
    panel->setBeautySlimFace(13);
    panel->setBeautyBigEye(14);
    panel->setBeautyLipstickStrength(15);
    panel->setBeautyBlusherStrength(16);
    panel->setBeautyLipstickColor(QColor(1, 2, 3));
    panel->setBeautyBlusherColor(QColor(4, 5, 6));
    panel->setGreenEnabled(true);
    panel->setGreenPresetIndex(4);
    panel->setGreenTolerance(21);
    panel->setGreenSpillSuppression(22);
    panel->setGreenFeatherRadius(7);
    panel->setGreenBackgroundPath("/g.png");
    panel->setBlurEnabled(true);
    panel->setBlurIntensity(26);
    panel->setReplaceEnabled(true);
    panel->setReplaceBackgroundPath("/r.png");
    panel->setBeautifyMode(2);
    panel->setLowLatencyMode(false);
    panel->updateControlsEnabled();
    // Checked before the widgets are read, with the recorded signals in the message so that a
    // failing setter can be named.
    EXPECT_TRUE(lines().isEmpty()) << lines().join("; ").toStdString();

    EXPECT_TRUE(panel->presetSwitch()->isChecked());
    EXPECT_EQ(panel->presetButtons().at(3)->objectName(), "selected");
    EXPECT_EQ(panel->presetButtons().at(0)->objectName(), "normal");
    EXPECT_EQ(panel->presetIndex(), 3);
    EXPECT_EQ(panel->intensitySlider()->value(), 90);
    EXPECT_EQ(panel->presetIntensity(), 40);
    EXPECT_EQ(panel->lutIntensity(), 90);
    EXPECT_EQ(panel->lutPathLabel()->text(), "/luts/a.cube");
    // Relies on rows 0 to 3 being smooth, whitening, slim face and big eye, in the order of the
    // setter calls above; lipstick and blusher are addressed by their enumerators.
    const int beauty[] = {11, 12, 13, 14};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(panel->beautySlider(i)->value(), beauty[i]);
    EXPECT_EQ(panel->beautySlider(BeautifyWidget::Lipstick)->value(), 15);
    EXPECT_EQ(panel->beautySlider(BeautifyWidget::Blusher)->value(), 16);
    EXPECT_EQ(panel->lipstickColor(), QColor(1, 2, 3));
    // QColor(1, 2, 3) is written #010203. The swatch shows its colour through its style sheet, so
    // the getter alone would not prove that the picture changed.
    EXPECT_TRUE(panel->lipstickSwatch()->styleSheet().contains("#010203"));
    EXPECT_EQ(panel->blusherColor(), QColor(4, 5, 6));
    EXPECT_EQ(panel->greenPresetButtons().at(4)->objectName(), "selected");
    EXPECT_EQ(panel->greenPresetIndex(), 4);
    EXPECT_EQ(panel->greenToleranceSlider()->value(), 21);
    EXPECT_EQ(panel->greenSpillSlider()->value(), 22);
    EXPECT_EQ(panel->greenFeatherSlider()->value(), 7);
    EXPECT_EQ(panel->greenPathLabel()->text(), "/g.png");
    EXPECT_EQ(panel->blurSlider()->value(), 26); // stored values are shown as they are, even ones
    EXPECT_EQ(panel->replacePathLabel()->text(), "/r.png");
    EXPECT_EQ(panel->modeLabel(1)->objectName(), "selected");
    EXPECT_EQ(panel->modeLabel(2)->objectName(), "normal");
    // The value 2 given to setBeautifyMode is that of Quality, yet after setLowLatencyMode(false)
    // the panel must stand on Standard, with label 1 selected and label 2 not.
    EXPECT_EQ(panel->mode(), BeautifyWidget::BeautifyMode::Standard);
}

// A default-constructed QColor is invalid rather than black, so the setter has to reject it; the
// expected colours are the ones a new panel starts with.
TEST_F(Panel, InvalidMakeupColourChangesNothing)
{
    const QString before = panel->lipstickSwatch()->styleSheet();
    panel->setBeautyLipstickColor(QColor());
    panel->setBeautyBlusherColor(QColor());
    EXPECT_EQ(panel->lipstickColor(), QColor(200, 80, 95));
    EXPECT_EQ(panel->blusherColor(), QColor(235, 130, 125));
    EXPECT_EQ(panel->lipstickSwatch()->styleSheet(), before);
}

// The two filters share the slider but keep their own intensity.
TEST_F(Panel, PresetAndLutKeepTheirOwnIntensity)
{
    // Slider readings in order: 90 after both setters, 40 once the preset is clicked, 55 by hand,
    // 90 for the LUT, 20 by hand, then 55 for the preset again. A value kept in the slider alone
    // would be lost at the first change of filter.
    panel->setFilterPresetIntensity(40);
    panel->setFilterLutIntensity(90);
    EXPECT_EQ(panel->intensitySlider()->value(), 90);
    click(panel->presetSwitch());
    EXPECT_EQ(panel->intensitySlider()->value(), 40);

    panel->intensitySlider()->setValue(55);
    EXPECT_EQ(panel->presetIntensity(), 55);
    // Moving the slider writes to the active filter only, so the LUT still has its 90.
    EXPECT_EQ(panel->lutIntensity(), 90);
    click(panel->lutSwitch());
    EXPECT_EQ(panel->intensitySlider()->value(), 90);
    panel->intensitySlider()->setValue(20);
    EXPECT_EQ(panel->lutIntensity(), 20);
    click(panel->presetSwitch());
    EXPECT_EQ(panel->intensitySlider()->value(), 55);
    EXPECT_EQ(panel->presetIntensity(), 55);
}

// The setter only moves the switch. Whoever restores a scene calls updateControlsEnabled
// afterwards, or the section shows as on with controls that cannot be used.
TEST_F(Panel, GreenSetterAloneLeavesItsControlsDisabled)
{
    panel->setGreenEnabled(true);
    EXPECT_TRUE(panel->greenSwitch()->isChecked());
    EXPECT_FALSE(panel->greenToleranceSlider()->isEnabled());
    panel->updateControlsEnabled();
    EXPECT_TRUE(panel->greenToleranceSlider()->isEnabled());
    EXPECT_TRUE(panel->greenChooseButton()->isEnabled());
}

struct DragCase {
    const char *name;
    bool onTitleBar; // press delivered to the title bar (through the filter) or to the panel
    QPoint at;       // in panel coordinates
    Qt::MouseButton button;
    bool moves;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// DragCase; without it a failure would not print the case by name.
void PrintTo(const DragCase &c, std::ostream *os)
{
    *os << c.name;
}

class PanelDrag : public Panel, public ::testing::WithParamInterface<DragCase> {};

TEST_P(PanelDrag, OnlyALeftPressInTheTitleZoneMovesThePanel)
{
    const DragCase &c = GetParam();
    panel->move(100, 100);
    panel->show();
    // The cast gives both branches one common type; the two pointers have different static types.
    QWidget *target = c.onTitleBar ? static_cast<QWidget *>(panel->titleBar()) : panel.get();
    // The press must arrive in the receiver's own coordinates, so the panel point is translated
    // when the title bar is the target.
    const QPoint local = c.onTitleBar ? panel->titleBar()->mapFrom(panel.get(), c.at) : c.at;
    test::press(target, local, c.button);
    // after a grab the panel receives the moves, in its own coordinates
    test::sendMouse(panel.get(), QEvent::MouseMove, c.at + QPoint(50, 30), Qt::NoButton, c.button);
    test::sendMouse(panel.get(), QEvent::MouseButtonRelease, c.at + QPoint(50, 30), c.button, Qt::NoButton);
    // From (100, 100) a move by (50, 30) gives (150, 130).
    EXPECT_EQ(panel->pos(), c.moves ? QPoint(150, 130) : QPoint(100, 100));
    // The release must give up the mouse grab; a grab left behind would keep taking the mouse
    // events meant for other widgets.
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

// The panel is 480 wide, so x = 10 and x = 470 test bands of equal distance from both edges. At x
// = 200, y = 40 lies in the zone and y = 70 below it.
INSTANTIATE_TEST_SUITE_P(
    Table, PanelDrag,
    ::testing::Values(DragCase{"PanelTitleZone", false, {200, 40}, Qt::LeftButton, true},
                      DragCase{"TitleBar", true, {200, 40}, Qt::LeftButton, true},
                      DragCase{"BelowZone", false, {200, 70}, Qt::LeftButton, false},
                      DragCase{"InLeftBand", false, {10, 40}, Qt::LeftButton, false},
                      DragCase{"InRightBand", false, {470, 40}, Qt::LeftButton, false},
                      DragCase{"RightButton", false, {200, 40}, Qt::RightButton, false},
                      DragCase{"RightButtonOnTitleBar", true, {200, 40}, Qt::RightButton, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Panel, CloseButtonOnlyHides)
{
    panel->show();
    click(panel->blurSwitch());
    // Clears what the switch itself reported, so the later check sees only what closing emits.
    recorder->clear();
    panel->closeButton()->click();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->blurSwitch()->isChecked());
    EXPECT_TRUE(lines().isEmpty());
    panel->show();
    EXPECT_TRUE(panel->blurSlider()->isEnabled());
}

TEST_F(Panel, ResetLogsEachStepAndTheTotal)
{
    // Has to exist before the reset runs, since it collects the messages logged from then on.
    test::MessageCapture capture;
    panel->resetAllEffectsToOff();
    EXPECT_TRUE(capture.contains("[BW-DIAG] resetAllEffectsToOff: >>> 开始"));
    // Six switch steps and six emit steps, each expected exactly once. The searched text stops at
    // "elapsed=" because the time after it varies; the order of the steps is not checked.
    for (const char *step : {"PresetSwitch", "LutSwitch", "BeautyOnOff", "GreenOnOff", "BlurOnOff", "ReplaceOnOff",
                             "emit FilterPreset", "emit FilterLut", "emit Beauty", "emit Green", "emit Blur",
                             "emit Replace"})
        EXPECT_EQ(capture.count(QString("[BW-DIAG] resetAllEffectsToOff: %1 完成, elapsed=").arg(step)), 1) << step;
    EXPECT_TRUE(capture.contains("[BW-DIAG] resetAllEffectsToOff: <<< 全部完成, 总耗时="));
}

} // namespace

namespace {

// The three path rows: a path longer than the row shows its start and its file name with "…"
// between, and whole in the tooltip; the label's text, which the window saves, stays whole.
struct PathRow {
    const char *name;
    // The index in the tab widget with the hidden tab counted, hence 0, 2 and 4 in the table.
    int tab;
    std::function<void(BeautifyWidget &, const QString &)> set;
    std::function<QLabel *(BeautifyWidget &)> label;
};

const PathRow kPathRows[] = {
    {"lut", 0, [](BeautifyWidget &p, const QString &path) { p.setFilterLutPath(path); },
     [](BeautifyWidget &p) { return p.lutPathLabel(); }},
    {"green", 2, [](BeautifyWidget &p, const QString &path) { p.setGreenBackgroundPath(path); },
     [](BeautifyWidget &p) { return p.greenPathLabel(); }},
    {"replace", 4, [](BeautifyWidget &p, const QString &path) { p.setReplaceBackgroundPath(path); },
     [](BeautifyWidget &p) { return p.replacePathLabel(); }},
};

void PrintTo(const PathRow &row, std::ostream *out) { *out << row.name; }

class PanelPathRow : public Panel, public ::testing::WithParamInterface<PathRow> {};

// Joins the pieces of text the widget really paints and grows *ink to enclose their boxes. The
// rectangle accumulates, so a caller that reuses it has to reset it first.
QString paintedText(QWidget *widget, QRectF *ink)
{
    QString painted;
    for (const test::DrawnText &item : test::drawnTexts(widget)) {
        painted += item.text;
        *ink = ink->isNull() ? item.box : ink->united(item.box);
    }
    return painted;
}

} // namespace

TEST_P(PanelPathRow, LongPathShowsShortenedWithTheWholePathAsTooltip)
{
    const PathRow &row = GetParam();
    panel->show();
    // Before the window is exposed the label may not have its final width, on which the shortening
    // depends.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    // A label on a page behind another tab is not visible, and the check after the setter would
    // stop the test.
    panel->tabWidget()->setCurrentIndex(row.tab);
    QLabel *label = row.label(*panel);
    const QString longPath =
        "/home/user/Pictures/Backgrounds/2026/Company offsite/Evening on the long beach at sunset (edited).png";
    row.set(*panel, longPath);
    QCoreApplication::processEvents();
    ASSERT_TRUE(label->isVisible());

    QRectF ink;
    const QString painted = paintedText(label, &ink);
    EXPECT_EQ(label->text(), longPath);
    EXPECT_TRUE(painted.startsWith("/home/") && painted.contains(QChar(0x2026)) && painted.endsWith("(edited).png"))
        << painted.toStdString();
    // Half a pixel of slack for fractional text metrics; beyond that the text would run out of the
    // label.
    EXPECT_LE(ink.right(), label->width() + 0.5) << painted.toStdString();
    label->grab(); // the tooltip follows the painted text
    EXPECT_EQ(label->toolTip(), longPath);

    // A short path after a long one: it must be painted whole and the old tooltip must go, not
    // merely be left unset.
    row.set(*panel, "/r.png");
    QCoreApplication::processEvents();
    ink = QRectF();
    EXPECT_EQ(paintedText(label, &ink), "/r.png");
    label->grab();
    EXPECT_EQ(label->toolTip(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, PanelPathRow, ::testing::ValuesIn(kPathRows),
                         [](const ::testing::TestParamInfo<PathRow> &info) { return std::string(info.param.name); });
