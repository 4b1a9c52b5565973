/*
 * Runs UvcCameraManager against a simulated camera and checks which device property the getters,
 * setters and extension-unit calls reach. The Controls, Getters and Setters tests that need a
 * control channel begin with openWithChannel, which opens the camera and waits until the channel
 * is bound again. They then call the manager and compare its answers with the state, call counts
 * and logs kept by the rig. XuRoad opens the camera itself, because its cases differ in the
 * settings, delays and faults that must be in place before the open.
 */
#include "ManagerFixture.h"

#include "support/MessageCapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using platform::LONG;
using platform::sim::ControlInterface;
using platform::sim::Op;
using platform::sim::Profile;
using platform::sim::SimControl;

namespace {

// The flags expected on a write made with auto off.
constexpr LONG kManualFlag = 0x2;

// The numbers start at -999, so an output that a getter leaves unwritten shows up in the
// comparison. The flags start false, so a missed flag is noticed only where true is expected.
struct Range {
    int value = -999, min = -999, max = -999, step = -999, def = -999;
    bool autoMode = false, supportAuto = false, supportManual = false;
};

using Getter = std::function<bool(UvcCameraManager &, Range &)>;

// Wraps a getter with seven outputs so that the table can hold it beside the longer form. Such a
// getter has no output for the current mode, so r.autoMode stays false and says nothing about the
// device.
Getter plain(bool (UvcCameraManager::*g)(int *, int *, int *, int *, int *, bool *, bool *))
{
    return [g](UvcCameraManager &m, Range &r) {
        return (m.*g)(&r.value, &r.min, &r.max, &r.step, &r.def, &r.supportAuto, &r.supportManual);
    };
}

// This form takes the mode directly after the value and before the range. The two bool pointers at
// the end mean the same as in plain.
Getter withAuto(bool (UvcCameraManager::*g)(int *, bool *, int *, int *, int *, int *, bool *, bool *))
{
    return [g](UvcCameraManager &m, Range &r) {
        return (m.*g)(&r.value, &r.autoMode, &r.min, &r.max, &r.step, &r.def, &r.supportAuto, &r.supportManual);
    };
}

// The interface and property say where the getter has to read. Several rows may name the same
// property: Exposure, ExposureWithAuto and AutoExposurePriority all expect number 4 on
// CameraControl.
struct GetterCase {
    const char *name;
    Getter getter;
    ControlInterface iface;
    LONG property;
    bool reportsAuto;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// GetterCase. It makes a failure show the row's name instead of the raw bytes of the struct.
void PrintTo(const GetterCase &c, std::ostream *os)
{
    *os << c.name;
}

// A manager with the camera open and its control channel bound again after the open.
class ControlsFixture : public cameratest::ManagerFixture {
protected:
    // `adjust` changes the camera before the manager sees it.
    void openWithChannel(const std::function<void(platform::sim::SimCamera &)> &adjust = {})
    {
        m_camera = addCamera();
        if (adjust)
            m_rig->updateCamera(m_camera, adjust);
        // Both delays are 10 ms, so the wait for the rebinding below stays short.
        m_manager = makeManager(10, 10);
        test::MessageCapture capture;
        // A failing ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE; without that they would go on with a manager
        // that has no channel.
        ASSERT_TRUE(m_manager->openCamera());
        // The log line is the signal that the channel is back, so its text must match the
        // manager's message exactly. The capture has to exist before openCamera, or the line could
        // be missed. qWaitFor keeps processing events while it waits, up to 3 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(QStringLiteral("[CAM-DIAG] DShow 延迟重新打开完成 (MF 未在流媒体)")); }, 3000));
    }

