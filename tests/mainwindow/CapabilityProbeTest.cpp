/*
 * Runs the window's camera-capability code against a simulated camera and checks the record, log,
 * device calls and panel state it leaves. A typical test prepares a camera set-up, starts the
 * window, arms faults or edits controls on the rig, then probes and compares the resulting
 * SceneData. Later groups build on that record: the cache tests check when it is reused, the merge
 * tests how it updates stored parameters, the source tests which stored scene it is combined with.
 * Order matters: faults and edits made after start-up are aimed at the probe that follows, while
 * earlier ones can also affect start-up.
 */
#include "PanelFixture.h"

#include "mainwindow/CardComboText.h"
#include "support/MessageCapture.h"
#include "support/SignalRecorder.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomSlider.h"
#include "widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace paneltest;
using namespace platform;
using namespace platform::sim;
using A = MainWindowTestAccess;

namespace {

// Finds a control by its proc name and returns the first match, or null if there is none. The
// pointer leads into the scene's own list, so the scene must be a named object that outlives it
// and the list must not change meanwhile. Many callers dereference the result unchecked, relying
// on the full set of 25 controls.
const UvcXuParam *entry(const SceneData &scene, const char *proc)
{
    for (const UvcXuParam &param : scene.uvcXuData) {
        if (param.proc == proc)
            return &param;
    }
    return nullptr;
}

QStringList comboItems(const CustomAdjustCameraCard *card)
{
    QStringList items;
    for (int i = 0; i < card->comboBox()->count(); ++i)
        items << card->comboBox()->itemText(i);
    return items;
}

// Edits the extension-unit control with the given selector on camera 0, the camera these tests
// probe. A selector that matches nothing changes nothing and raises no error, so a wrong number
// shows up just as a failed expectation later.
void changeXu(SimRig &rig, unsigned selector, const std::function<void(SimXuControl &)> &change)
{
    rig.updateCamera(0, [&](SimCamera &camera) {
        for (SimXuControl &control : camera.xu) {
            if (control.selector == selector)
                change(control);
        }
    });
}

// Has to match the logged text exactly, since the tests search for it as a substring. It is held
// as UTF-8 bytes and converted with QString::fromUtf8() where it is compared.
const char *const kXuRunOut = "[CAM-DIAG] queryUvcAndXu: XU 连续失败 3 次, 跳过剩余 XU 读取";

} // namespace

// ---- the probe over the camera set-ups -------------------------------------------------------

struct ProbeCase {
    const char *name;
    CameraSetup setup;
    // Faults armed once the window is up, for the probe under test only.
    std::function<void(SimRig &)> arm;
    // True when at least one road worked: Flaky gets no further than brightness on the standard
    // road but still counts as a good probe because its extension unit answers.
    bool probeOk;
    bool xuAvailable;
    // Hue, Exposure, WhiteBalance, Focus.
    std::array<bool, 4> autoSupported;
    // An unread control keeps its starting state, which is on. That is why NoChannel expects no
    // automatic support at all and yet four controls running automatically.
    std::array<bool, 4> autoOn;
    bool backlight;
    // Selectors in the order they were read, repeats included, so this pins down the sequence of
    // requests as well as their number.
    std::vector<unsigned> xuSelectors;
    int brightnessRanges; // VideoProcAmp GetRange calls for brightness
    int panRanges;        // CameraControl GetRange calls for pan
    // Tells apart the two outcomes of a second pan query: Plain and PanMissesOnce both ask twice,
    // but pan is present just in the latter.
    bool panPresent;
    // Whether any standard control other than brightness had its range queried.
    bool anyStandardBeyondBrightness;
};

// GoogleTest finds this overload through the type's namespace, so it has to stay beside ProbeCase;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const ProbeCase &c, std::ostream *out)
{
    *out << c.name;
}

class ProbeTest : public PanelFixture, public ::testing::WithParamInterface<ProbeCase> {};

