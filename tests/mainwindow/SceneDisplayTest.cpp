/*
 * Runs the main window against a simulated camera and checks what its panels make of a scene
 * record. The usual path is prepare() to set up the camera, startWindow(), probe() to get a
 * record, a few edits to that record, then show() and a look at the widgets through
 * MainWindowTestAccess. The display tests cover cards, rows, tabs, joystick and preview; the trial
 * tests follow the timed check of automatic modes; the last test clicks anti-flicker and reads the
 * simulator's log of writes. Camera settings have to be made before startWindow() in these tests.
 */
#include "PanelFixture.h"

#include "support/MessageCapture.h"
#include "support/QtPrinters.h"
#include "support/SignalRecorder.h"
#include "video/CameraVideoWidget.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomJoystick.h"
#include "widgets/CustomSlider.h"
#include "widgets/RoundedLabel.h"
#include "widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QVideoFrameFormat>
#include <QSignalBlocker>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace paneltest;
using namespace platform;
using namespace platform::sim;
using A = MainWindowTestAccess;

namespace {

// Returns the first control with this name, or nullptr when the record has none. The pointer leads
// into the scene's own list, so writing through it edits the record, and it must not be kept
// across a change to the list. Callers here dereference it at once, which requires the probed
// record to hold that control.
UvcXuParam *entry(SceneData &scene, const char *proc)
{
    for (UvcXuParam &param : scene.uvcXuData) {
        if (param.proc == proc)
            return &param;
    }
    return nullptr;
}

// Works for any widget type, as the pointer-to-member type is a template parameter. Names come out
// in the order of the given list, and the result is compared as a whole, so expected lists must
// use the same order.
template <typename Member>
QStringList visibleOf(const MainWindowTestAccess &access, std::initializer_list<std::pair<const char *, Member>> widgets)
{
    QStringList names;
    for (const auto &[name, member] : widgets) {
        if (!access.get(member)->isHidden())
            names << QString::fromLatin1(name);
    }
    return names;
}

} // namespace

// Widgets are judged by their own hidden flag: a page that is not the current tab hides its cards
// from the screen without the display having said anything about them.

// ---- what a record shows ----------------------------------------------------------------------

enum class Record { Full, Plain, ZoomOnly, NoPtz };

// One record and the window state it must lead to. Cards are the adjustment controls, rows the
// labels beside the automatic switches and anti-flicker. The joystick ranges are in the order pan
// minimum, pan maximum, tilt minimum, tilt maximum.
struct DisplayCase {
    const char *name;
    Record record;
    QStringList visibleCards;
    QStringList visibleRows;
    QStringList enabledCards;
    bool ptzTab;
    bool ptzMode;
    bool panoramaMode;
    std::array<int, 4> joystickRanges;
    bool positionsEnabled;
    bool zoomEnabled;
};

// GoogleTest finds this by argument type and prints the short name in place of the raw bytes of
// the struct.
void PrintTo(const DisplayCase &c, std::ostream *out)
{
    *out << c.name;
}

class DisplayTest : public PanelFixture, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayTest, ShowsWhatTheCameraHasAndEnablesWhatItCanSet)
{
    const DisplayCase &c = GetParam();
    // NoPtz has no camera of its own: it falls through to the Full setup, and its pan, tilt and
    // zoom entries are taken out of the record further down. The display must therefore go by the
    // record, not by what the connected camera could do.
    const CameraSetup setup = c.record == Record::Plain      ? CameraSetup::Plain
                        : c.record == Record::ZoomOnly ? CameraSetup::ZoomOnly
                                                       : CameraSetup::Full;
    prepare(setup);
    startWindow();
    SceneData scene = probe();
    if (c.record == Record::NoPtz) {
        scene.uvcXuData.removeIf([](const UvcXuParam &p) { return p.proc == "Pan" || p.proc == "Tilt" || p.proc == "Zoom"; });
    }
    // The PTZ tab is current, so that hiding it has to move away from it.
    QTabWidget *tabs = access().get(A::m_tabWidget);
    tabs->setTabVisible(1, true);
    tabs->setCurrentIndex(1);

