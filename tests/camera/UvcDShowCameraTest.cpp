/*
 * Exercises UvcDShowCamera against a simulated DirectShow device: choosing and binding the camera,
 * reading its controls and writing them. A typical test changes a control or arms a fault in the
 * rig, opens the camera, calls a method and compares the result with the device state, the set log
 * or the captured messages. Faults meant for a read or a write are armed after opening, whereas
 * those aimed at opening come first. Controls are addressed by interface plus property number,
 * because the numbers repeat between VideoProcAmp and CameraControl. Several tests also require
 * that no simulated COM object stays alive after a close or a failed open.
 */
#include "DShowFixture.h"

#include <QRegularExpression>

#include <functional>
#include <optional>

using namespace camtest;

namespace {

constexpr ControlInterface VPA = ControlInterface::VideoProcAmp;
constexpr ControlInterface CC = ControlInterface::CameraControl;

// The camera index a Set reached, as the device saw it.
int lastSetCamera(const SimRig &rig)
{
    const auto sets = rig.setLog();
    // -1 stands for no write at all; it equals no camera index, as those start at 0.
    return sets.empty() ? -1 : sets.back().camera;
}

} // namespace

// ---- binding ---------------------------------------------------------------------------------

TEST_F(DShowFixture, BindsTheSameNamedCameraWhoseCoreIdMatches)
{
    // Same name as the first camera but another instance id, so only the core id can tell them
    // apart.
    const int second = rig->addCamera(kestrovaCamera(Profile::Full, QStringLiteral("6&1a2b3c4d&0&0001")));
    ASSERT_EQ(rig->camera(0).friendlyName, rig->camera(second).friendlyName);

    // The second camera goes first: an open that stopped at the first matching name would bind the
    // wrong one. Going back to cam then switches cameras without a close in between.
    for (int target : {second, cam}) {
        ASSERT_TRUE(open(target));
        // Both cameras look alike to the caller, so a write is sent to learn which device was
        // really bound.
        ASSERT_TRUE(dshow->setVideoProcAmpParam(VideoProcAmp_Brightness, 5, false));
        EXPECT_EQ(lastSetCamera(*rig), target);
    }
    // The name matches both, the core id neither.
    EXPECT_FALSE(dshow->openCamera(QStringLiteral("Kestrova Live Camera"),
                                   QStringLiteral("\\\\?\\usb#vid_1d6b&pid_0102&mi_00#6&ffff&0&0009#{x}\\global")));
    // A camera was open before this attempt, so a failed open also ends the previous connection.
    EXPECT_FALSE(dshow->isOpen());
    dshow->closeCamera();
    EXPECT_EQ(rig->liveObjects(), 0);
}

struct CoreIdCase {
    const char *path;
    const char *core;
};

class CoreIdTest : public ::testing::TestWithParam<CoreIdCase> {};

TEST_P(CoreIdTest, ExtractsTheDevicePart)
{
    // coreId is static and works on text alone, so no rig or open camera is needed.
    EXPECT_EQ(UvcDShowCamera::coreId(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().core));
}

// The core id drops the text up to the vendor number, the &mi_ part and the trailing interface
// GUID: vid_abcd&pid_1234&mi_00#6&2b5c6c8&0&0000 becomes abcd&pid_1234#6&2b5c6c8&0&0000.
// Upper-case ids keep their case, except that the joint is written as &pid_. A software device
// yields the content of its last braces, and text of neither form, the empty string included,
// comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Paths, CoreIdTest,
    ::testing::Values(
        CoreIdCase{"\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&2b5c6c8&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9118956}\\global",
                   "abcd&pid_1234#6&2b5c6c8&0&0000"},
        CoreIdCase{"\\\\?\\usb#vid_1d6b&pid_0102#5&1f2e&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                   "1d6b&pid_0102#5&1f2e&0&3"},
        CoreIdCase{"\\\\?\\USB#VID_1D6B&PID_0102&MI_00#6&2B5C6C8&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}",
                   "1D6B&pid_0102#6&2B5C6C8&0&0000"},
        CoreIdCase{"@device:sw:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\{9E1F2C3A-1111-2222-3333-444455556666}",
                   "9E1F2C3A-1111-2222-3333-444455556666"},
        CoreIdCase{"/dev/video0", "/dev/video0"},
        CoreIdCase{"", ""}));

struct IdentityCase {
    const char *name;
    std::function<void(SimCamera &)> change;
    // What the application asks for, relative to the camera's own identity.
    QString requestedName = QStringLiteral("Kestrova Live Camera");
    // A software device is asked for by its display name, which carries the id that a missing
    // device path cannot supply.
    bool useSoftwareId = false;
    bool opens = true;
};