// Probes one set-up and compares four views of the result: the returned record, the window's
// support flags, the calls the rig logged and the warnings. Looking at the calls as well catches a
// probe that gets the right values but asks a dead device too often.
TEST_P(ProbeTest, ReadsTheControlsTheCameraAnswersFor)
{
    const ProbeCase &c = GetParam();
    prepare(c.setup);
    startWindow();
    if (c.arm)
        c.arm(*m_rig);

    // Capturing starts after start-up, so lines logged by startWindow() cannot disturb the exact
    // counts below.
    test::MessageCapture messages;
    const SceneData scene = probe();

    // The same 25 controls in the same order, whatever the camera answered.
    const char *const expected[][2] = {
        {"Xu", "Km"},
        {"Xu", "Aj"},
        {"Xu", "AWB"},
        {"Xu", "Red"},
        {"Xu", "Blue"},
        {"Xu", "ISO"},
        {"VideoProcAmp", "Brightness"},
        {"VideoProcAmp", "Contrast"},
        {"VideoProcAmp", "Hue"},
        {"VideoProcAmp", "Saturation"},
        {"VideoProcAmp", "Sharpness"},
        {"VideoProcAmp", "Gamma"},
        {"VideoProcAmp", "PowerLineFrequency"},
        {"VideoProcAmp", "ColorEnable"},
        {"VideoProcAmp", "WhiteBalance"},
        {"VideoProcAmp", "BacklightCompensation"},
        {"VideoProcAmp", "Gain"},
        {"CameraControl", "Pan"},
        {"CameraControl", "Tilt"},
        {"CameraControl", "Roll"},
        {"CameraControl", "Zoom"},
        {"CameraControl", "Exposure"},
        {"CameraControl", "Iris"},
        {"CameraControl", "Focus"},
        {"CameraControl", "AutoExposurePriority"},
    };
    // Ends the test on a wrong size, because the loop indexes 25 entries and the later entry()
    // results are used without a null check.
    ASSERT_EQ(scene.uvcXuData.size(), 25);
    for (int i = 0; i < 25; ++i) {
        const UvcXuParam &param = scene.uvcXuData[i];
        EXPECT_EQ(param.type, expected[i][0]) << i;
        EXPECT_EQ(param.proc, expected[i][1]) << i;
        EXPECT_EQ(param.isXu, param.type == "Xu") << param.proc;
    }
    EXPECT_EQ(scene.deviceVid, 0x1d6b);
    EXPECT_EQ(scene.devicePid, 0x0102);

    EXPECT_EQ(scene.probeOk, c.probeOk);
    // The warning and the flag have to agree in both directions: it must appear for an invalid
    // probe and be absent from a valid one.
    EXPECT_EQ(messages.contains(QStringLiteral("本次探测无效(UVC 与 XU 均失败)")), !c.probeOk);
    EXPECT_EQ(access().get(A::m_xuAvailable), c.xuAvailable);
    const std::array<bool, 4> supported = {access().get(A::m_hueAutoSupported), access().get(A::m_exposureAutoSupported),
                                           access().get(A::m_whiteBalanceAutoSupported),
                                           access().get(A::m_focusAutoSupported)};
    const std::array<bool, 4> on = {access().get(A::m_hueAutoOn), access().get(A::m_exposureAutoOn),
                                    access().get(A::m_whiteBalanceAutoOn), access().get(A::m_focusAutoOn)};
    EXPECT_EQ(supported, c.autoSupported);
    EXPECT_EQ(on, c.autoOn);
    EXPECT_EQ(access().get(A::m_backlightCompensationSupported), c.backlight);

    EXPECT_EQ(xuSelectorsRead(), c.xuSelectors);
    // Plain fails its first three reads, two on selector 12 and one on 13, and so logs the give-up
    // line once. NoChannel has no extension unit available either but reads nothing, so there is
    // no run of failures to report. The length of the selector list separates the two.
    EXPECT_EQ(messages.count(QString::fromUtf8(kXuRunOut)), c.xuAvailable ? 0 : (c.xuSelectors.size() == 3 ? 1 : 0));
    EXPECT_EQ(m_rig->callCount(Op::VpaGetRange, VideoProcAmp_Brightness), c.brightnessRanges);
    EXPECT_EQ(m_rig->callCount(Op::CcGetRange, CameraControl_Pan), c.panRanges);
    EXPECT_EQ(entry(scene, "Pan")->present, c.panPresent);
    // This total includes the brightness queries, so it exceeds them just when another standard
    // control was asked too. Flaky gives 1 > 1 and NoChannel 0 > 0, both false: without an answer
    // for brightness the remaining standard controls are not tried.
    const int standardRanges = m_rig->callCount(Op::VpaGetRange) + m_rig->callCount(Op::CcGetRange);
    EXPECT_EQ(standardRanges > c.brightnessRanges, c.anyStandardBeyondBrightness);
    if (c.setup == CameraSetup::NoChannel) {
        // Without a channel the probe may not attempt value reads or property requests either,
        // beyond the range queries already counted above.
        EXPECT_EQ(m_rig->callCount(Op::VpaGet) + m_rig->callCount(Op::CcGet) + m_rig->callCount(Op::KsProperty), 0);
    }
    // Entries the probe could not read keep their starting values.
    if (!c.xuAvailable) {
        // The shutter's starting value is the time of 1/100 s, in the unit of its range.
        EXPECT_EQ(entry(scene, "Km")->value, 10000);
        EXPECT_EQ(entry(scene, "Km")->defaultVal, 10000);
        // As 10000 is 1/100 s, one unit is a microsecond. The range therefore runs from 199, about
        // 1/5025 s, to 100000, which is 1/10 s.
        EXPECT_EQ(entry(scene, "Km")->min, 199);
        EXPECT_EQ(entry(scene, "Km")->max, 100000);
        EXPECT_EQ(entry(scene, "Aj")->value, 128);
        EXPECT_EQ(entry(scene, "AWB")->value, 5800);
        EXPECT_EQ(entry(scene, "ISO")->value, 100);
        // The starting values look plausible on their own, so this flag is what tells a reader
        // that the camera did not supply them.
        EXPECT_FALSE(entry(scene, "Km")->supportManual);
    }
    if (!c.anyStandardBeyondBrightness) {
        // Reached by NoChannel and Flaky. An unread control is recognisable by an empty range and
        // a cleared present flag, while its automatic mode stays on.
        EXPECT_TRUE(entry(scene, "Hue")->autoMode);
        EXPECT_EQ(entry(scene, "Contrast")->max, 0);
        EXPECT_FALSE(entry(scene, "Zoom")->present);
    }
}

// Selector 12 comes twice because the shutter is read for both its current and its default value.
// Then follow 13 for Aj, 14 for AWB, 11 for Red, 10 for Blue and 15 for ISO, which is the order of
// the records and not of the numbers.
const std::vector<unsigned> kEveryXuRead = {12, 12, 13, 14, 11, 10, 15};

// The names become part of the test names, so they must be unique and limited to letters, digits
// and underscores. PanMissesOnce differs from Full by a single failed pan query: one more call is
// expected, and otherwise the same result.
INSTANTIATE_TEST_SUITE_P(
    Setups, ProbeTest,
    ::testing::Values(
        ProbeCase{"Full", CameraSetup::Full, nullptr, true, true, {false, true, true, true}, {false, true, true, true}, true,
                  kEveryXuRead, 1, 1, true, true},
        ProbeCase{"Plain", CameraSetup::Plain, nullptr, true, false, {false, true, true, true}, {false, true, true, true},
                  true, {12, 12, 13}, 1, 2, false, true},
        ProbeCase{"NoChannel", CameraSetup::NoChannel, nullptr, false, false, {false, false, false, false},
                  {true, true, true, true}, false, {}, 0, 0, false, false},
        ProbeCase{"Flaky", CameraSetup::Flaky, nullptr, true, true, {false, false, false, false}, {true, true, true, true},
                  false, kEveryXuRead, 1, 0, false, false},
        ProbeCase{"PanMissesOnce", CameraSetup::Full,
                  [](SimRig &rig) { rig.fail(Op::CcGetRange, E_FAIL, 1, 0, CameraControl_Pan); }, true, true,
                  {false, true, true, true}, {false, true, true, true}, true, kEveryXuRead, 1, 2, true, true}),
    [](const ::testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.name); });

