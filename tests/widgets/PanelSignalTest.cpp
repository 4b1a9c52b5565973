/*
 * Checks which signals the beautify panel emits, in which order, and how its switches, labels and
 * swatches look afterwards. The first half is a table: each row brings a fresh panel into a state,
 * clears the record, performs one action and compares the recorded lines with the expected list.
 * Small factory functions build the setup and action steps, which run later against the fixture
 * handed to them. Plain tests then cover widget state that signals do not show. The colour cases
 * replace the colour dialog with a scripted chooser, and the last test drives Qt's real dialog.
 */
#include "PanelFixture.h"

#include "support/ModalHelper.h"
#include "widgets/CustomSlider.h"
#include "widgets/ToggleSwitch.h"

#include <QColorDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <functional>

namespace {

using Step = std::function<void(Panel &)>;
using SwitchOf = ToggleSwitch *(BeautifyWidget::*)() const;

// One user action on a panel brought into a state by `setup` (whose signals are not judged), and
// the exact signals it must produce, in order.
struct Reaction {
    const char *name;
    // May be left empty when the action starts from a newly built panel.
    Step setup;
    Step action;
    // Compared as a whole, so an extra, absent or reordered signal fails the row. An empty list
    // means the action must stay silent.
    QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Reaction &r, std::ostream *os)
{
    *os << r.name;
}

// Panel already derives from testing::Test, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second Test base and make the class ambiguous.
class PanelReaction : public Panel, public ::testing::WithParamInterface<Reaction> {};

TEST_P(PanelReaction, EmitsExactlyThisSequence)
{
    const Reaction &r = GetParam();
    // Calling an empty std::function throws, so rows with kNone must skip this step.
    if (r.setup)
        r.setup(*this);
    // Drops whatever the setup emitted. Without it the PresetOff row would also list the three
    // signals of switching the preset on.
    recorder->clear();
    r.action(*this);
    EXPECT_EQ(lines(), r.expected);
}

// Binds the getter and not a widget, because the table is built before any panel exists. The
// switch is looked up on the running test's panel, then pressed and released like a mouse click,
// so the same step turns it on or off depending on its state.
Step toggle(SwitchOf sw)
{
    return [sw](Panel &t) { Panel::click(((*t.panel).*sw)()); };
}

// Takes any callable that yields a slider, so a getter such as &BeautifyWidget::intensitySlider
// can be passed directly. A slider emits valueChanged only when its value really changes, so the
// value must differ from the one the setup leaves.
Step slide(std::function<QSlider *(BeautifyWidget &)> slider, int value)
{
    return [slider, value](Panel &t) { slider(*t.panel)->setValue(value); };
}

// The answer is stored before the click because the fixture's chooser returns nextFile while the
// click is still being handled. An empty file stands for a cancelled dialog.
Step chooseFile(std::function<QPushButton *(BeautifyWidget &)> button, QString file)
{
    return [button, file](Panel &t) {
        t.nextFile = file;
        button(*t.panel)->click();
    };
}

// Writes the label directly, bypassing the file chooser, so a row can start from a path with
// blanks around it or from nothing but blanks.
Step setText(std::function<QLabel *(BeautifyWidget &)> label, QString text)
{
    return [label, text](Panel &t) { label(*t.panel)->setText(text); };
}

QSlider *beauty(BeautifyWidget &p, int row)
{
    return p.beautySlider(row);
}

// An empty step, meaning that no setup is needed. It has to stay above kReactions, whose rows copy
// it during static initialisation in order of definition.
const Step kNone;
const SwitchOf kPreset = &BeautifyWidget::presetSwitch;
const SwitchOf kLut = &BeautifyWidget::lutSwitch;
const SwitchOf kBeauty = &BeautifyWidget::beautySwitch;
const SwitchOf kGreen = &BeautifyWidget::greenSwitch;
const SwitchOf kBlur = &BeautifyWidget::blurSwitch;
const SwitchOf kReplace = &BeautifyWidget::replaceSwitch;

// The names become part of the test names, so they must be unique and hold only letters and
// digits. In the expected text the fixture has already replaced the desktop folder by $DESKTOP,
// the path a panel starts with.
const Reaction kReactions[] = {
    // colour filter
    {"PresetOn", kNone, toggle(kPreset),
     {"sig_filterPresetEnabled(true)", "sig_filterPresetChanged(0)", "sig_filterPresetIntensityChanged(70)"}},
    {"PresetOff", toggle(kPreset), toggle(kPreset), {"sig_filterPresetEnabled(false)", "sig_filterPresetChanged(0)"}},
    {"PresetOnWhileLutOn", toggle(kLut), toggle(kPreset),
     {"sig_filterLutEnabled(false)", "sig_filterPresetEnabled(true)", "sig_filterPresetChanged(0)",
      "sig_filterPresetIntensityChanged(70)"}},
    {"LutOn", kNone, toggle(kLut),
     {"sig_filterLutEnabled(true)", "sig_filterLutPathChanged(\"$DESKTOP\")", "sig_filterLutIntensityChanged(100)"}},
    {"LutOnWhilePresetOn", toggle(kPreset), toggle(kLut),
     {"sig_filterPresetEnabled(false)", "sig_filterLutEnabled(true)", "sig_filterLutPathChanged(\"$DESKTOP\")",
      "sig_filterLutIntensityChanged(100)"}},
    {"LutOff", toggle(kLut), toggle(kLut), {"sig_filterLutEnabled(false)", "sig_filterLutPathChanged(\"$DESKTOP\")"}},
    {"PresetButton", toggle(kPreset), [](Panel &t) { t.panel->presetButtons().at(5)->click(); },
     {"sig_filterPresetChanged(5)"}},
    {"PresetOnAfterSilentIndex", [](Panel &t) { t.panel->setFilterPresetIndex(3); }, toggle(kPreset),
     {"sig_filterPresetEnabled(true)", "sig_filterPresetChanged(3)", "sig_filterPresetIntensityChanged(70)"}},
    {"IntensityWithPreset", toggle(kPreset), slide(&BeautifyWidget::intensitySlider, 55),
     {"sig_filterPresetIntensityChanged(55)"}},
    {"IntensityWithLut", toggle(kLut), slide(&BeautifyWidget::intensitySlider, 55),
     {"sig_filterLutIntensityChanged(55)"}},
    {"LutFileChosen", toggle(kLut), chooseFile(&BeautifyWidget::lutLoadButton, "/luts/film.cube"),
     {"sig_filterLutPathChanged(\"/luts/film.cube\")"}},
    {"LutFileCancelled", toggle(kLut), chooseFile(&BeautifyWidget::lutLoadButton, ""), {}},
    // beauty
    {"BeautyOn", kNone, toggle(kBeauty), {"sig_beautyEnabled(true)"}},
    {"BeautySliders", kNone,
     [](Panel &t) {
         // Gives each row its own value, 10 for row 0 up to 19 for row 9, so a slider wired to the
         // wrong signal shows up in the numbers. The beauty switch is off here, and the sliders
         // report all the same.
         for (int row = 0; row < BeautifyWidget::BeautyRowCount; ++row)
             beauty(*t.panel, row)->setValue(10 + row);
     },
     {"sig_beautySmoothChanged(10)", "sig_beautyWhiteningChanged(11)", "sig_beautySlimFaceChanged(12)",
      "sig_beautyBigEyeChanged(13)", "sig_beautyBlemishChanged(14)", "sig_beautyUnderEyeChanged(15)",
      "sig_beautyTeethWhiteChanged(16)", "sig_beautyEyeBrightenChanged(17)", "sig_beautyLipstickStrengthChanged(18)",
      "sig_beautyBlusherStrengthChanged(19)"}},
    {"BeautyResetAtZero", toggle(kBeauty), [](Panel &t) { t.panel->beautyResetButton(BeautifyWidget::Blemish)->click(); }, {}},
    {"BeautyReset",
     [](Panel &t) {
         // The slider must leave zero first: a reset at zero changes nothing and emits nothing, as
         // BeautyResetAtZero shows.
         Panel::click(t.panel->beautySwitch());
         beauty(*t.panel, BeautifyWidget::UnderEye)->setValue(40);
     },
     [](Panel &t) { t.panel->beautyResetButton(BeautifyWidget::UnderEye)->click(); },
     {"sig_beautyUnderEyeChanged(0)"}},
    {"LipstickResetAtZero", toggle(kBeauty), [](Panel &t) { t.panel->beautyResetButton(BeautifyWidget::Lipstick)->click(); },
     {"sig_beautyLipstickColorChanged(#c8505f)"}},
    {"LipstickReset",
     [](Panel &t) {
         // Both strength and colour are moved from their defaults, so the reset has to report 0
         // and then #c8505f, which is 200, 80, 95. With the strength already at zero, the colour
         // alone is reported, as in LipstickResetAtZero.
         Panel::click(t.panel->beautySwitch());
         t.panel->setBeautyLipstickColor(Qt::black);
         beauty(*t.panel, BeautifyWidget::Lipstick)->setValue(30);
     },
     [](Panel &t) { t.panel->beautyResetButton(BeautifyWidget::Lipstick)->click(); },
     {"sig_beautyLipstickStrengthChanged(0)", "sig_beautyLipstickColorChanged(#c8505f)"}},
    {"BlusherReset",
     [](Panel &t) {
         // The colour stays at its default here, yet the reset still reports it after the
         // strength.
         Panel::click(t.panel->beautySwitch());
         beauty(*t.panel, BeautifyWidget::Blusher)->setValue(30);
     },
     [](Panel &t) { t.panel->beautyResetButton(BeautifyWidget::Blusher)->click(); },
     {"sig_beautyBlusherStrengthChanged(0)", "sig_beautyBlusherColorChanged(#eb827d)"}},
    // background effects
    {"GreenOn", kNone, toggle(kGreen), {"sig_greenBackgroundPathChanged(\"$DESKTOP\")", "sig_greenEnabled(true)"}},
    {"GreenOnWithBlankPath", setText(&BeautifyWidget::greenPathLabel, "   "), toggle(kGreen), {"sig_greenEnabled(true)"}},
    {"GreenOnTrimsPath", setText(&BeautifyWidget::greenPathLabel, " /bg/a.png "), toggle(kGreen),
     {"sig_greenBackgroundPathChanged(\"/bg/a.png\")", "sig_greenEnabled(true)"}},
    {"GreenOff", toggle(kGreen), toggle(kGreen), {"sig_greenEnabled(false)"}},
    {"BlurOnWhileGreenOn", toggle(kGreen), toggle(kBlur), {"sig_greenEnabled(false)", "sig_setBlurEnabled(true)"}},
    {"ReplaceOnWhileBlurOn", toggle(kBlur), toggle(kReplace),
     {"sig_setBlurEnabled(false)", "sig_setReplaceEnabled(true, \"$DESKTOP\")"}},
    {"GreenOnWhileReplaceOn", toggle(kReplace), toggle(kGreen),
     {"sig_setReplaceEnabled(false, \"$DESKTOP\")", "sig_greenBackgroundPathChanged(\"$DESKTOP\")",
      "sig_greenEnabled(true)"}},
    // silently set on together (a stored scene can hold that): all others go, in their order
    {"BlurOnWhileGreenAndReplaceOn",
     [](Panel &t) {
         // Clicks could not build this state, since switching one of these effects on by click
         // turns the others off. The setters leave both on, and blur must then switch off green
         // first and replace second before it reports itself.
         t.panel->setGreenEnabled(true);
         t.panel->setReplaceEnabled(true);
     },
     toggle(kBlur),
     {"sig_greenEnabled(false)", "sig_setReplaceEnabled(false, \"$DESKTOP\")", "sig_setBlurEnabled(true)"}},
    {"ReplaceOff", toggle(kReplace), toggle(kReplace), {"sig_setReplaceEnabled(false, \"$DESKTOP\")"}},
    {"KeyColourButton", toggle(kGreen), [](Panel &t) { t.panel->greenPresetButtons().at(2)->click(); },
     {"sig_greenPresetColorChanged(2)"}},
    {"GreenSliders", toggle(kGreen),
     [](Panel &t) {
         // Three different values, so that two sliders with swapped signals would be noticed.
         t.panel->greenToleranceSlider()->setValue(60);
         t.panel->greenSpillSlider()->setValue(70);
         t.panel->greenFeatherSlider()->setValue(9);
     },
     {"sig_greenToleranceChanged(60)", "sig_greenSpillSuppressionChanged(70)", "sig_greenFeatherRadiusChanged(9)"}},
    {"GreenImageChosen", toggle(kGreen), chooseFile(&BeautifyWidget::greenChooseButton, "/bg/green.png"),
     {"sig_greenBackgroundPathChanged(\"/bg/green.png\")"}},
    // the button stays usable while a scene's silent switch-off has not yet been followed by the rules
    {"ReplaceImageChosenWhileOff",
     [](Panel &t) {
         // A click on a disabled button does nothing, so the button has to be enabled by a real
         // click first. The setter then turns the effect off and leaves the button usable. The
         // choice reports the path alone, without the sig_setReplaceEnabled that follows when the
         // effect is on.
         Panel::click(t.panel->replaceSwitch());
         t.panel->setReplaceEnabled(false);
     },
     chooseFile(&BeautifyWidget::replaceChooseButton, "/bg/r.jpg"),
     {"sig_replaceBackgroundPathChanged(\"/bg/r.jpg\")"}},
    {"ReplaceImageChosenWhileOn", toggle(kReplace), chooseFile(&BeautifyWidget::replaceChooseButton, "/bg/r.jpg"),
     {"sig_replaceBackgroundPathChanged(\"/bg/r.jpg\")", "sig_setReplaceEnabled(true, \"/bg/r.jpg\")"}},
    {"ReplaceImageCancelled", toggle(kReplace), chooseFile(&BeautifyWidget::replaceChooseButton, ""), {}},
    {"BlurEvenRaised", toggle(kBlur), slide(&BeautifyWidget::blurSlider, 26), {"sig_setBlurIntensity(27)"}},
    {"BlurOddKept", toggle(kBlur), slide(&BeautifyWidget::blurSlider, 31), {"sig_setBlurIntensity(31)"}},
    {"BlurTopEven", toggle(kBlur), slide(&BeautifyWidget::blurSlider, 98), {"sig_setBlurIntensity(99)"}},
    // mode
    {"ModeQuality", kNone, [](Panel &t) { test::press(t.panel->modeLabel(2), {5, 5}); },
     {"sig_setResizeOptimizationEnabled(false)", "sig_beautifyModeChanged(2)"}},
    {"ModeFluencyAgain", [](Panel &t) { t.panel->setBeautifyMode(0); },
     [](Panel &t) { test::press(t.panel->modeLabel(0), {5, 5}, Qt::RightButton); },
     {"sig_setResizeOptimizationEnabled(true)", "sig_beautifyModeChanged(0)"}},
    {"ApplyLowLatencyOn", kNone, [](Panel &t) { t.panel->applyLowLatencyMode(true); },
     {"sig_setResizeOptimizationEnabled(true)", "sig_beautifyModeChanged(0)"}},
    {"ApplyLowLatencyOff", kNone, [](Panel &t) { t.panel->applyLowLatencyMode(false); },
     {"sig_setResizeOptimizationEnabled(false)", "sig_beautifyModeChanged(1)"}},
    // reset: a section that was on reports twice
    {"ResetAllOff", kNone, [](Panel &t) { t.panel->resetAllEffectsToOff(); },
     {"sig_filterPresetEnabled(false)", "sig_filterLutEnabled(false)", "sig_beautyEnabled(false)",
      "sig_greenEnabled(false)", "sig_setBlurEnabled(false)", "sig_setReplaceEnabled(false, \"$DESKTOP\")"}},
    {"ResetWithBlurOn", toggle(kBlur), [](Panel &t) { t.panel->resetAllEffectsToOff(); },
     {"sig_setBlurEnabled(false)", "sig_filterPresetEnabled(false)", "sig_filterLutEnabled(false)",
      "sig_beautyEnabled(false)", "sig_greenEnabled(false)", "sig_setBlurEnabled(false)",
      "sig_setReplaceEnabled(false, \"$DESKTOP\")"}},
    {"ResetWithEverySwitchOn",
     [](Panel &t) {
         // Setters are used because clicks would never leave preset and LUT on together. The reset
         // first reports the switches that were on, with the preset index 6 and the LUT path in
         // between, and then sends the same six "off" signals as ResetAllOff.
         t.panel->setFilterPresetEnabled(true);
         t.panel->setFilterLutEnabled(true);
         t.panel->setBeautyEnabled(true);
         t.panel->setGreenEnabled(true);
         t.panel->setBlurEnabled(true);
         t.panel->setReplaceEnabled(true);
         t.panel->setFilterPresetIndex(6);
     },
     [](Panel &t) { t.panel->resetAllEffectsToOff(); },
     {"sig_filterPresetEnabled(false)", "sig_filterPresetChanged(6)", "sig_filterLutEnabled(false)",
      "sig_filterLutPathChanged(\"$DESKTOP\")", "sig_beautyEnabled(false)", "sig_greenEnabled(false)",
      "sig_setBlurEnabled(false)", "sig_setReplaceEnabled(false, \"$DESKTOP\")", "sig_filterPresetEnabled(false)",
      "sig_filterLutEnabled(false)", "sig_beautyEnabled(false)", "sig_greenEnabled(false)",
      "sig_setBlurEnabled(false)", "sig_setReplaceEnabled(false, \"$DESKTOP\")"}},
};

INSTANTIATE_TEST_SUITE_P(Table, PanelReaction, ::testing::ValuesIn(kReactions),
                         [](const auto &info) { return std::string(info.param.name); });

// The switch that another one turned off silently shows off, and its controls follow.
TEST_F(Panel, ExcludedSwitchShowsOffAndLosesItsControls)
{
    // The preset click has to take the LUT switch and its load button down with it, while the
    // preset's own buttons become usable.
    click(panel->lutSwitch());
    click(panel->presetSwitch());
    EXPECT_FALSE(panel->lutSwitch()->isChecked());
    EXPECT_FALSE(panel->lutLoadButton()->isEnabled());
    EXPECT_TRUE(panel->presetButtons().at(0)->isEnabled());

    // The same rule among the background effects: blur replaces green, and green's sliders go
    // grey.
    click(panel->greenSwitch());
    click(panel->blurSwitch());
    EXPECT_FALSE(panel->greenSwitch()->isChecked());
    EXPECT_FALSE(panel->greenToleranceSlider()->isEnabled());
    EXPECT_TRUE(panel->blurSlider()->isEnabled());
}

// An even value is raised by one and written back to the slider, so 26 is shown as 27. The
// BlurEvenRaised row shows that this correction still yields a single signal.
TEST_F(Panel, BlurSliderShowsTheOddValue)
{
    click(panel->blurSwitch());
    panel->blurSlider()->setValue(26);
    EXPECT_EQ(panel->blurSlider()->value(), 27);
}

TEST_F(Panel, FileChoicesUseTheirCaptionFilterAndDesktop)
{
    nextFile = "/luts/x.cube";
    // The load button works only while its switch is on, so the switch is clicked first.
    click(panel->lutSwitch());
    panel->lutLoadButton()->click();
    EXPECT_EQ(lastCaption, "选择 LUT 文件");
    EXPECT_EQ(lastFilter, "LUT 文件 (*.cube)");
    EXPECT_EQ(lastDir, desktop);
    EXPECT_EQ(panel->lutPathLabel()->text(), "/luts/x.cube");
    EXPECT_TRUE(panel->lutSwitch()->isChecked());

    // An empty answer is a cancelled dialog, and the label must keep the earlier path.
    nextFile = "";
    panel->lutLoadButton()->click();
    EXPECT_EQ(panel->lutPathLabel()->text(), "/luts/x.cube");

    nextFile = "/img/g.png";
    click(panel->greenSwitch());
    panel->greenChooseButton()->click();
    EXPECT_EQ(lastCaption, "选择背景图片");
    EXPECT_EQ(lastFilter, "图片 (*.png *.jpg *.jpeg *.bmp)");
    EXPECT_EQ(panel->greenPathLabel()->text(), "/img/g.png");
}

// The current mode is visible through the labels' object names: "selected" on one of them and
// "normal" on the others checked here.
TEST_F(Panel, ModeLabelsFollowTheMode)
{
    panel->applyLowLatencyMode(true);
    EXPECT_EQ(panel->modeLabel(0)->objectName(), "selected");
    EXPECT_EQ(panel->modeLabel(1)->objectName(), "normal");
    // The press alone changes the mode; no release is sent.
    test::press(panel->modeLabel(2), {5, 5});
    EXPECT_EQ(panel->mode(), BeautifyWidget::BeautifyMode::Quality);
    EXPECT_EQ(panel->modeLabel(2)->objectName(), "selected");
    EXPECT_EQ(panel->modeLabel(0)->objectName(), "normal");
    // Clears the signals of the two mode changes above, so the last check judges setLowLatencyMode
    // alone. It moves the selection to mode 1 without a signal, whereas applyLowLatencyMode(false)
    // emits two.
    recorder->clear();
    panel->setLowLatencyMode(false);
    EXPECT_EQ(panel->modeLabel(1)->objectName(), "selected");
    EXPECT_TRUE(lines().isEmpty());
}

// The colour dialog previews live; the final signal is the kept colour, which after a cancel
// takes the preview back.
struct ColourCase {
    const char *name;
    // True tests the lipstick swatch, false the blusher swatch.
    bool lipstick;
    bool accepted;
    // What the scripted dialog hands back. After an accept, a valid selected colour wins, then a
    // valid current one, and otherwise the old colour stays. After a cancel both are ignored.
    QColor selected, current;
    // The previews followed by the one final signal.
    QStringList expected;
    // The colour the panel must hold once the dialog is gone.
    QColor stored;
};

void PrintTo(const ColourCase &c, std::ostream *os)
{
    *os << c.name;
}

class PanelColour : public Panel, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(PanelColour, DialogPreviewsAndSettles)
{
    const ColourCase &c = GetParam();
    QColor initial;
    QString title;
    // Stands in for the dialog and runs inside the swatch click below, so capturing locals by
    // reference is fine. It sends four live colours, of which three are valid and must be
    // reported.
    panel->setColorChooser([&](QWidget *, const QColor &start, const QString &t,
                               const std::function<void(const QColor &)> &live) {
        initial = start;
        title = t;
        live(QColor(10, 20, 30));
        live(QColor()); // an invalid colour is not previewed
        live(QColor(40, 50, 60));
        live(QColor(70, 80, 90));
        return BeautifyWidget::ColorChoice{c.accepted, c.selected, c.current};
    });
    // Switches beauty on before the swatch is used; the clear that follows removes the signal of
    // that click.
    click(panel->beautySwitch());
    recorder->clear();
    // Kept to prove that a cancel leaves the swatch looking as it did before the previews.
    const QString swatchBefore = (c.lipstick ? panel->lipstickSwatch() : panel->blusherSwatch())->styleSheet();
    (c.lipstick ? panel->lipstickSwatch() : panel->blusherSwatch())->click();
    EXPECT_EQ(lines(), c.expected);
    EXPECT_EQ(c.lipstick ? panel->lipstickColor() : panel->blusherColor(), c.stored);
    // The dialog must open on the stored colour, which on a fresh panel is the default one.
    EXPECT_EQ(initial, c.lipstick ? QColor(200, 80, 95) : QColor(235, 130, 125));
    EXPECT_EQ(title, c.lipstick ? "选择口红颜色" : "选择腮红颜色");
    const QString swatch = (c.lipstick ? panel->lipstickSwatch() : panel->blusherSwatch())->styleSheet();
    // An accepted colour is painted into the style sheet by its hex name, so QColor(1, 2, 3)
    // appears as #010203.
    if (c.accepted)
        EXPECT_EQ(swatch, QString("QPushButton{background-color:%1;border:1px solid #888;border-radius:6px;}"
                                  "QPushButton:hover{border:1px solid #ccc;}")
                              .arg(c.stored.name()));
    else
        EXPECT_EQ(swatch, swatchBefore);
}

// The three valid previews in hex: 10, 20, 30 is #0a141e, 40, 50, 60 is #28323c and 70, 80, 90 is
// #46505a. The invalid colour sent between the first two has no entry.
const QStringList kLipstickTries = {"sig_beautyLipstickColorChanged(#0a141e)", "sig_beautyLipstickColorChanged(#28323c)",
                                    "sig_beautyLipstickColorChanged(#46505a)"};
const QStringList kBlusherTries = {"sig_beautyBlusherColorChanged(#0a141e)", "sig_beautyBlusherColorChanged(#28323c)",
                                   "sig_beautyBlusherColorChanged(#46505a)"};

// The final signal comes even when it repeats the last preview:
// AcceptedWithoutSelectionTakesCurrent expects #46505a twice in a row. BlusherCancelled returns a
// valid 9, 9, 9 that must be ignored in favour of the old colour.
INSTANTIATE_TEST_SUITE_P(
    Table, PanelColour,
    ::testing::Values(
        ColourCase{"LipstickCancelled", true, false, QColor(), QColor(70, 80, 90),
                   kLipstickTries + QStringList{"sig_beautyLipstickColorChanged(#c8505f)"}, QColor(200, 80, 95)},
        ColourCase{"LipstickAccepted", true, true, QColor(1, 2, 3), QColor(70, 80, 90),
                   kLipstickTries + QStringList{"sig_beautyLipstickColorChanged(#010203)"}, QColor(1, 2, 3)},
        ColourCase{"AcceptedWithoutSelectionTakesCurrent", true, true, QColor(), QColor(70, 80, 90),
                   kLipstickTries + QStringList{"sig_beautyLipstickColorChanged(#46505a)"}, QColor(70, 80, 90)},
        ColourCase{"AcceptedWithNothingValidKeepsTheOld", false, true, QColor(), QColor(),
                   kBlusherTries + QStringList{"sig_beautyBlusherColorChanged(#eb827d)"}, QColor(235, 130, 125)},
        ColourCase{"BlusherCancelled", false, false, QColor(9, 9, 9), QColor(9, 9, 9),
                   kBlusherTries + QStringList{"sig_beautyBlusherColorChanged(#eb827d)"}, QColor(235, 130, 125)}),
    [](const auto &info) { return std::string(info.param.name); });

// The default chooser is Qt's own (non-native) colour dialog, previewing through its current colour.
TEST_F(Panel, DefaultColourDialogPreviewsAndCancels)
{
    panel->setColorChooser(nullptr);
    click(panel->beautySwitch());
    recorder->clear();
    bool seen = false;
    // Has to be set up before the click, which does not return until the modal dialog closes.
    // Returning false keeps the helper waiting for the right window, and true ends the wait.
    test::whenModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QColorDialog *>(w);
        if (!dialog)
            return false;
        seen = true;
        EXPECT_TRUE(dialog->testOption(QColorDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->windowTitle(), "选择口红颜色");
        // Changing the current colour triggers the live preview, and the reject must then bring
        // back the old colour. That makes the two signals expected below.
        dialog->setCurrentColor(QColor(0, 0, 255));
        dialog->reject();
        return true;
    });
    panel->lipstickSwatch()->click();
    // Without this check, a dialog that never opened would leave the expectations inside the
    // callback unrun.
    EXPECT_TRUE(seen);
    EXPECT_EQ(lines(), QStringList({"sig_beautyLipstickColorChanged(#0000ff)",
                                    "sig_beautyLipstickColorChanged(#c8505f)"}));
    EXPECT_EQ(panel->lipstickColor(), QColor(200, 80, 95));
}

} // namespace