class OddIdentityTest : public DShowFixture, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(OddIdentityTest, OpensOnlyWhenNameAndCoreIdMatch)
{
    const IdentityCase &c = GetParam();
    rig->updateCamera(cam, c.change);
    // Fetched after the change, so the name and id used below belong to the altered camera.
    const SimCamera camera = rig->camera(cam);
    const QString id = c.useSoftwareId ? camera.displayName : camera.qtId;
    EXPECT_EQ(dshow->openCamera(c.requestedName, id), c.opens);
    EXPECT_EQ(dshow->isOpen(), c.opens);
}

// coreId reduces this to the part in the second braces, as the same string in the CoreIdTest table
// shows.
const QString kSoftwareName =
    QStringLiteral("@device:sw:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\{9E1F2C3A-1111-2222-3333-444455556666}");

// The values after the lambda are the requested name, the display-name switch and whether open
// succeeds; a case that omits them expects success. A missing or non-string device path does not
// prevent opening, but a missing friendly name or a failing property bag does. The name comparison
// is case-sensitive, so "kestrova live camera" is refused.
INSTANTIATE_TEST_SUITE_P(
    Identities, OddIdentityTest,
    ::testing::Values(
        IdentityCase{"NoDevicePathFallsBackToDisplayName", [](SimCamera &c) { c.devicePathKind = PathKind::Absent; }},
        IdentityCase{"DevicePathNotAString", [](SimCamera &c) { c.devicePathKind = PathKind::NotString; }},
        IdentityCase{"SoftwareDevice",
                     [](SimCamera &c) {
                         c.devicePathKind = PathKind::Absent;
                         c.displayName = kSoftwareName;
                     },
                     QStringLiteral("Kestrova Live Camera"), true},
        IdentityCase{"UpperCaseDevicePath", [](SimCamera &c) { c.devicePath = c.devicePath.toUpper(); }},
        IdentityCase{"NoFriendlyName", [](SimCamera &c) { c.hasFriendlyName = false; },
                     QStringLiteral("Kestrova Live Camera"), false, false},
        IdentityCase{"FailingPropertyBag", [](SimCamera &c) { c.propertyBagFails = true; },
                     QStringLiteral("Kestrova Live Camera"), false, false},
        IdentityCase{"NameComparedWithCase", [](SimCamera &) {}, QStringLiteral("kestrova live camera"), false,
                     false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DShowFixture, OpenFailsWhenTheCatalogueDoesNotAnswer)
{
    struct Case {
        Op op;
        HRESULT hr;
    };
    // The faults hit three successive steps: creating the device enumerator, asking it for the
    // category, and binding the filter that was found.
    for (const Case &c : {Case{Op::CreateDevEnum, REGDB_E_CLASSNOTREG}, Case{Op::CreateClassEnumerator, E_FAIL},
                          Case{Op::BindFilter, E_FAIL}}) {
        // Removes the fault of the previous round, which could otherwise stop open before the step
        // now under test.
        rig->clearFaults();
        rig->fail(c.op, c.hr);
        EXPECT_FALSE(open()) << int(c.op);
        EXPECT_EQ(rig->liveObjects(), 0);
    }
    rig->clearFaults();
    // S_FALSE passes a SUCCEEDED check although CreateClassEnumerator hands back no enumerator, so
    // open has to handle this result separately from an error code.
    rig->updateCamera(cam, [](SimCamera &c) { c.connected = false; }); // empty category: S_FALSE
    EXPECT_FALSE(open());
}

TEST_F(DShowFixture, FailedBindGoesOnWithTheNextMatchingMoniker)
{
    const int twin = rig->addCamera(rig->camera(cam)); // same name, same path
    // Only the first bind fails, so the search has to carry on to the twin, which matches just as
    // well.
    rig->fail(Op::BindFilter, E_FAIL, 1);
    ASSERT_TRUE(open());
    ASSERT_TRUE(dshow->setVideoProcAmpParam(VideoProcAmp_Contrast, 10, false));
    EXPECT_EQ(lastSetCamera(*rig), twin);
}

TEST_F(DShowFixture, OpenLogsEachMonikerAndTheBind)
{
    // The expected texts stop at elapsed= because the times vary from run to run. Spacing matters:
    // the blanks after the equals signs and inside the index brackets are part of the text
    // compared.
    ASSERT_TRUE(open());
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[CAM-DIAG] DShow.openCamera: 枚举设备[ 0 ] name= \"Kestrova Live Camera\" coreId= \"1d6b&pid_0102#6&2b5c6c8&0&0000\" elapsed=")));
    EXPECT_TRUE(log.contains(QStringLiteral("[CAM-DIAG] DShow.openCamera: BindToObject 完成, hr= 0 elapsed=")));
    EXPECT_TRUE(log.contains(QStringLiteral("[CAM-DIAG] DShow.openCamera: 设备枚举循环结束, found= 1 elapsed=")));
    EXPECT_TRUE(log.contains(QStringLiteral("[CAM-DIAG] DShow.openCamera: QueryInterface(IKsControl) 完成, hr= 0 elapsed=")));
    EXPECT_TRUE(log.contains(QStringLiteral("[CAM-DIAG] DShow.openCamera: <<< 完成, 总耗时=")));
}