TEST_F(PanelFixture, SlowExtensionUnitReadIsLoggedButKept)
{
    prepare(CameraSetup::Flaky);
    startWindow();
    test::MessageCapture messages;
    const SceneData scene = probe();
    // The log text stops before the elapsed time, which varies from run to run. Selector 13 is Aj,
    // and the line says ok= true: slowness alone does not make the read a failure, so the entry
    // still counts as settable below.
    EXPECT_EQ(messages.count(QStringLiteral("[CAM-DIAG] xuGetOk 慢调用 ctlmode= 128 cs= 13 ok= true elapsed=")), 1)
        << messages.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(entry(scene, "Aj")->supportManual);
}

// ---- extension-unit answers -------------------------------------------------------------------

struct XuCase {
    const char *name;
    unsigned selector;
    std::function<void(SimXuControl &)> change;
    // The entry to inspect. It must be the one fed by the selector above, for example 15 with ISO,
    // or the change has no effect on what is checked.
    const char *proc;
    int value;
    bool supportManual;
};

void PrintTo(const XuCase &c, std::ostream *out)
{
    *out << c.name;
}

class XuDecodingTest : public PanelFixture, public ::testing::WithParamInterface<XuCase> {};

// Alters one extension-unit answer on an otherwise complete camera and checks how the bytes turn
// into a value. Support for manual setting follows from whether a read answered, not from the
// value: KmNeither ends at 10000 just like KmBothReads, but without support.
TEST_P(XuDecodingTest, ValueComesFromTheAnswerBytes)
{
    const XuCase &c = GetParam();
    prepare(CameraSetup::Full);
    startWindow();
    // Applied after start-up, so the probe has to read the camera again; a value remembered from
    // before would fail these cases.
    changeXu(*m_rig, c.selector, c.change);
    const SceneData scene = probe();
    const UvcXuParam *param = entry(scene, c.proc);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->value, c.value);
    EXPECT_EQ(param->supportManual, c.supportManual);
    // Holds for each case here, including those with a good answer: these extension-unit entries
    // are never reported as having an automatic mode.
    EXPECT_FALSE(param->supportAuto);
}

// Red and Blue are sent as 0 to 100 and shown shifted by 50, so 0x64 gives 100 - 50 = 50, 50 gives
// 0 and 0 gives -50. Aj keeps the low 16 bits: 0x0001FFFF becomes 0xFFFF, or 65535, and not -1. An
// AWB answer of 1500 lies below the accepted range and becomes 5800, yet still counts as an
// answer.
INSTANTIATE_TEST_SUITE_P(
    Answers, XuDecodingTest,
    ::testing::Values(
        // The shutter: the default-value read wins, then the current one, then the time of 1/100 s.
        XuCase{"KmBothReads", 12, [](SimXuControl &x) { x.value = 20000; x.defaultValue = 10000; }, "Km", 10000, true},
        XuCase{"KmCurrentOnly", 12,
               [](SimXuControl &x) { x.value = 20000; x.defaultValue = 10000; x.defaultResult = E_FAIL; }, "Km",
               20000, true},
        XuCase{"KmDefaultOnly", 12,
               [](SimXuControl &x) { x.value = 20000; x.defaultValue = 10000; x.getResult = E_FAIL; }, "Km", 10000,
               true},
        XuCase{"KmNeither", 12,
               [](SimXuControl &x) { x.getResult = E_FAIL; x.defaultResult = E_FAIL; }, "Km", 10000, false},
        // Only bytes 0-1, unsigned.
        XuCase{"AjUnsigned16", 13, [](SimXuControl &x) { x.size = 4; x.value = 0x0001FFFF; }, "Aj", 65535, true},
        XuCase{"AwbBelowRangeIsTheDefault", 14, [](SimXuControl &x) { x.value = 1500; }, "AWB", 5800, true},
        XuCase{"AwbInRange", 14, [](SimXuControl &x) { x.value = 3200; }, "AWB", 3200, true},
        XuCase{"RedTop", 11, [](SimXuControl &x) { x.value = 0x64; }, "Red", 50, true},
        XuCase{"RedBottom", 11, [](SimXuControl &x) { x.value = 0; }, "Red", -50, true},
        XuCase{"BlueNeutral", 10, [](SimXuControl &x) { x.value = 50; }, "Blue", 0, true},
        XuCase{"IsoWide", 15, [](SimXuControl &x) { x.value = 3200; }, "ISO", 3200, true},
        // A call that succeeds without data has not answered.
        XuCase{"NoBytesIsAFailure", 15, [](SimXuControl &x) { x.value = 3200; x.bytesReturned = 0; }, "ISO", 100,
               false}),
    [](const ::testing::TestParamInfo<XuCase> &info) { return std::string(info.param.name); });

TEST_F(PanelFixture, ThreeExtensionUnitFailuresInARowEndTheUnitButASuccessInBetweenResetsTheCount)
{
    prepare(CameraSetup::Full);
    startWindow();
    // Km fails twice, Aj answers, AWB and Red fail: never three in a row.
    for (unsigned selector : {12u, 14u, 11u}) {
        // Both results must fail. Km is read twice, and if its default read still succeeded there
        // would be one failure before Aj instead of two.
        changeXu(*m_rig, selector, [](SimXuControl &x) {
            x.getResult = E_FAIL;
            x.defaultResult = E_FAIL;
        });
    }
    test::MessageCapture messages;
    const SceneData scene = probe();
    // The whole sequence was read. With a count that did not restart at Aj, the failure on 14
    // would have been the third and Red, Blue and ISO would be missing.
    EXPECT_EQ(xuSelectorsRead(), kEveryXuRead);
    EXPECT_FALSE(messages.contains(QString::fromUtf8(kXuRunOut)));
    EXPECT_TRUE(entry(scene, "Blue")->supportManual);
    EXPECT_TRUE(access().get(A::m_xuAvailable));
}

// ---- power-line frequency ---------------------------------------------------------------------