    // Both members are filled by openWithChannel. A test that skips it has the index -1 and a null
    // manager.
    int m_camera = -1;
    std::unique_ptr<UvcCameraManager> m_manager;
};

class Getters : public ControlsFixture, public ::testing::WithParamInterface<GetterCase> {};

// Compares the getter's outputs with the control as the rig holds it, so the table needs no
// expected numbers and follows changes to the simulated camera.
TEST_P(Getters, ReadThePropertyOfTheRow)
{
    const GetterCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openWithChannel());
    const Op rangeOp = c.iface == ControlInterface::VideoProcAmp ? Op::VpaGetRange : Op::CcGetRange;
    // Counted after the open, because opening may already have asked for this range. The getter
    // itself must then add exactly one query, and on the property of the row.
    const int before = m_rig->callCount(rangeOp, c.property);
    Range r;
    ASSERT_TRUE(c.getter(*m_manager, r));
    EXPECT_EQ(m_rig->callCount(rangeOp, c.property), before + 1);
    const SimControl control = m_rig->control(m_camera, c.iface, c.property);
    EXPECT_EQ(r.value, control.value);
    EXPECT_EQ(r.min, control.min);
    EXPECT_EQ(r.max, control.max);
    EXPECT_EQ(r.step, control.step);
    EXPECT_EQ(r.def, control.defaultValue);
    // Bit 0x1 of the capabilities means auto and bit 0x2 manual, so caps of 3 must give true for
    // both and caps of 2 only supportManual.
    EXPECT_EQ(r.supportAuto, bool(control.caps & 0x1));
    EXPECT_EQ(r.supportManual, bool(control.caps & 0x2));
    // Only the withAuto getters fill autoMode. For the other rows it still has its initial false,
    // which would be wrong to compare with a control that is in auto mode.
    if (c.reportsAuto) {
        EXPECT_EQ(r.autoMode, bool(control.flags & 0x1));
    }
}

using M = UvcCameraManager;
// Property numbers are counted separately on the two interfaces: 0 is brightness here but pan on
// CameraControl. A row is therefore only complete with both interface and number.
constexpr auto VPA = ControlInterface::VideoProcAmp;
constexpr auto CC = ControlInterface::CameraControl;

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, Getters,
    ::testing::Values(GetterCase{"Brightness", plain(&M::getBrightness), VPA, 0, false},
                      GetterCase{"Contrast", plain(&M::getContrast), VPA, 1, false},
                      GetterCase{"Hue", plain(&M::getHue), VPA, 2, false},
                      GetterCase{"HueWithAuto", withAuto(&M::getHueWithAuto), VPA, 2, true},
                      GetterCase{"Saturation", plain(&M::getSaturation), VPA, 3, false},
                      GetterCase{"Sharpness", plain(&M::getSharpness), VPA, 4, false},
                      GetterCase{"Gamma", plain(&M::getGamma), VPA, 5, false},
                      GetterCase{"ColorEnable", plain(&M::getColorEnable), VPA, 6, false},
                      GetterCase{"WhiteBalance", plain(&M::getWhiteBalance), VPA, 7, false},
                      GetterCase{"WhiteBalanceWithAuto", withAuto(&M::getWhiteBalanceWithAuto), VPA, 7, true},
                      GetterCase{"BacklightCompensation", plain(&M::getBacklightCompensation), VPA, 8, false},
                      GetterCase{"Gain", plain(&M::getGain), VPA, 9, false},
                      GetterCase{"Pan", plain(&M::getPan), CC, 0, false},
                      GetterCase{"Tilt", plain(&M::getTilt), CC, 1, false},
                      GetterCase{"Roll", plain(&M::getRoll), CC, 2, false},
                      GetterCase{"Zoom", plain(&M::getZoom), CC, 3, false},
                      GetterCase{"Exposure", plain(&M::getExposure), CC, 4, false},
                      GetterCase{"ExposureWithAuto", withAuto(&M::getExposureWithAuto), CC, 4, true},
                      GetterCase{"AutoExposurePriority", plain(&M::getAutoExposurePriority), CC, 4, false},
                      GetterCase{"Iris", plain(&M::getIris), CC, 5, false},
                      GetterCase{"Focus", plain(&M::getFocus), CC, 6, false},
                      GetterCase{"FocusWithAuto", withAuto(&M::getFocusWithAuto), CC, 6, true}),
    [](const ::testing::TestParamInfo<GetterCase> &info) { return std::string(info.param.name); });