TEST_F(DShowFixture, FailedInterfaceQueryLeavesOnlyThatInterfaceMissing)
{
    // Only the VideoProcAmp query fails; CameraControl must stay usable, which is why zoom can
    // still be read below.
    rig->fail(Op::QueryVideoProcAmp, E_NOINTERFACE);
    ASSERT_TRUE(open());
    // E_NOINTERFACE, 0x80004002, is logged as a signed decimal, hence -2147467262.
    EXPECT_TRUE(log.contains(QStringLiteral("IAMVideoProcAmp接口查询失败： -2147467262")));
    int v = 0;
    EXPECT_FALSE(dshow->getBrightness(&v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // The null arguments are outputs the caller does not want; the getter must succeed without
    // them.
    EXPECT_TRUE(dshow->getZoom(&v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(dshow->setVideoProcAmpParam(VideoProcAmp_Brightness, 1, false));
    EXPECT_TRUE(log.contains(QStringLiteral("setVideoProcAmpParam: m_pVideoProcAmp 为空，prop= 0")));
}

TEST_F(DShowFixture, ChannelWithoutControlInterfacesStillOpens)
{
    rig->updateCamera(cam, [](SimCamera &c) { c = kestrovaCamera(Profile::NoControlChannel); });
    // The absence of control interfaces is no error for open; it shows only when a getter or
    // setter is called.
    ASSERT_TRUE(open());
    int v = 0;
    EXPECT_FALSE(dshow->getBrightness(&v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Drops what open and the getter may have logged, so that the silence of the setter can be
    // checked.
    log.clear();
    EXPECT_FALSE(dshow->setCameraControlParam(CameraControl_Zoom, 200, false));
    EXPECT_TRUE(log.messages().empty()); // no CameraControl: false without a word
}

struct ComFailureCase {
    const char *name;
    bool otherModelFirst; // the thread already joined the multithreaded apartment
};

// Stands outside DShowFixture because COM has to be made to fail before the camera object is
// constructed.
class ComInitFailureTest : public ::testing::TestWithParam<ComFailureCase> {};

TEST_P(ComInitFailureTest, OpenReturnsFalseAfterClosing)
{
    auto rig = SimRig::create();
    rig->addCamera(kestrovaCamera());
    ScopedServices guard(rig->services());
    test::MessageCapture log;
    // Initialisation fails for the camera either way: in one case the thread already belongs to
    // another apartment model, in the other the simulated call returns E_FAIL.
    if (GetParam().otherModelFirst)
        ASSERT_EQ(com().CoInitializeEx(COINIT_MULTITHREADED), S_OK);
    else
        rig->fail(Op::CoInitialize, E_FAIL);
    {
        // The inner scope destroys the camera before the apartment counts are read, so an
        // uninitialise in its destructor would show up there.
        UvcDShowCamera dshow;
        EXPECT_TRUE(log.contains(QStringLiteral("COM库初始化失败：")));
        const SimCamera c = rig->camera(0);
        EXPECT_FALSE(dshow.openCamera(c.friendlyName, c.qtId));
        // The failed open still closes first, but it gives up before enumeration starts.
        EXPECT_TRUE(log.contains(QStringLiteral("DShow.openCamera: closeCamera 完成")));
        EXPECT_FALSE(log.contains(QStringLiteral("设备枚举 开始")));
    }
    // The camera must not undo an initialisation it did not make.
    EXPECT_EQ(rig->apartment().unmatchedUninitializations(), 0);
    // In the ChangedMode case the one outstanding initialisation is the test's own, released just
    // below.
    EXPECT_EQ(rig->apartment().outstanding(), GetParam().otherModelFirst ? 1 : 0);
    if (GetParam().otherModelFirst)
        com().CoUninitialize();
    EXPECT_EQ(rig->liveObjects(), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, ComInitFailureTest,
                         ::testing::Values(ComFailureCase{"CoInitializeFails", false},
                                           ComFailureCase{"ChangedMode", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- getters ---------------------------------------------------------------------------------

using Getter = bool (UvcDShowCamera::*)(int *, int *, int *, int *, int *, bool *, bool *);
using AutoGetter = bool (UvcDShowCamera::*)(int *, bool *, int *, int *, int *, int *, bool *, bool *);

// Exactly one of the two pointers is set in a case, since the WithAuto getters take an additional
// autoMode output and so have a different signature.
struct GetterCase {
    const char *name;
    Getter getter;
    AutoGetter autoGetter;
    ControlInterface iface;
    LONG property;
};

class GetterTest : public DShowFixture, public ::testing::WithParamInterface<GetterCase> {};

// Every control gets numbers of its own, so a getter that asks for the wrong property shows.
TEST_P(GetterTest, ReadsItsOwnPropertyRangeAndValue)
{
    const GetterCase &c = GetParam();
    SimControl control;
    // For exposure, property 4, this gives a range of -1004 to 1004, step 5, default 28 and value
    // 104.
    control.min = -1000 - c.property;
    control.max = 1000 + c.property;
    control.step = 1 + c.property;
    control.defaultValue = 7 * c.property;
    control.value = 100 + c.property;
    // With Auto already among the capabilities, the WithAuto getters need no trial write to find
    // out about it.
    control.caps = VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual;
    control.flags = VideoProcAmp_Flags_Auto;
    // Only this control is replaced, so a getter that used the same number on the other interface
    // would read an untouched control.
    rig->setControl(cam, c.iface, c.property, control);
    ASSERT_TRUE(open());

    int value = 0, min = 0, max = 0, step = 0, def = 0;
    bool autoMode = false, supportAuto = false, supportManual = false;
    const bool ok = c.getter ? (dshow.get()->*c.getter)(&value, &min, &max, &step, &def, &supportAuto, &supportManual)
                             : (dshow.get()->*c.autoGetter)(&value, &autoMode, &min, &max, &step, &def, &supportAuto,
                                                            &supportManual);
    ASSERT_TRUE(ok);
    EXPECT_EQ(value, control.value);
    EXPECT_EQ(min, control.min);
    EXPECT_EQ(max, control.max);
    EXPECT_EQ(step, control.step);
    EXPECT_EQ(def, control.defaultValue);
    EXPECT_TRUE(supportAuto);
    EXPECT_TRUE(supportManual);
    // The plain getters have no output for the current mode, so there it would still hold its
    // initial false.
    if (c.autoGetter) {
        EXPECT_TRUE(autoMode);
    }
}

// Exposure, ExposureWithAuto and AutoExposurePriority all expect CameraControl property 4, so they
// read one control through three methods. The first field becomes part of the test name and must
// stay unique within the table.
INSTANTIATE_TEST_SUITE_P(
    AllGetters, GetterTest,
    ::testing::Values(
        GetterCase{"Brightness", &UvcDShowCamera::getBrightness, nullptr, VPA, 0},
        GetterCase{"Contrast", &UvcDShowCamera::getContrast, nullptr, VPA, 1},
        GetterCase{"Hue", &UvcDShowCamera::getHue, nullptr, VPA, 2},
        GetterCase{"HueWithAuto", nullptr, &UvcDShowCamera::getHueWithAuto, VPA, 2},
        GetterCase{"Saturation", &UvcDShowCamera::getSaturation, nullptr, VPA, 3},
        GetterCase{"Sharpness", &UvcDShowCamera::getSharpness, nullptr, VPA, 4},
        GetterCase{"Gamma", &UvcDShowCamera::getGamma, nullptr, VPA, 5},
        GetterCase{"ColorEnable", &UvcDShowCamera::getColorEnable, nullptr, VPA, 6},
        GetterCase{"WhiteBalance", &UvcDShowCamera::getWhiteBalance, nullptr, VPA, 7},
        GetterCase{"WhiteBalanceWithAuto", nullptr, &UvcDShowCamera::getWhiteBalanceWithAuto, VPA, 7},
        GetterCase{"BacklightCompensation", &UvcDShowCamera::getBacklightCompensation, nullptr, VPA, 8},
        GetterCase{"Gain", &UvcDShowCamera::getGain, nullptr, VPA, 9},
        GetterCase{"Pan", &UvcDShowCamera::getPan, nullptr, CC, 0},
        GetterCase{"Tilt", &UvcDShowCamera::getTilt, nullptr, CC, 1},
        GetterCase{"Roll", &UvcDShowCamera::getRoll, nullptr, CC, 2},
        GetterCase{"Zoom", &UvcDShowCamera::getZoom, nullptr, CC, 3},
        GetterCase{"Exposure", &UvcDShowCamera::getExposure, nullptr, CC, 4},
        GetterCase{"ExposureWithAuto", nullptr, &UvcDShowCamera::getExposureWithAuto, CC, 4},
        GetterCase{"AutoExposurePriority", &UvcDShowCamera::getAutoExposurePriority, nullptr, CC, 4},
        GetterCase{"Iris", &UvcDShowCamera::getIris, nullptr, CC, 5},
        GetterCase{"Focus", &UvcDShowCamera::getFocus, nullptr, CC, 6},
        GetterCase{"FocusWithAuto", nullptr, &UvcDShowCamera::getFocusWithAuto, CC, 6}),
    [](const auto &info) { return std::string(info.param.name); });

struct ReadFailureCase {
    const char *name;
    Op op;
    bool withAuto;
};

class GetterFailureTest : public DShowFixture, public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(GetterFailureTest, WritesNothingWhenTheDeviceDoesNotAnswer)
{
    const ReadFailureCase &c = GetParam();
    ASSERT_TRUE(open());
    // Armed once the camera is open, so the fault strikes the getter and not the open.
    rig->fail(c.op, E_FAIL);
    // The failing operation decides the interface and with it the getter: exposure for
    // CameraControl, hue for VideoProcAmp.
    const bool cameraControl = c.op == Op::CcGet || c.op == Op::CcGetRange;
    // The marker -77 must survive in all five outputs, so a getter may not hand out part of its
    // result when only one of its two device reads fails.
    int value = -77, min = -77, max = -77, step = -77, def = -77;
    // Mixed start values, so that resetting the flags to false and setting them to true would both
    // be noticed.
    bool autoMode = true, supportAuto = true, supportManual = false;
    log.clear();
    bool ok;
    if (cameraControl)
        ok = c.withAuto ? dshow->getExposureWithAuto(&value, &autoMode, &min, &max, &step, &def, &supportAuto, &supportManual)
                        : dshow->getExposure(&value, &min, &max, &step, &def, &supportAuto, &supportManual);
    else
        ok = c.withAuto ? dshow->getHueWithAuto(&value, &autoMode, &min, &max, &step, &def, &supportAuto, &supportManual)
                        : dshow->getHue(&value, &min, &max, &step, &def, &supportAuto, &supportManual);
    EXPECT_FALSE(ok);
    for (int out : {value, min, max, step, def})
        EXPECT_EQ(out, -77);
    EXPECT_TRUE(autoMode);
    EXPECT_TRUE(supportAuto);
    EXPECT_FALSE(supportManual);
    // A failed read is silent; the return value is the only sign of it.
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(rig->setLog().empty()); // no Auto probe after a failed read
}

INSTANTIATE_TEST_SUITE_P(Reads, GetterFailureTest,
                         ::testing::Values(ReadFailureCase{"VpaGetRange", Op::VpaGetRange, false},
                                           ReadFailureCase{"VpaGet", Op::VpaGet, false},
                                           ReadFailureCase{"VpaGetRangeWithAuto", Op::VpaGetRange, true},
                                           ReadFailureCase{"VpaGetWithAuto", Op::VpaGet, true},
                                           ReadFailureCase{"CcGetRange", Op::CcGetRange, false},
                                           ReadFailureCase{"CcGet", Op::CcGet, false},
                                           ReadFailureCase{"CcGetWithAuto", Op::CcGet, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Covers both closed states: never opened, and opened then closed.
TEST_F(DShowFixture, GettersOnAClosedChannelReturnFalse)
{
    int v = 0;
    EXPECT_FALSE(dshow->getBrightness(&v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(dshow->getFocus(&v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(open());
    dshow->closeCamera();
    dshow->closeCamera(); // idempotent
    EXPECT_FALSE(dshow->getBrightness(&v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(rig->liveObjects(), 0);
}

TEST_F(DShowFixture, AutoProbeFindsUnderReportedAutoAndPutsTheStateBack)
{
    changeControl(VPA, VideoProcAmp_Hue, [](SimControl &c) {
        // The capability mask leaves out Auto although the device accepts it; only a trial write
        // can reveal that.
        c.caps = VideoProcAmp_Flags_Manual;
        c.acceptsAutoBeyondCaps = true;
        c.value = 10;
        c.flags = VideoProcAmp_Flags_Manual;
    });
    ASSERT_TRUE(open());
    int value = 0, min, max, step, def;
    // These start as the opposite of what is expected, so the getter has to write each of them.
    bool autoMode = true, supportAuto = false, supportManual = false;
    ASSERT_TRUE(dshow->getHueWithAuto(&value, &autoMode, &min, &max, &step, &def, &supportAuto, &supportManual));
    EXPECT_TRUE(supportAuto);
    EXPECT_TRUE(supportManual);
    // The mode reported is the one from before the probe, not the Auto that the probe set for a
    // moment.
    EXPECT_FALSE(autoMode);
    EXPECT_EQ(value, 10);
    const SimControl after = rig->control(cam, VPA, VideoProcAmp_Hue);
    EXPECT_EQ(after.value, 10);
    EXPECT_EQ(after.flags, VideoProcAmp_Flags_Manual);
    const auto sets = rig->setLog();
    // One write tries Auto with the current value 10, the next puts the earlier state back.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].flags, VideoProcAmp_Flags_Auto);
    EXPECT_EQ(sets[0].value, 10);
}

TEST_F(DShowFixture, WhiteBalanceProbeUsesTheDefaultValue)
{
    changeControl(VPA, VideoProcAmp_WhiteBalance, [](SimControl &c) {
        c.caps = VideoProcAmp_Flags_Manual;
        c.acceptsAutoBeyondCaps = true;
        c.value = 5000;
        c.flags = VideoProcAmp_Flags_Manual;
    });
    ASSERT_TRUE(open());
    int value = 0, min, max, step, def;
    bool autoMode, supportAuto = false, supportManual;
    ASSERT_TRUE(dshow->getWhiteBalanceWithAuto(&value, &autoMode, &min, &max, &step, &def, &supportAuto, &supportManual));
    EXPECT_TRUE(supportAuto);
    const auto sets = rig->setLog();
    ASSERT_EQ(sets.size(), 2u);
    // The trial write carries the default 4600 instead of the current 5000, so the second write
    // has to bring back the value as well as the mode.
    EXPECT_EQ(sets[0].value, 4600);
    EXPECT_EQ(sets[0].flags, VideoProcAmp_Flags_Auto);
    EXPECT_EQ(sets[1].value, 5000);
    EXPECT_EQ(sets[1].flags, VideoProcAmp_Flags_Manual);
    EXPECT_EQ(rig->control(cam, VPA, VideoProcAmp_WhiteBalance).value, 5000);
}

TEST_F(DShowFixture, RejectedAutoProbeChangesNothing)
{
    ASSERT_TRUE(open()); // Hue reports Manual only and the driver means it
    int value = 0, min, max, step, def;
    // supportAuto starts true, so the false expected below must come from the getter.
    bool autoMode, supportAuto = true, supportManual;
    ASSERT_TRUE(dshow->getHueWithAuto(&value, &autoMode, &min, &max, &step, &def, &supportAuto, &supportManual));
    EXPECT_FALSE(supportAuto);
    // A refused probe has changed nothing on the device, so no second write follows to restore it.
    ASSERT_EQ(rig->setLog().size(), 1u);
    EXPECT_EQ(rig->control(cam, VPA, VideoProcAmp_Hue).flags, VideoProcAmp_Flags_Manual);
}

TEST_F(DShowFixture, FailedRestoreAfterTheProbeIsReported)
{
    changeControl(VPA, VideoProcAmp_Hue, [](SimControl &c) { c.acceptsAutoBeyondCaps = true; });
    ASSERT_TRUE(open());
    rig->failEvery(Op::VpaSet, 2, E_FAIL); // the probe passes, the restore fails
    int value = 0, min, max, step, def;
    bool autoMode, supportAuto = false, supportManual;
    // The read itself worked, so the getter still succeeds and reports Auto; the lost restore
    // shows only as a warning.
    ASSERT_TRUE(dshow->getHueWithAuto(&value, &autoMode, &min, &max, &step, &def, &supportAuto, &supportManual));
    EXPECT_TRUE(supportAuto);
    const auto warnings = log.texts(QtWarningMsg);
    ASSERT_EQ(warnings.size(), 1);
    // Property 2 is hue, and -2147467259 is E_FAIL, 0x80004005, printed as a signed number.
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("prop= 2"))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("hr= -2147467259")));
}

TEST_F(DShowFixture, AutoExposurePriorityIsExposureWithANote)
{
    ASSERT_TRUE(open());
    // a and b start out different, so equal results cannot come from outputs left untouched.
    int a = 0, b = 1, minA, minB, maxA, maxB, stepA, stepB, defA, defB;
    bool saA, saB, smA, smB;
    ASSERT_TRUE(dshow->getAutoExposurePriority(&a, &minA, &maxA, &stepA, &defA, &saA, &smA));
    ASSERT_TRUE(dshow->getExposure(&b, &minB, &maxB, &stepB, &defB, &saB, &smB));
    EXPECT_EQ(a, b);
    EXPECT_EQ(minA, minB);
    EXPECT_EQ(defA, defB);
    EXPECT_TRUE(log.contains(QStringLiteral("[注意] getAutoExposurePriority: DirectShow无此标准属性，返回Exposure值作为占位")));
}

// ---- setters ---------------------------------------------------------------------------------

TEST_F(DShowFixture, WhiteBalanceInAutoSendsTheDefaultValue)
{
    ASSERT_TRUE(open());
    // In Auto the requested 3000 is ignored in favour of the default 4600; in Manual the 9999
    // below is clamped to the upper limit 6500.
    ASSERT_TRUE(dshow->setVideoProcAmpParam(VideoProcAmp_WhiteBalance, 3000, true));
    ASSERT_TRUE(dshow->setVideoProcAmpParam(VideoProcAmp_WhiteBalance, 9999, false));
    const auto sets = rig->setLog();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].value, 4600);
    EXPECT_EQ(sets[0].flags, VideoProcAmp_Flags_Auto);
    EXPECT_EQ(sets[1].value, 6500);
    EXPECT_EQ(sets[1].flags, VideoProcAmp_Flags_Manual);
}

struct ClampCase {
    const char *name;
    ControlInterface iface;
    LONG property;
    int requested;
    // The value the device should receive once the limits of the simulated control have been
    // applied.
    LONG sent;
};

class ClampTest : public DShowFixture, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(ClampTest, SendsTheValueClampedToTheRange)
{
    const ClampCase &c = GetParam();
    ASSERT_TRUE(open());
    const bool ok = c.iface == VPA ? dshow->setVideoProcAmpParam(c.property, c.requested, false)
                                   : dshow->setCameraControlParam(c.property, c.requested, false);
    ASSERT_TRUE(ok);
    const auto sets = rig->setLog();
    // A single write shows that clamping happens before anything is sent and not as a later
    // correction.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].property, c.property);
    EXPECT_EQ(sets[0].value, c.sent);
}

// The limits come from the fixture's simulated camera: -64 to 64 for brightness, at least 72 for
// gamma, 100 to 500 for zoom and at most 36000 for pan. A brightness of 500 is thus sent as 64,
// while 12 lies inside the range and goes out unchanged. Clamping still counts as success.
INSTANTIATE_TEST_SUITE_P(Values, ClampTest,
                         ::testing::Values(ClampCase{"BrightnessBelow", VPA, 0, -500, -64},
                                           ClampCase{"BrightnessAbove", VPA, 0, 500, 64},
                                           ClampCase{"BrightnessInside", VPA, 0, 12, 12},
                                           ClampCase{"GammaBelow", VPA, 5, 0, 72},
                                           ClampCase{"ZoomBelow", CC, 3, 0, 100},
                                           ClampCase{"ZoomAbove", CC, 3, 9000, 500},
                                           ClampCase{"PanAbove", CC, 0, 99999, 36000}),
                         [](const auto &info) { return std::string(info.param.name); });

struct FlagCase {
    const char *name;
    // A bit mask: 1 is Auto, 2 is Manual, 3 is both and 0 is neither.
    LONG caps;
    bool autoRequested;
    LONG flagSent;
};

class CameraControlModeTest : public DShowFixture, public ::testing::WithParamInterface<FlagCase> {};

// When the capabilities name a single mode, that mode is sent whatever was asked; with both or
// neither, the request stands.
TEST_P(CameraControlModeTest, FixesTheModeUpToWhatTheControlOffers)
{
    const FlagCase &c = GetParam();
    changeControl(CC, CameraControl_Zoom, [&](SimControl &z) { z.caps = c.caps; });
    ASSERT_TRUE(open());
    // A control that claims no mode at all refuses either; what matters is the flag it was sent.
    EXPECT_EQ(dshow->setCameraControlParam(CameraControl_Zoom, 200, c.autoRequested), c.caps != 0);
    const auto sets = rig->setLog();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].flags, c.flagSent);
}

// AutoOnlyAskedManual has mask 1 and asks for Manual, so flag 1 goes out; BothAskedManual has mask
// 3 and keeps its 2. With mask 0 the flag follows the request, and the device then refuses the
// write.
INSTANTIATE_TEST_SUITE_P(Modes, CameraControlModeTest,
                         ::testing::Values(FlagCase{"ManualOnlyAskedAuto", 2, true, 2},
                                           FlagCase{"ManualOnlyAskedManual", 2, false, 2},
                                           FlagCase{"AutoOnlyAskedManual", 1, false, 1},
                                           FlagCase{"AutoOnlyAskedAuto", 1, true, 1},
                                           FlagCase{"BothAskedAuto", 3, true, 1},
                                           FlagCase{"BothAskedManual", 3, false, 2},
                                           FlagCase{"NoneAskedAuto", 0, true, 1},
                                           FlagCase{"NoneAskedManual", 0, false, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// Unlike setCameraControlParam, this setter does not swap the requested mode for one the control
// offers.
TEST_F(DShowFixture, VideoProcAmpModeIgnoresCapabilities)
{
    ASSERT_TRUE(open());
    // Brightness offers Manual only; the Auto request goes out as asked and the device refuses.
    EXPECT_FALSE(dshow->setVideoProcAmpParam(VideoProcAmp_Brightness, 3, true));
    ASSERT_EQ(rig->setLog().size(), 1u);
    EXPECT_EQ(rig->setLog()[0].flags, VideoProcAmp_Flags_Auto);
    // -2147024846 is 0x80070032, the HRESULT form of the Windows error for an unsupported request.
    EXPECT_TRUE(log.contains(QStringLiteral("设置VideoProcAmp参数失败：prop= 0 , value= 3 , autoMode= true , hr= -2147024846")));
}

TEST_F(DShowFixture, SetterFailuresAreLoggedWithSignedResults)
{
    ASSERT_TRUE(open());
    // The count of 1 limits the fault to a single call, so later calls in this test get past that
    // step.
    rig->fail(Op::VpaGetRange, E_FAIL, 1);
    EXPECT_FALSE(dshow->setVideoProcAmpParam(VideoProcAmp_Gain, 3, false));
    EXPECT_TRUE(log.contains(QStringLiteral("获取VideoProcAmp参数范围失败（设置时）：prop= 9 , hr= -2147467259")));
    rig->fail(Op::CcGetRange, E_FAIL, 1);
    EXPECT_FALSE(dshow->setCameraControlParam(CameraControl_Focus, 3, false));
    EXPECT_TRUE(log.contains(QStringLiteral("获取CameraControl参数范围失败（设置时）：prop= 6 , hr= -2147467259")));
    rig->fail(Op::CcSet, E_FAIL, 1);
    // The range read works again, so this time the write itself fails; its message carries value
    // and mode, which the range messages lack.
    EXPECT_FALSE(dshow->setCameraControlParam(CameraControl_Focus, 3, false));
    EXPECT_TRUE(log.contains(QStringLiteral("设置CameraControl参数失败：prop= 6 , value= 3 , autoMode= false , hr= -2147467259")));
    // Pan and tilt writes produce this line in the tests below; a focus write produces none, even
    // when it fails.
    EXPECT_EQ(log.count(QStringLiteral("[PTZ-DIAG]")), 0);
}

struct PtzCase {
    const char *name;
    LONG property;
    // Empty when neither the write nor the read-back is made to fail.
    std::optional<Op> failing;
    // Only a failed write turns the line into a warning; a failed read-back stays at debug level.
    QtMsgType type;
    const char *pattern;
};

class PtzLineTest : public DShowFixture, public ::testing::WithParamInterface<PtzCase> {};

TEST_P(PtzLineTest, ReportsTheWriteInOneLine)
{
    const PtzCase &c = GetParam();
    // The device reports 100 less than it was given: 50000 is clamped to 36000, reads back as
    // 35900 and is logged as drift=-100.
    changeControl(CC, c.property, [](SimControl &p) { p.readBackDrift = -100; });
    ASSERT_TRUE(open());
    if (c.failing)
        rig->fail(*c.failing, E_FAIL);
    log.clear();
    // The result is ignored because the TiltFailure case makes the write fail; the logged line is
    // what counts here.
    dshow->setCameraControlParam(c.property, 50000, false);
    const auto lines = log.matching(QStringLiteral("[PTZ-DIAG]"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, c.type);
    // Anchored at both ends, so extra or missing text fails the match and not just a wrong number.
    const QRegularExpression re(QStringLiteral("^") + QString::fromUtf8(c.pattern) + QStringLiteral("$"));
    EXPECT_TRUE(re.match(lines[0].text).hasMatch()) << lines[0].text.toStdString();
}

// Error codes appear here in hexadecimal, 0x80004005, unlike the signed decimals in the other
// setter messages. A failed write has no actualGet or drift, and a failed read-back puts a note in
// parentheses in their place. Times are matched as any run of digits because they vary.
INSTANTIATE_TEST_SUITE_P(
    Lines, PtzLineTest,
    ::testing::Values(
        PtzCase{"PanSuccess", 0, std::nullopt, QtDebugMsg,
                R"(\[PTZ-DIAG\] DShow Set Pan requested=50000 clamped=36000 range=\[-36000,36000\] step=3600 setMs=\d+ actualGet=35900 drift=-100 getMs=\d+)"},
        PtzCase{"TiltFailure", 1, Op::CcSet, QtWarningMsg,
                R"(\[PTZ-DIAG\] DShow Set Tilt requested=50000 clamped=36000 range=\[-36000,36000\] step=3600 hr=0x80004005 setMs=\d+)"},
        PtzCase{"PanReadBackFails", 0, Op::CcGet, QtDebugMsg,
                R"(\[PTZ-DIAG\] DShow Set Pan ok requested=50000 clamped=36000 setMs=\d+ \(Get failed hr=0x80004005\))"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DShowFixture, SlowPanWriteIsTimed)
{
    // The simulated delay gives the measured time a known lower limit.
    changeControl(CC, CameraControl_Pan, [](SimControl &p) { p.setLatencyMs = 30; });
    ASSERT_TRUE(open());
    ASSERT_TRUE(dshow->setCameraControlParam(CameraControl_Pan, 3600, false));
    const auto lines = log.matching(QStringLiteral("[PTZ-DIAG]"));
    ASSERT_EQ(lines.size(), 1u);
    const QRegularExpression re(QStringLiteral("setMs=(\\d+)"));
    const auto m = re.match(lines[0].text);
    ASSERT_TRUE(m.hasMatch());
    // Only a lower bound can be checked, since the machine running the test may add time of its
    // own.
    EXPECT_GE(m.captured(1).toInt(), 30);
}