struct PowerLineCase {
    const char *name;
    std::function<void(SimRig &)> arm;
    int value;
    bool supportManual;
    const char *logTail; // the part of the log line after the device and path
    // The value the probe itself writes to find out whether the control is settable; empty when it
    // must not write at all.
    std::optional<int> probeWrite;
};

void PrintTo(const PowerLineCase &c, std::ostream *out)
{
    *out << c.name;
}

class PowerLineTest : public PanelFixture, public ::testing::WithParamInterface<PowerLineCase> {};

// Follows the power-line decision from the support query through the value and range reads to the
// trial write. The log line spells out each of these steps, so it is compared along with the
// record, and the write log shows whether the camera was really touched.
TEST_P(PowerLineTest, SupportIsDerivedAndProbedByAWrite)
{
    const PowerLineCase &c = GetParam();
    prepare(CameraSetup::Full);
    // Sends the power-line requests through VideoProcAmp, where the cases below arm their faults.
    // With this left on, the KS road is used and those faults would be missed.
    m_rig->updateCamera(0, [](SimCamera &camera) { camera.ksPowerLine = false; });
    startWindow();
    c.arm(*m_rig);
    test::MessageCapture messages;
    const SceneData scene = probe();
    const UvcXuParam *param = entry(scene, "PowerLineFrequency");
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->value, c.value);
    EXPECT_EQ(param->supportManual, c.supportManual);

    const std::vector<test::CapturedMessage> lines = messages.matching(QStringLiteral("[抗闪烁检测]"));
    // Exactly one line per probe, and the assertion also guards the access to lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, QtInfoMsg);
    EXPECT_TRUE(lines[0].text.contains(QString::fromUtf8(c.logTail))) << lines[0].text.toStdString();

    // An optional keeps "no write" distinct from "wrote 0", which is the very difference between
    // the first two cases. If there were several matching writes, the last would be kept.
    std::optional<int> written;
    for (const DeviceWrite &write : writes()) {
        if (write.kind == DeviceWrite::VideoProcAmp && write.property == VideoProcAmp_PowerLineFrequency)
            written = write.value;
    }
    EXPECT_EQ(written, c.probeWrite);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerLineTest,
    ::testing::Values(
        // Flags missing and the support query answering nothing: a 0..2 range in steps of one is
        // enough to count as settable by hand.
        PowerLineCase{"RangeImpliesManual",
                      [](SimRig &rig) {
                          // Copies the control, changes the copy and puts it back, so its
                          // remaining fields keep what the set-up gave them.
                          SimControl control = rig.control(0, ControlInterface::VideoProcAmp,
                                                           VideoProcAmp_PowerLineFrequency);
                          control.caps = 0;
                          rig.setControl(0, ControlInterface::VideoProcAmp, VideoProcAmp_PowerLineFrequency, control);
                          // Just the first read fails. The support query uses it up, and the value
                          // read after it succeeds, which is why the log has check=Unsupported
                          // together with get=ok and value=1.
                          rig.fail(Op::VpaGet, E_FAIL, 1, 0, VideoProcAmp_PowerLineFrequency);
                      },
                      1, true, "check=Unsupported get=ok setProbe=skip value=1 range=0-2 step=1 default=1 "
                               "supportAuto=false supportManual=true",
                      std::nullopt},
        // Nothing can be read: writing the current setting shows whether it can be set.
        PowerLineCase{"UnreadableButWritable",
                      [](SimRig &rig) {
                          // Both faults stay up for the whole probe. The logged range of 0-2 is
                          // then a fallback and not an answer, so it does not prove manual support
                          // as in the case above; the trial write does.
                          rig.fail(Op::VpaGetRange, E_FAIL, -1, 0, VideoProcAmp_PowerLineFrequency);
                          rig.fail(Op::VpaGet, E_FAIL, -1, 0, VideoProcAmp_PowerLineFrequency);
                      },
                      0, true, "check=Unsupported get=fail setProbe=ok value=0 range=0-2 step=1 default=0 "
                               "supportAuto=false supportManual=true",
                      0},
        PowerLineCase{"ValueOutsideTheModesIsTheDefault",
                      [](SimRig &rig) {
                          // The value 3 lies inside the camera's range of 0 to 3 but is not one of
                          // the modes 0 to 2, so the default 2 replaces it. The logged range stays
                          // 0-3, and no trial write is needed because the support query answered.
                          SimControl control = rig.control(0, ControlInterface::VideoProcAmp,
                                                           VideoProcAmp_PowerLineFrequency);
                          control.max = 3;
                          control.value = 3;
                          control.defaultValue = 2;
                          rig.setControl(0, ControlInterface::VideoProcAmp, VideoProcAmp_PowerLineFrequency, control);
                      },
                      2, true, "check=ManualOnly get=ok setProbe=skip value=2 range=0-3", std::nullopt}),
    [](const ::testing::TestParamInfo<PowerLineCase> &info) { return std::string(info.param.name); });

TEST_F(PanelFixture, PowerLineLogLineNamesDeviceAndRoad)
{
    prepare(CameraSetup::Full);
    startWindow();
    test::MessageCapture messages;
    probe();
    // Compares the complete line, unlike the cases above. The set-up keeps its KS road here, hence
    // path=KS.
    EXPECT_TRUE(messages.texts(QtInfoMsg).contains(
        QStringLiteral("[抗闪烁检测] 设备=\"Kestrova Live Camera\" path=KS check=ManualOnly get=ok setProbe=skip value=1 "
                       "range=0-2 step=1 default=0 supportAuto=false supportManual=true")))
        << messages.texts(QtInfoMsg).join(QLatin1Char('\n')).toStdString();
}

TEST_F(PanelFixture, AxisValueOutsideItsRangeIsPulledBackByTheDefault)
{
    prepare(CameraSetup::Full);
    startWindow();
    SimControl zoom = m_rig->control(0, ControlInterface::CameraControl, CameraControl_Zoom);
    zoom.min = 100;
    zoom.max = 500;
    zoom.defaultValue = 800;
    zoom.value = 50;
    m_rig->setControl(0, ControlInterface::CameraControl, CameraControl_Zoom, zoom);
    const SceneData scene = probe();
    // The current value 50 is below 100, so the default 800 is taken, and as that is above 500 it
    // is limited to 500. Limiting the current value directly would have given 100, so the result
    // shows which way was taken.
    EXPECT_EQ(entry(scene, "Zoom")->value, 500);
    EXPECT_TRUE(entry(scene, "Zoom")->present);
    EXPECT_EQ(access().get(A::m_zoomSlider)->value(), 500);
}