// The test expects the value back unchanged, so a new row needs one that the simulated control
// accepts as it is, within its range and on its step.
struct SetterCase {
    const char *name;
    bool (UvcCameraManager::*setter)(int, bool);
    ControlInterface iface;
    LONG property;
    int value;
};

void PrintTo(const SetterCase &c, std::ostream *os)
{
    *os << c.name;
}

class Setters : public ControlsFixture, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(Setters, WriteThePropertyOfTheRow)
{
    const SetterCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openWithChannel());
    // Drops what the open has written, so that the log holds only the writes of the setter under
    // test.
    m_rig->clearLogs();
    // The manager is dereferenced first because unique_ptr has no ->* operator for calling through
    // a member pointer.
    ASSERT_TRUE(((*m_manager).*c.setter)(c.value, false));
    const std::vector<platform::sim::SetRecord> log = m_rig->setLog();
    ASSERT_FALSE(log.empty());
    // The last record counts, so a setter may write more than once as long as it ends on the right
    // property, value and flags.
    const platform::sim::SetRecord &last = log.back();
    EXPECT_EQ(last.camera, m_camera);
    EXPECT_EQ(last.iface, c.iface);
    EXPECT_EQ(last.property, c.property);
    EXPECT_EQ(last.value, c.value);
    // The setter was called with auto false, so these rows cover manual writes only.
    EXPECT_EQ(last.flags, kManualFlag);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, Setters,
                         ::testing::Values(SetterCase{"Brightness", &M::setBrightness, VPA, 0, 12},
                                           SetterCase{"Contrast", &M::setContrast, VPA, 1, 60},
                                           SetterCase{"Hue", &M::setHue, VPA, 2, -20},
                                           SetterCase{"Saturation", &M::setSaturation, VPA, 3, 70},
                                           SetterCase{"Sharpness", &M::setSharpness, VPA, 4, 30},
                                           SetterCase{"Gamma", &M::setGamma, VPA, 5, 150},
                                           SetterCase{"WhiteBalance", &M::setWhiteBalance, VPA, 7, 5000},
                                           SetterCase{"BacklightCompensation", &M::setBacklightCompensation, VPA, 8, 2},
                                           SetterCase{"Gain", &M::setGain, VPA, 9, 100},
                                           SetterCase{"Pan", &M::setPan, CC, 0, 7200},
                                           SetterCase{"Tilt", &M::setTilt, CC, 1, -3600},
                                           SetterCase{"Zoom", &M::setZoom, CC, 3, 250},
                                           SetterCase{"Exposure", &M::setExposure, CC, 4, -5},
                                           SetterCase{"Focus", &M::setFocus, CC, 6, 300}),
                         [](const ::testing::TestParamInfo<SetterCase> &info) { return std::string(info.param.name); });

using Controls = ControlsFixture;

// openCamera is not called here, so there is no channel. Reads and writes must return false, leave
// the outputs alone and send nothing to the device.
TEST_F(Controls, WithoutAChannelEverythingFailsQuietly)
{
    addCamera();
    auto manager = makeManager();
    Range r;
    EXPECT_FALSE(manager->getBrightness(&r.value, &r.min, &r.max, &r.step, &r.def, &r.supportAuto, &r.supportManual));
    EXPECT_EQ(r.value, -999); // nothing written
    EXPECT_FALSE(manager->setBrightness(10, false));
    EXPECT_FALSE(manager->getPowerLineFrequency(&r.value, &r.min, &r.max, &r.step, &r.def, &r.supportAuto,
                                                &r.supportManual));
    EXPECT_EQ(manager->getPowerLineFrequencySupport(), 0);
    EXPECT_EQ(manager->getPowerLineFrequencySource(), QStringLiteral("None"));
    EXPECT_FALSE(manager->suspendCamera());
    EXPECT_FALSE(manager->resumeCamera());
    EXPECT_TRUE(m_rig->setLog().empty());
}