    // Attached before show(), so that a toggle during the display is caught. Showing a record must
    // set the switches silently; a toggled signal would look like a click by the user.
    std::vector<std::unique_ptr<test::SignalRecorder>> recorders;
    for (auto sw : {A::m_hueAutoSwitch, A::m_exposureAutoSwitch, A::m_whiteBalanceAutoSwitch, A::m_focusAutoSwitch,
                    A::m_previewSwitch})
        recorders.push_back(std::make_unique<test::SignalRecorder>(access().get(sw), "toggled"));
    // Set by hand so that the preview switch has a known state to end in, checked after the
    // display.
    scene.devicePreview = true;
    show(scene);
    for (const auto &recorder : recorders)
        EXPECT_TRUE(recorder->emissions().empty()) << recorder->lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(access().get(A::m_previewSwitch)->isChecked());

    // The order of this table is the order of the names in visibleCards and enabledCards.
    const std::initializer_list<std::pair<const char *, CustomAdjustCameraCard *MainWindow::*>> cards = {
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
    EXPECT_EQ(visibleOf(access(), cards), c.visibleCards);
    QStringList enabled;
    // Hidden cards are left out even if they are enabled, so enabledCards is a subset of
    // visibleCards.
    for (const auto &[name, member] : cards) {
        if (!access().get(member)->isHidden() && access().get(member)->isEnabled())
            enabled << QString::fromLatin1(name);
    }
    EXPECT_EQ(enabled, c.enabledCards);
    EXPECT_EQ(visibleOf(access(), std::initializer_list<std::pair<const char *, QLabel *MainWindow::*>>{
                                      {"Hue", A::m_hueRow},
                                      {"Exposure", A::m_exposureRow},
                                      {"WhiteBalance", A::m_whiteBalanceRow},
                                      {"Focus", A::m_focusRow},
                                      {"AntiFlicker", A::m_antiFlickerRow}}),
              c.visibleRows);

    // The switches end on the stored automatic modes: what the camera runs now.
    EXPECT_EQ(access().get(A::m_exposureAutoSwitch)->isChecked(), entry(scene, "Exposure")->autoMode);
    EXPECT_EQ(access().get(A::m_whiteBalanceAutoSwitch)->isChecked(), entry(scene, "WhiteBalance")->autoMode);
    EXPECT_EQ(access().get(A::m_focusAutoSwitch)->isChecked(), entry(scene, "Focus")->autoMode);
    EXPECT_TRUE(access().get(A::m_exposureAutoSwitch)->isEnabled());
    EXPECT_TRUE(access().get(A::m_exposureAutoSwitch)->isClickable());

    // The page is looked up again by its widget, which ties the literal 1 used above to the PTZ
    // page. When that tab is hidden, the current tab must fall back to index 0.
    const int ptzTab = tabs->indexOf(access().get(A::m_ptzPage));
    EXPECT_EQ(tabs->isTabVisible(ptzTab), c.ptzTab);
    EXPECT_EQ(tabs->currentIndex(), c.ptzTab ? ptzTab : 0);
    EXPECT_TRUE(tabs->isTabVisible(tabs->indexOf(access().get(A::m_settingsPage))));
    EXPECT_EQ(access().get(A::m_ptzMode), c.ptzMode);
    EXPECT_EQ(access().get(A::m_panoramaMode), c.panoramaMode);
    // The video widget keeps a panorama flag of its own, and it must agree with the window's.
    EXPECT_EQ(access().get(A::m_videoWidget)->panoramaMode(), c.panoramaMode);
    const CustomJoystick *joystick = access().get(A::m_joystick);
    EXPECT_EQ((std::array<int, 4>{joystick->panMinimum(), joystick->panMaximum(), joystick->tiltMinimum(),
                                  joystick->tiltMaximum()}),
              c.joystickRanges);
    // The joystick serves two modes: it moves the camera in PTZ mode and the picture section in
    // panorama mode. Its panel follows the tab, while the panel of stored positions needs real
    // PTZ, so a zoom-only camera shows the first without the second.
    EXPECT_EQ(joystick->isEnabled(), c.ptzMode || c.panoramaMode);
    EXPECT_EQ(!access().get(A::m_joystickPanel)->isHidden(), c.ptzTab);
    EXPECT_EQ(!access().get(A::m_ptzPositionPanel)->isHidden(), c.ptzMode);
    for (QPushButton *button : access().get(A::m_ptzPositionButtons))
        EXPECT_EQ(button->isEnabled(), c.positionsEnabled);
    EXPECT_EQ(!access().get(A::m_zoomRow)->isHidden(), c.zoomEnabled);
    EXPECT_EQ(access().get(A::m_zoomSlider)->isEnabled(), c.zoomEnabled);
    EXPECT_EQ(access().get(A::m_zoomPlusButton)->isEnabled(), c.zoomEnabled);
}

// Used both as the start of the visible lists and as the enabled list, in the order of the card
// table in the test.
const QStringList kStandardCards = {QStringLiteral("Brightness"), QStringLiteral("Contrast"),
                                    QStringLiteral("Sharpness"),  QStringLiteral("Saturation"),
                                    QStringLiteral("Gamma"),      QStringLiteral("Hue")};

// Fills the name, the record kind and the three lists shared by the cases with an extension unit.
// The flags and joystick ranges are still uninitialised on return, so the caller must set them
// all.
DisplayCase withExtensionUnit(const char *name, Record record)
{
    DisplayCase c;
    c.name = name;
    c.record = record;
    // The unit's own controls stand in for the standard exposure and white-balance cards.
    c.visibleCards = kStandardCards
        + QStringList{QStringLiteral("Km"), QStringLiteral("ISO"), QStringLiteral("BacklightCompensation"),
                      QStringLiteral("Aj"), QStringLiteral("AWB"), QStringLiteral("Red"), QStringLiteral("Blue"),
                      QStringLiteral("Focus")};
    // Exposure, white balance and focus run automatically: what they govern cannot be set by hand.
    c.enabledCards = kStandardCards;
    // Hue is absent although its card is visible: the card can be set by hand, but there is no
    // automatic mode to offer a switch for.
    c.visibleRows = {QStringLiteral("Exposure"), QStringLiteral("WhiteBalance"), QStringLiteral("Focus"),
                     QStringLiteral("AntiFlicker")};
    return c;
}

std::vector<DisplayCase> displayCases()
{
    DisplayCase full = withExtensionUnit("Full", Record::Full);
    full.ptzTab = true;
    full.ptzMode = true;
    full.panoramaMode = false;
    full.joystickRanges = {-175, 175, -30, 30};
    full.positionsEnabled = true;
    full.zoomEnabled = true;

    // Zoom without pan and tilt leads to panorama mode. The tab and the joystick stay in use, with
    // a range of -100 to 100 on both axes in place of the pan and tilt limits, but positions
    // cannot be stored.
    DisplayCase zoomOnly = withExtensionUnit("ZoomOnly", Record::ZoomOnly);
    zoomOnly.ptzTab = true;
    zoomOnly.ptzMode = false;
    zoomOnly.panoramaMode = true;
    zoomOnly.joystickRanges = {-100, 100, -100, 100};
    zoomOnly.positionsEnabled = false;
    zoomOnly.zoomEnabled = true;

    DisplayCase noPtz = withExtensionUnit("NoPanTiltZoom", Record::NoPtz);
    noPtz.ptzTab = false;
    noPtz.ptzMode = false;
    noPtz.panoramaMode = false;
    noPtz.joystickRanges = {0, 0, 0, 0};
    noPtz.positionsEnabled = false;
    noPtz.zoomEnabled = false;

    // Copied after noPtz is complete, so the zero ranges, the cleared flags and the visible rows
    // carry over. What differs is the cards: the standard exposure and white-balance cards return,
    // and BacklightCompensation can be set by hand.
    DisplayCase plain = noPtz;
    plain.name = "Plain";
    plain.record = Record::Plain;
    plain.visibleCards = kStandardCards
        + QStringList{QStringLiteral("Exposure"), QStringLiteral("BacklightCompensation"),
                      QStringLiteral("WhiteBalance"), QStringLiteral("Focus")};
    plain.enabledCards = kStandardCards + QStringList{QStringLiteral("BacklightCompensation")};

    return {full, zoomOnly, noPtz, plain};
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Records, DisplayTest, ::testing::ValuesIn(displayCases()),
                         [](const ::testing::TestParamInfo<DisplayCase> &info) { return std::string(info.param.name); });

TEST_F(PanelFixture, DisplayShowsShutterTimesFormatAndPreviewTransform)
{
    prepare(CameraSetup::Full);
    constexpr int mjpeg = QVideoFrameFormat::Format_Jpeg;
    // The formats must be in place before the window starts, as its format list is expected to
    // hold exactly these two. Both run at 30 frames per second.
    m_source->setFormats(m_rig->camera(0).qtId, {platform::CameraFormat{QSize(1280, 720), mjpeg, 30, 30},
                                                 platform::CameraFormat{QSize(1920, 1080), mjpeg, 30, 30}});
    startWindow();
    SceneData scene = probe();
    entry(scene, "Km")->value = 10000;
    // Asks for 60 frames per second, which the camera does not offer. The display must settle on
    // the entry with the same size, 1920*1080 at 30, rather than leave the selection alone.
    scene.deviceResolution = MainWindow::formatResolutionFps(1920, 1080, 60).toStdString();
    scene.rotateAngle = 90;
    scene.hMirror = true;
    scene.vMirror = false;
    scene.recordWithAudio = true;
    // The format follows an active scene only.
    access().get(A::m_sceneActive) = true;
    access().get(A::m_scenes)[access().get(A::m_currentSceneIndex)].valid = true;
    QComboBox *formats = access().get(A::m_formatCombo);
    ASSERT_EQ(formats->count(), 2);
    {
        // Starts on 1280*720 so that the display has a real change to make. The blocker ends with
        // this scope, before the recorder is attached; any signal recorded later comes from
        // show(), and none is allowed.
        const QSignalBlocker blocker(formats);
        formats->setCurrentIndex(0);
    }
    test::SignalRecorder formatSignals(formats, "current");

    show(scene);

    const CustomAdjustCameraCard *km = access().get(A::m_kmCard);
    // The card does not carry the stored number itself: 10000 in the record becomes position 47 on
    // the card, which reads 1/100.
    EXPECT_EQ(km->value(), 47);
    EXPECT_EQ(km->comboBox()->currentText(), QStringLiteral("1/100"));
    EXPECT_EQ(formats->currentData().toString(), QStringLiteral("1920*1080 30FPS"));
    EXPECT_TRUE(formatSignals.emissions().empty());
    const CameraVideoWidget *video = access().get(A::m_videoWidget);
    EXPECT_EQ(video->rotation(), 90);
    EXPECT_TRUE(video->mirrorH());
    EXPECT_FALSE(video->mirrorV());
    EXPECT_EQ(access().get(A::m_micButton)->objectName(), QStringLiteral("selected"));
    // Gain shows its own value as the combo text on a scene.
    EXPECT_EQ(access().get(A::m_gainCard)->comboBox()->currentText(), QStringLiteral("32"));
}

// ---- the automatic-mode trial -------------------------------------------------------------

class TrialTest : public PanelFixture {
protected:
    // A record of this camera whose exposure and hue can run automatically but do not now.
    SceneData manualRecord()
    {
        SceneData scene = probe();
        // Claiming automatic support while the mode is off is what gives the window something to
        // try out. The claim is made in the record and need not be true of the camera, which the
        // hue test relies on.
        for (const char *proc : {"Exposure", "Hue"}) {
            UvcXuParam *param = entry(scene, proc);
            param->supportAuto = true;
            param->autoMode = false;
        }
        return scene;
    }
    // Read from the window on each call, so that waiting loops see the current state.
    ToggleSwitch *exposureSwitch() const { return access().get(A::m_exposureAutoSwitch); }
    bool exposurePending() const { return access().get(A::m_exposureAutoCheckPending); }
};

TEST_F(TrialTest, RunsOncePerCameraAndFormat)
{
    prepare(CameraSetup::Full);
    startWindow();
    const SceneData scene = manualRecord();
    show(scene);
    EXPECT_TRUE(exposurePending());
    // While the trial is pending the switch is locked in both ways, so a click cannot interfere
    // with it.
    EXPECT_FALSE(exposureSwitch()->isEnabled());
    EXPECT_FALSE(exposureSwitch()->isClickable());
    const QString key = access().get(A::m_exposureAutoCheckKey);
    // The key tells trials apart. It opens with PID and VID in decimal, 0x0102 as 258 and 0x1d6b
    // as 7531, and ends with the resolution text of the record.
    EXPECT_TRUE(key.endsWith(QString::fromStdString(scene.deviceResolution)));
    EXPECT_TRUE(key.startsWith(QStringLiteral("258|7531|"))); // PID, VID

    // The camera really runs exposure automatically: once the trial is over the switch is usable.
    ASSERT_TRUE(waitUntil([this] { return !exposurePending(); }, 4000));
    EXPECT_TRUE(exposureSwitch()->isEnabled());
    EXPECT_TRUE(exposureSwitch()->isClickable());
    // The trial must not leave its mark: the record says manual, so the switch ends unchecked even
    // though automatic mode works.
    EXPECT_FALSE(exposureSwitch()->isChecked());

    m_rig->clearLogs();
    // Same camera and same format give the same key, so the earlier result stands and no new trial
    // starts.
    show(scene);
    EXPECT_FALSE(exposurePending());
    EXPECT_TRUE(exposureSwitch()->isEnabled());

    // A different resolution text alone changes the key, and the trial runs again.
    SceneData otherFormat = scene;
    otherFormat.deviceResolution = "1280*720 30FPS";
    show(otherFormat);
    EXPECT_TRUE(exposurePending());
}

TEST_F(TrialTest, HueTrialRunsWithoutAReadyCameraAndOthersWait)
{
    prepare(CameraSetup::Full);
    startWindow();
    const SceneData scene = manualRecord();
    // Cleared after the start, so the window is fully built but treats the camera as not ready.
    // The hue trial starts regardless; exposure is not tried and its switch stays usable.
    access().get(A::m_cameraReady) = false;
    show(scene);
    EXPECT_TRUE(access().get(A::m_hueAutoCheckPending));
    EXPECT_FALSE(exposurePending());
    EXPECT_TRUE(exposureSwitch()->isEnabled());

    // This camera's hue cannot run automatically after all: the switch stays unusable and the
    // card is handed back.
    ASSERT_TRUE(waitUntil([this] { return !access().get(A::m_hueAutoCheckPending); }, 3000));
    EXPECT_FALSE(access().get(A::m_hueAutoSwitch)->isEnabled());
    EXPECT_FALSE(access().get(A::m_hueAutoSwitch)->isClickable());
    EXPECT_TRUE(access().get(A::m_hueCard)->isEnabled());
    EXPECT_TRUE(access().get(A::m_hueResetButton)->isEnabled());
}

TEST_F(TrialTest, AnotherCameraShownEndsThePendingTrialAtItsNextStep)
{
    prepare(CameraSetup::Full);
    startWindow();
    const SceneData first = manualRecord();
    SceneData second = first;
    // PID, VID and resolution stay the same, so the changed path by itself must produce a
    // different key.
    second.devicePath = "another camera";
    show(first);
    ASSERT_TRUE(access().get(A::m_hueAutoCheckPending));
    const QString firstKey = access().get(A::m_hueAutoCheckKey);
    show(second);
    EXPECT_NE(access().get(A::m_hueAutoCheckKey), firstKey);

    // Reads made before this point do not count towards the single read expected at the end.
    m_rig->clearLogs();
    // The first trial finds its key gone and stops without reading; the second one reads once.
    ASSERT_TRUE(waitUntil([this] { return !access().get(A::m_hueAutoCheckPending); }, 3000));
    // Both trials were armed together, the first one first: once the second has read, both have run.
    ASSERT_TRUE(waitUntil([this] { return m_rig->callCount(Op::VpaGetRange, VideoProcAmp_Hue) >= 1; }, 3000));
    // A stale trial that failed to notice the changed key would read as well and bring the count
    // to 2.
    EXPECT_EQ(m_rig->callCount(Op::VpaGetRange, VideoProcAmp_Hue), 1);
}

// ---- anti-flicker -------------------------------------------------------------------------

TEST_F(PanelFixture, AntiFlickerWritesAtOnceAndKeepsOneSceneEntry)
{
    prepare(CameraSetup::Full);
    // Switches off the simulator's ksPowerLine path; the write is then expected in the log as the
    // VideoProcAmp property.
    m_rig->updateCamera(0, [](SimCamera &camera) { camera.ksPowerLine = false; });
    startWindow();
    access().get(A::m_cameraReady) = false;
    QList<SceneData> &scenes = access().get(A::m_scenes);
    // A reference into the window's own list, so the checks below see what the click handler
    // writes there.
    SceneData &scene = scenes[access().get(A::m_currentSceneIndex)];
    // With any existing entry removed, the first click has to create one and the second has to
    // find it again.
    scene.uvcXuData.removeIf([](const UvcXuParam &p) { return p.proc == "PowerLineFrequency"; });

    access().call(A::onPowerLineFrequencyClicked, 2);
    const std::vector<SetRecord> sets = m_rig->setLog();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].property, VideoProcAmp_PowerLineFrequency);
    EXPECT_EQ(sets[0].value, 2);
    // The write happens on the calling thread, inside the handler, so the log can be read straight
    // after the call without waiting.
    EXPECT_EQ(sets[0].thread, std::this_thread::get_id());

    // Collects copies afresh on each call, and all matches rather than the first, so that a
    // duplicate entry would show in the size.
    auto entries = [&scene] {
        std::vector<UvcXuParam> found;
        for (const UvcXuParam &p : scene.uvcXuData) {
            if (p.proc == "PowerLineFrequency")
                found.push_back(p);
        }
        return found;
    };
    ASSERT_EQ(entries().size(), 1u);
    // An entry made by a click gets a complete description, not just a value: range 0 to 2, step
    // 1, default 0, manual only.
    const UvcXuParam added = entries()[0];
    EXPECT_EQ(added.type, "VideoProcAmp");
    EXPECT_EQ(added.value, 2);
    EXPECT_EQ(added.min, 0);
    EXPECT_EQ(added.max, 2);
    EXPECT_EQ(added.step, 1);
    EXPECT_EQ(added.defaultVal, 0);
    EXPECT_FALSE(added.autoMode);
    EXPECT_FALSE(added.isXu);
    EXPECT_FALSE(added.supportAuto);
    EXPECT_TRUE(added.supportManual);
    EXPECT_TRUE(added.present);

    // The second click must overwrite the value in place. Appending would leave two entries for
    // one control.
    access().call(A::onPowerLineFrequencyClicked, 1);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].value, 1);

    // Ids the group does not have are ignored.
    m_rig->clearLogs();
    // The value 3 lies just above the entry's maximum of 2; it must reach neither the camera nor
    // the scene, which keeps the 1 from the click before.
    access().call(A::onPowerLineFrequencyClicked, 3);
    EXPECT_TRUE(m_rig->setLog().empty());
    EXPECT_EQ(entries()[0].value, 1);
}