// ---- what the probe shows on the panel ----------------------------------------------------

TEST_F(PanelFixture, ProbeFillsThePanelWithoutAnyControlReporting)
{
    prepare(CameraSetup::Full);
    // Both values are set because the default read wins over the current one; the index and text
    // expected for the shutter below depend on 10000.
    changeXu(*m_rig, 12, [](SimXuControl &x) {
        x.value = 10000;
        x.defaultValue = 10000;
    });
    startWindow();

    // Another anti-flicker choice, so that the probe has to move it.
    access().get(A::m_antiFlickerButtons)[2]->setChecked(true);

    // Created after the anti-flicker button is changed, so that change is not recorded. They have
    // to exist before the probe and live until their lists are checked.
    std::vector<std::unique_ptr<test::SignalRecorder>> recorders;
    for (auto card : {A::m_brightnessCard, A::m_contrastCard, A::m_sharpnessCard, A::m_saturationCard,
                      A::m_gammaCard, A::m_hueCard, A::m_exposureCard, A::m_kmCard, A::m_gainCard, A::m_isoCard,
                      A::m_backlightCompensationCard, A::m_ajCard, A::m_whiteBalanceCard, A::m_awbCard,
                      A::m_redCard, A::m_blueCard, A::m_focusCard})
        recorders.push_back(std::make_unique<test::SignalRecorder>(access().get(card)));
    for (auto sw : {A::m_hueAutoSwitch, A::m_exposureAutoSwitch, A::m_whiteBalanceAutoSwitch, A::m_focusAutoSwitch})
        recorders.push_back(std::make_unique<test::SignalRecorder>(access().get(sw)));
    recorders.push_back(std::make_unique<test::SignalRecorder>(access().get(A::m_antiFlickerGroup)));
    recorders.push_back(std::make_unique<test::SignalRecorder>(access().get(A::m_zoomSlider)));

    probe();

    // The probe moves sliders, switches and buttons to what the camera reports. If one of them
    // signalled, the window could take it for a user's change and send it back to the device.
    for (const auto &recorder : recorders)
        EXPECT_TRUE(recorder->emissions().empty()) << recorder->lines().join(QLatin1Char(' ')).toStdString();

    const CustomAdjustCameraCard *km = access().get(A::m_kmCard);
    // The shutter slider holds a position in the list and not a time, counting from 1. Index 46 in
    // the combo box, 1/100, is therefore slider value 47.
    EXPECT_EQ(km->slider()->minimum(), 1);
    EXPECT_EQ(km->slider()->maximum(), 56);
    const QStringList kmItems = comboItems(km);
    ASSERT_EQ(kmItems.size(), 56);
    EXPECT_EQ(kmItems.first(), QStringLiteral("1/5020"));
    EXPECT_EQ(kmItems[46], QStringLiteral("1/100"));
    EXPECT_EQ(kmItems.last(), QStringLiteral("1/10"));
    EXPECT_EQ(km->value(), 47);
    EXPECT_EQ(km->comboBox()->currentText(), QStringLiteral("1/100"));

    const CustomAdjustCameraCard *awb = access().get(A::m_awbCard);
    const QStringList awbItems = comboItems(awb);
    // From 2700 to 9000 in steps of 100 there are 6300 / 100 + 1 = 64 entries.
    ASSERT_EQ(awbItems.size(), 64);
    EXPECT_EQ(awbItems.first(), QStringLiteral("2700K"));
    EXPECT_EQ(awbItems[1], QStringLiteral("2800K"));
    EXPECT_EQ(awbItems.last(), QStringLiteral("9000K"));
    EXPECT_EQ(awb->comboBox()->currentText(), QStringLiteral("5800K"));
    EXPECT_EQ(awb->singleStep(), 100);
    EXPECT_EQ(access().get(A::m_isoCard)->singleStep(), 10);

    const CustomAdjustCameraCard *gain = access().get(A::m_gainCard);
    const QStringList gainItems = comboItems(gain);
    // One entry for each value from 0 to 255, both ends included.
    ASSERT_EQ(gainItems.size(), 256);
    EXPECT_EQ(gainItems.first(), QStringLiteral("0"));
    EXPECT_EQ(gainItems.last(), QStringLiteral("255"));
    EXPECT_EQ(gain->value(), 32);

    const CustomAdjustCameraCard *brightness = access().get(A::m_brightnessCard);
    EXPECT_EQ(brightness->slider()->minimum(), -64);
    EXPECT_EQ(brightness->slider()->maximum(), 64);
    EXPECT_EQ(access().get(A::m_redCard)->value(), 0);

    // The camera runs at 50 Hz.
    auto &antiFlicker = access().get(A::m_antiFlickerButtons);
    // The camera's setting 1 selects the button at index 1, although index 2 was checked before
    // the probe.
    EXPECT_TRUE(antiFlicker[1]->isChecked());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(antiFlicker[i]->isEnabled()) << i;

    // Hue cannot run automatically on this camera; the other three run automatically now.
    const ToggleSwitch *hue = access().get(A::m_hueAutoSwitch);
    EXPECT_FALSE(hue->isChecked());
    // An unsupported automatic mode is shown as off and blocked for clicks; the three supported
    // ones below are on and enabled.
    EXPECT_FALSE(hue->isClickable());
    for (auto sw : {A::m_exposureAutoSwitch, A::m_whiteBalanceAutoSwitch, A::m_focusAutoSwitch}) {
        EXPECT_TRUE(access().get(sw)->isChecked());
        EXPECT_TRUE(access().get(sw)->isEnabled());
    }
    EXPECT_TRUE(access().get(A::m_backlightCompensationCard)->isEnabled());
}