// The setter runs on a thread of its own, so a log line that named the GUI thread instead of the
// caller would fail the comparison.
TEST_F(Controls, SaturationWriteNamesItsThread)
{
    ASSERT_NO_FATAL_FAILURE(openWithChannel());
    test::MessageCapture capture;
    bool result = false;
    QString thread;
    std::thread worker([&] {
        result = m_manager->setSaturation(40, false);
        // Formats the thread pointer with QDebug, to get the same text as in the log line. QDebug
        // also appends a space, which is why the comparison trims the string.
        QDebug(&thread) << QThread::currentThread();
    });
    // After the join the plain variables result and thread can be read without a lock.
    worker.join();
    EXPECT_TRUE(result);
    const auto lines = capture.matching(QStringLiteral("[SET Saturation]"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].text.startsWith(QStringLiteral("[SET Saturation] 40 auto= false 调用栈:")));
    EXPECT_TRUE(lines[0].text.contains(thread.trimmed())) << lines[0].text.toStdString() << " / " << thread.toStdString();
}

// No kernel-streaming road, and VideoProcAmp reports no capability or mode for the control.
void withoutPowerLineFlags(platform::sim::SimCamera &c)
{
    // With caps and flags both 0, the ordinary read of property 13 cannot tell auto from manual,
    // so getPowerLineFrequency has to find the answer elsewhere.
    c.ksPowerLine = false;
    c.videoProcAmp[13].caps = 0;
    c.videoProcAmp[13].flags = 0;
}

TEST_F(Controls, PowerLineWithoutFlagsTakesThemFromTheSupportQuery)
{
    ASSERT_NO_FATAL_FAILURE(openWithChannel(withoutPowerLineFlags));
    Range r;
    ASSERT_TRUE(m_manager->getPowerLineFrequency(&r.value, &r.min, &r.max, &r.step, &r.def, &r.supportAuto,
                                                 &r.supportManual));
    EXPECT_FALSE(r.supportAuto);
    EXPECT_TRUE(r.supportManual);
    EXPECT_EQ(r.max, 2);
}

// The support query can fail right after a good read (a device that answers now and then): the
// range alone then decides, and only a 0..2 range with a step makes the control manual.
TEST_F(Controls, PowerLineRangeDecidesWhenTheSupportQueryFails)
{
    ASSERT_NO_FATAL_FAILURE(openWithChannel(withoutPowerLineFlags));
    // The two rounds differ only in the maximum: a range up to 2 must be reported as manual, a
    // range up to 3 must not.
    for (const LONG max : {2, 3}) {
        m_rig->updateCamera(m_camera, [max](platform::sim::SimCamera &c) { c.videoProcAmp[13].max = max; });
        // Removes the fault of the previous round, so that two rules do not act on the same read.
        m_rig->clearFaults();
        // Every second read of the control fails: the read's own answers, the support query's does not.
        m_rig->failEvery(Op::VpaGet, 2, platform::E_FAIL, m_camera, 13);
        Range r;
        ASSERT_TRUE(m_manager->getPowerLineFrequency(&r.value, &r.min, &r.max, &r.step, &r.def, &r.supportAuto,
                                                     &r.supportManual));
        // The getter has succeeded while the source is None, which shows that the support query
        // did fail and the range made the decision.
        EXPECT_EQ(m_manager->getPowerLineFrequencySource(), QStringLiteral("None")) << "max " << max;
        EXPECT_FALSE(r.supportAuto) << "max " << max;
        EXPECT_EQ(r.supportManual, max == 2) << "max " << max;
    }
}

// ---- the extension-unit road -------------------------------------------------------------------

enum class XuState { NoEntry, IndexBeyondList, ChannelOpen, ClosedAvailable, ClosedUnavailable };

// succeeds applies to both the write and the read. temporaryRoad says that each of these calls has
// to build a graph of its own because no channel is open.
struct XuCase {
    const char *name;
    XuState state;
    bool succeeds;
    bool temporaryRoad;
};

void PrintTo(const XuCase &c, std::ostream *os)
{
    *os << c.name;
}

// Does not use openWithChannel: the settings and faults of a row must be set before the open, and
// most rows must not wait for the rebinding.
class XuRoad : public cameratest::ManagerFixture, public ::testing::WithParamInterface<XuCase> {};