TEST_F(PanelFixture, ProbeWithoutAChannelLeavesSwitchesOnButUnusable)
{
    prepare(CameraSetup::NoChannel);
    startWindow();
    probe();
    // On is the starting state of automatic mode and nothing was read to change it. The switch
    // still has to be unusable, since a click could reach no camera. Hue is blocked through its
    // clickable state, the other three by being disabled.
    EXPECT_TRUE(access().get(A::m_hueAutoSwitch)->isChecked());
    EXPECT_FALSE(access().get(A::m_hueAutoSwitch)->isClickable());
    for (auto sw : {A::m_exposureAutoSwitch, A::m_whiteBalanceAutoSwitch, A::m_focusAutoSwitch}) {
        EXPECT_TRUE(access().get(sw)->isChecked());
        EXPECT_FALSE(access().get(sw)->isEnabled());
    }
    for (QAbstractButton *button : access().get(A::m_antiFlickerGroup)->buttons())
        EXPECT_FALSE(button->isEnabled());
}

// ---- the one-entry cache ------------------------------------------------------------------

class CacheTest : public PanelFixture {
protected:
    // Counts range queries and KS property requests as the sign that a probe ran. A probe of the
    // Full set-up asks for at least the brightness range, so zero means the answer came from the
    // cache. Value reads and writes are not included.
    int deviceCalls() const
    {
        return m_rig->callCount(Op::VpaGetRange) + m_rig->callCount(Op::CcGetRange) + m_rig->callCount(Op::KsProperty);
    }
    SceneData cached() const { return access().call(A::getCachedDeviceCapsForCurrentContext); }
    QComboBox *formatCombo() const { return access().get(A::m_formatCombo); }
};

TEST_F(CacheTest, SecondCallWithTheSameKeyAsksNothing)
{
    prepare(CameraSetup::Full);
    startWindow();
    const SceneData first = cached();
    EXPECT_TRUE(first.probeOk);
    EXPECT_GT(deviceCalls(), 0);
    // The key joins device path, device name and the data of the selected capture format with
    // bars, so a change in any of the three calls for a new probe.
    const QString key = access().get(A::m_capsCacheKey);
    EXPECT_EQ(key, access().cameraManager().getCurrentDevicePath() + QStringLiteral("|Kestrova Live Camera|")
                       + formatCombo()->currentData().toString());

    // Drops the calls of the first probe; otherwise the zero expected below could never be
    // reached.
    m_rig->clearLogs();
    // The panel is not touched by a cached answer either.
    access().get(A::m_brightnessCard)->setValue(9);
    const SceneData second = cached();
    EXPECT_EQ(deviceCalls(), 0);
    EXPECT_EQ(second.uvcXuData.size(), 25);
    // A real probe would have set the card back to the camera's brightness, so the 9 confirms that
    // the panel was left alone.
    EXPECT_EQ(access().get(A::m_brightnessCard)->value(), 9);
}

TEST_F(CacheTest, AnotherCaptureFormatIsAnotherKey)
{
    prepare(CameraSetup::Full);
    startWindow();
    // The switch below needs a second format, as selecting the same one again would leave the key
    // unchanged.
    ASSERT_GE(formatCombo()->count(), 2);
    cached();
    const QString before = access().get(A::m_capsCacheKey);
    {
        // Holds back the combo box's signals, so the key changes without the window reacting to a
        // new format. Otherwise its own handling might refill or drop the cache before the call
        // under test.
        const QSignalBlocker blocker(formatCombo());
        formatCombo()->setCurrentIndex(formatCombo()->currentIndex() == 0 ? 1 : 0);
    }
    m_rig->clearLogs();
    cached();
    EXPECT_GT(deviceCalls(), 0);
    EXPECT_NE(access().get(A::m_capsCacheKey), before);
    EXPECT_TRUE(access().get(A::m_capsCacheKey).endsWith(formatCombo()->currentData().toString()));
}

TEST_F(CacheTest, ListRefreshAfterAnotherCameraLeftAsksAgain)
{
    prepare(CameraSetup::Full);
    // Added before start-up so that the device list begins with two cameras and shrinks to one on
    // unplugging.
    const int other = addOtherCamera();
    startWindow();
    cached();
    ASSERT_TRUE(access().get(A::m_capsCacheValid));

    m_source->unplug(other);
    // The list is refreshed some time after the unplugging, so the test waits for the count to
    // drop before it looks at the cache.
    ASSERT_TRUE(waitUntil([this] { return access().get(A::m_deviceCombo)->count() == 1; }));
    // The record is dropped although the camera in use is still there. Flag, key and contents are
    // all cleared, so no part of the old record can be matched later.
    EXPECT_FALSE(access().get(A::m_capsCacheValid));
    EXPECT_TRUE(access().get(A::m_capsCacheKey).isEmpty());
    EXPECT_TRUE(access().get(A::m_capsCache).uvcXuData.isEmpty());

    m_rig->clearLogs();
    cached();
    EXPECT_GT(deviceCalls(), 0);
    EXPECT_TRUE(access().get(A::m_capsCacheValid));
}

TEST_F(CacheTest, UntrustworthyProbeIsReturnedButNeverStored)
{
    prepare(CameraSetup::Full);
    startWindow();
    // Fills the cache with a good record, which the failed probe must leave in place.
    const SceneData good = cached();
    const QString goodKey = access().get(A::m_capsCacheKey);
    {
        const QSignalBlocker blocker(formatCombo());
        formatCombo()->setCurrentIndex(formatCombo()->currentIndex() == 0 ? 1 : 0);
    }
    // Brightness decides whether the standard controls are read at all, and the extension unit
    // depends on KsProperty. Both have to fail, because one working road is enough for a valid
    // probe.
    m_rig->fail(Op::VpaGetRange, E_FAIL, -1, 0, VideoProcAmp_Brightness);
    m_rig->fail(Op::KsProperty, E_FAIL);

    test::MessageCapture messages;
    const SceneData bad = cached();
    EXPECT_FALSE(bad.probeOk);
    const QString newKey = access().cameraManager().getCurrentDevicePath() + QStringLiteral("|Kestrova Live Camera|")
        + formatCombo()->currentData().toString();
    EXPECT_TRUE(messages.contains(QStringLiteral("[CAM-DIAG] getCachedDeviceCapsForCurrentContext: 本次 probe 无效, "
                                                 "不写入缓存, key= %1")
                                      .arg(newKey)))
        << messages.texts().join(QLatin1Char('\n')).toStdString();
    // Flag, key and record still belong to the first format: the failed result went to the caller
    // without replacing them.
    EXPECT_TRUE(access().get(A::m_capsCacheValid));
    EXPECT_EQ(access().get(A::m_capsCacheKey), goodKey);
    EXPECT_TRUE(access().get(A::m_capsCache).probeOk);

    // The old record is not handed out for the new key: the next call probes again.
    m_rig->clearFaults();
    m_rig->clearLogs();
    EXPECT_TRUE(cached().probeOk);
    // The stored record is also marked probeOk, so the line above would pass with it as well. The
    // calls made are what prove that a new probe ran for the new key.
    EXPECT_GT(deviceCalls(), 0);
}

// ---- merging a probe into a stored scene ------------------------------------------------------

UvcXuParam makeParam(const char *proc, int value, int min, int max)
{
    UvcXuParam p;
    p.type = "CameraControl";
    p.proc = proc;
    p.value = value;
    p.min = min;
    p.max = max;
    p.step = 1;
    // The default is the middle of the range by whole-number division, so 100 to 400 gives 250 and
    // -100 to 100 gives 0. Fields not set here keep the defaults of UvcXuParam.
    p.defaultVal = (min + max) / 2;
    p.supportManual = true;
    return p;
}

struct MergeCase {
    const char *name;
    // The scene before the merge. Its order matters, as the result is compared by position.
    std::vector<UvcXuParam> stored;
    UvcXuParam probed;
    bool probeOk;
    // The complete list after the merge, including the entries that must not change.
    std::vector<UvcXuParam> expected;
};

void PrintTo(const MergeCase &c, std::ostream *out)
{
    *out << c.name;
}

class MergeTest : public PanelFixture, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTest, RangesComeFromTheCameraValuesFromTheScene)
{
    const MergeCase &c = GetParam();
    // A window is enough here. The merge works on two records built in the test, so no camera is
    // prepared and no probe runs.
    makeWindow();
    SceneData caps;
    caps.probeOk = c.probeOk;
    caps.uvcXuData = {c.probed};
    SceneData scene;
    scene.uvcXuData = QList<UvcXuParam>(c.stored.begin(), c.stored.end());

    test::MessageCapture messages;
    // Works in place: scene goes in as the stored record and is compared afterwards as the result.
    access().call(A::mergeDeviceCaps, caps, scene);

    // Guards the indexing below, and catches an entry that was added twice or not at all.
    ASSERT_EQ(scene.uvcXuData.size(), qsizetype(c.expected.size()));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const UvcXuParam &got = scene.uvcXuData[qsizetype(i)];
        const UvcXuParam &want = c.expected[i];
        EXPECT_EQ(got.proc, want.proc);
        EXPECT_EQ(got.type, want.type) << got.proc;
        EXPECT_EQ(got.value, want.value) << got.proc;
        EXPECT_EQ(got.min, want.min) << got.proc;
        EXPECT_EQ(got.max, want.max) << got.proc;
        EXPECT_EQ(got.step, want.step) << got.proc;
        EXPECT_EQ(got.defaultVal, want.defaultVal) << got.proc;
        EXPECT_EQ(got.autoMode, want.autoMode) << got.proc;
        EXPECT_EQ(got.isXu, want.isXu) << got.proc;
        EXPECT_EQ(got.supportAuto, want.supportAuto) << got.proc;
        EXPECT_EQ(got.supportManual, want.supportManual) << got.proc;
        EXPECT_EQ(got.present, want.present) << got.proc;
    }
    EXPECT_EQ(messages.contains(QStringLiteral("devCaps 不可信, 跳过能力合并")), !c.probeOk);
}

// Builds the shared starting point of the merge cases, which then change single fields and fill in
// the expected list. The stored Zoom is 300 in 100 to 400 with step 1 and default 250; the probed
// one is 120 in 100 to 500 with step 5 and default 150.
MergeCase storedAndProbed(const char *name)
{
    MergeCase c;
    c.name = name;
    UvcXuParam stored = makeParam("Zoom", 300, 100, 400);
    // These four fields are set to values the probed entry does not share, so a merge that copies
    // more than the range and support fields is noticed.
    stored.autoMode = true;
    stored.type = "Custom";
    stored.isXu = true;
    stored.present = false;
    // Pan is not in the probe at all and has to come through unchanged, still in first place.
    c.stored = {makeParam("Pan", 10, -100, 100), stored};
    c.probed = makeParam("Zoom", 120, 100, 500);
    c.probed.step = 5;
    c.probed.defaultVal = 150;
    c.probed.supportAuto = true;
    c.probed.supportManual = false;
    c.probeOk = true;
    return c;
}