TEST_P(XuRoad, ChoosesTheRoadByEntryAndChannel)
{
    const XuCase &c = GetParam();
    const int cam = addCamera();
    // The automatic index is 2 while only entry 1 exists, so the lookup has nothing to select.
    if (c.state == XuState::IndexBeyondList)
        configureExtensionUnit(2, 1);
    else if (c.state != XuState::NoEntry)
        configureExtensionUnit();
    // ClosedAvailable needs a channel that stays closed during the calls, so its rebinding is put
    // off by 60 seconds, far beyond the length of the test.
    const bool reopenSoon = c.state != XuState::ClosedAvailable;
    auto manager = makeManager(reopenSoon ? 10 : 60000, 10);
    if (c.state == XuState::ClosedUnavailable) {
        // The probes find neither the unit nor Brightness.
        m_rig->fail(Op::KsProperty, platform::E_FAIL, 1);
        m_rig->fail(Op::VpaGetRange, platform::E_FAIL, 1);
    }
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    // Only this row waits for the rebinding. The others make their calls straight after the open.
    if (c.state == XuState::ChannelOpen) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(QStringLiteral("[CAM-DIAG] DShow 延迟重新打开完成 (MF 未在流媒体)")); }, 3000));
    }
    m_rig->clearLogs();
    // Used as a baseline, so graphs built while the camera was opened do not count towards the
    // result.
    const int graphsBefore = m_rig->callCount(Op::CreateGraph);

    std::uint8_t payload[60] = {77, 0};
    unsigned returned = 0;
    EXPECT_EQ(manager->xuSet(10, 60, payload, &returned), c.succeeds);
    std::uint8_t read[60] = {};
    EXPECT_EQ(manager->xuGet(XuGetCur, 10, 60, read, &returned), c.succeeds);
    if (c.succeeds) {
        EXPECT_EQ(read[0], 77);
        // Both calls share returned, and it is checked after the read. The buffer has 60 bytes,
        // but the control is only 2 bytes long.
        EXPECT_EQ(returned, 2u);
        // Asks the device itself, so a value that was merely remembered by the manager would not
        // pass. The bytes 77 and 0, low byte first, make 77.
        EXPECT_EQ(m_rig->xuControl(cam, platform::sim::kKestrovaXuGuid, platform::sim::kKestrovaXuNode, 10).value, 77u);
    } else {
        // A refused call must stop before any kernel-streaming request is made.
        EXPECT_TRUE(m_rig->ksLog().empty());
    }
    // On the temporary road the set and the get build one graph each, which makes 2. An open
    // channel is reused and a refused call builds none, so the other rows expect 0.
    EXPECT_EQ(m_rig->callCount(Op::CreateGraph) - graphsBefore, c.temporaryRoad ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, XuRoad,
                         ::testing::Values(XuCase{"NoEntry", XuState::NoEntry, false, false},
                                           XuCase{"IndexBeyondList", XuState::IndexBeyondList, false, false},
                                           XuCase{"ChannelOpen", XuState::ChannelOpen, true, false},
                                           XuCase{"ClosedAvailable", XuState::ClosedAvailable, true, true},
                                           XuCase{"ClosedUnavailable", XuState::ClosedUnavailable, false, false}),
                         [](const ::testing::TestParamInfo<XuCase> &info) { return std::string(info.param.name); });

// Suspending must release every simulated object, and resuming must create objects again and leave
// the brightness at 20.
TEST_F(Controls, SuspendAndResumeGoThroughTheChannel)
{
    ASSERT_NO_FATAL_FAILURE(openWithChannel());
    ASSERT_TRUE(m_manager->setBrightness(20, false));
    ASSERT_TRUE(m_manager->suspendCamera());
    EXPECT_EQ(m_rig->liveObjects(), 0);
    m_rig->clearLogs();
    ASSERT_TRUE(m_manager->resumeCamera());
    EXPECT_GT(m_rig->liveObjects(), 0);
    // The log was cleared after the suspend and the test has written nothing since, so these
    // writes come from resumeCamera itself.
    EXPECT_FALSE(m_rig->setLog().empty());
    EXPECT_EQ(m_rig->control(m_camera, VPA, 0).value, 20);
}

} // namespace