std::vector<MergeCase> mergeCases()
{
    MergeCase appended = storedAndProbed("MissingEntryIsAppendedWithTheProbedValue");
    // No stored entry is called Tilt, so the probed one is added at the end as a whole. This is
    // the case in which the probed value, 120, enters the scene.
    appended.probed.proc = "Tilt";
    appended.expected = {appended.stored[0], appended.stored[1], appended.probed};

    MergeCase refreshed = storedAndProbed("PresentEntryTakesTheSixRangeFields");
    // Starts from the stored entry, so the value 300 and the type, automatic mode, isXu and
    // present fields are expected to survive.
    UvcXuParam merged = refreshed.stored[1];
    merged.min = 100;
    merged.max = 500;
    merged.step = 5;
    merged.defaultVal = 150;
    merged.supportAuto = true;
    merged.supportManual = false;
    refreshed.expected = {refreshed.stored[0], merged};

    MergeCase unread = storedAndProbed("UnreadAxisKeepsTheStoredRanges");
    // A control that was not read has no ranges worth taking, so the stored 100 to 400 must remain
    // even though the probe as a whole is valid.
    unread.probed.present = false;
    unread.expected = unread.stored;

    MergeCase outside = storedAndProbed("StoredValueOutsideTheNewRangeStays");
    // 900 is above the new maximum of 500 and is still expected back as 900: the merge renews the
    // range but does not limit the value to it.
    outside.stored[1].value = 900;
    UvcXuParam kept = outside.stored[1];
    kept.min = 100;
    kept.max = 500;
    kept.step = 5;
    kept.defaultVal = 150;
    kept.supportAuto = true;
    kept.supportManual = false;
    outside.expected = {outside.stored[0], kept};

    MergeCase untrusted = storedAndProbed("UntrustworthyProbeChangesNothing");
    untrusted.probeOk = false;
    // With a valid probe the unknown Tilt would be appended, so an ignored flag would show up in
    // the list size too.
    untrusted.probed.proc = "Tilt";
    untrusted.expected = untrusted.stored;

    return {appended, refreshed, unread, outside, untrusted};
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeTest, ::testing::ValuesIn(mergeCases()),
                         [](const ::testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

// ---- where a loaded scene comes from ------------------------------------------------------

struct SourceCase {
    const char *name;
    // While set, the live scene is passed over even if it has controls and belongs to this camera,
    // and the choice is between the saved scene and the probe. Once cleared, the order is live,
    // saved, probe.
    bool initialApplyPending;
    // A live scene without controls is not used, even for the right camera, because it has no
    // values to offer.
    bool liveHasControls;
    bool liveMatches;
    bool savedMatches;
    const char *expected; // name of the record the result was built from; "" for the probe
};

void PrintTo(const SourceCase &c, std::ostream *out)
{
    *out << c.name;
}

class SceneSourceTest : public PanelFixture, public ::testing::WithParamInterface<SourceCase> {};

// Gives one slot a live and a saved scene with different names and brightness values, builds the
// scene for the current camera and reads from the result which of them was used. Name and value
// must point to the same source.
TEST_P(SceneSourceTest, StoredSceneOfThisCameraElseTheCamerasOwnValues)
{
    const SourceCase &c = GetParam();
    prepare(CameraSetup::Full);
    startWindow();
    constexpr int slot = 3;
    // References to the window's own lists, so the edits below are what the call under test sees.
    QList<SceneData> &live = access().get(A::m_scenes);
    QList<SceneData> &saved = access().get(A::m_savedScenes);
    ASSERT_GT(live.size(), slot);
    ASSERT_GT(saved.size(), slot);
    live[slot].name = "live";
    live[slot].valid = true;
    // Whether a record belongs to this camera is varied through the vendor id alone; 0x1d6b is the
    // id the simulated camera reports.
    live[slot].deviceVid = c.liveMatches ? 0x1d6b : 0x046d;
    live[slot].uvcXuData.clear();
    if (c.liveHasControls)
        live[slot].uvcXuData = {makeParam("Brightness", 7, 0, 10)};
    saved[slot].name = "saved";
    saved[slot].valid = true;
    saved[slot].deviceVid = c.savedMatches ? 0x1d6b : 0x046d;
    // The range of 0 to 10 is deliberately unlike the camera's, so that the result shows whether
    // the merge replaced it.
    saved[slot].uvcXuData = {makeParam("Brightness", 5, 0, 10)};
    // Name and path differ from the current device while the vendor id can still match. The saved
    // scene must be accepted regardless, and both texts replaced in the result.
    saved[slot].deviceFriendlyName = "Somebody's camera";
    saved[slot].devicePath = "elsewhere";
    // Set after start-up, so that whatever startWindow() left in the flag does not decide the
    // case.
    access().get(A::m_initialApplyPending) = c.initialApplyPending;

    const SceneData scene = access().call(A::buildSceneForCurrentDevice, slot, true);

    EXPECT_EQ(scene.name, c.expected);
    EXPECT_TRUE(scene.devicePreview);
    EXPECT_EQ(scene.deviceVid, 0x1d6b);
    // Every control of the camera is there, those of the record with the camera's ranges.
    EXPECT_EQ(scene.uvcXuData.size(), 25);
    const UvcXuParam *brightness = entry(scene, "Brightness");
    // The camera's range replaces 0 to 10 whichever record was used, while the value 7, 5 or 0
    // tells live, saved and probe apart.
    EXPECT_EQ(brightness->min, -64);
    EXPECT_EQ(brightness->max, 64);
    if (std::string(c.expected) == "live")
        EXPECT_EQ(brightness->value, 7);
    else if (std::string(c.expected) == "saved")
        EXPECT_EQ(brightness->value, 5);
    else
        EXPECT_EQ(brightness->value, 0);
    // True for a non-empty name, that is when a stored record was used. It must then carry the
    // identity of the current device and not the one it was saved with.
    if (*c.expected) {
        EXPECT_EQ(QString::fromStdString(scene.deviceFriendlyName), QStringLiteral("Kestrova Live Camera"));
        EXPECT_EQ(QString::fromStdString(scene.devicePath), access().cameraManager().getCurrentDevicePath());
    }
}

// The four flags stand for first apply pending, live scene has controls, live scene matches and
// saved scene matches. In the second case the live scene would fit, but the pending first apply
// rules it out and the missing saved one leaves the probe.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneSourceTest,
    ::testing::Values(SourceCase{"FirstApplyPendingTakesTheSavedScene", true, true, true, true, "saved"},
                      SourceCase{"FirstApplyPendingWithoutASavedOneTakesTheProbe", true, true, true, false, ""},
                      SourceCase{"LiveSceneOfThisCamera", false, true, true, true, "live"},
                      SourceCase{"LiveSceneWithoutControlsFallsBackToTheSavedOne", false, false, true, true, "saved"},
                      SourceCase{"LiveSceneOfAnotherCameraFallsBackToTheSavedOne", false, true, false, true, "saved"},
                      SourceCase{"NoSceneOfThisCameraTakesTheProbe", false, true, false, false, ""}),
    [](const ::testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });
