/*
 * Drives the simulated camera rig through the COM-style interfaces an application would use and
 * compares the answers with the rig's own records. RigFixture adds a camera, installs the rig's
 * services and binds a filter; the tests query that filter for control interfaces, then read
 * object counts, call counts, logs or control state back from the rig. Faults, held calls and
 * edited camera settings script what the device answers. The profile and path tests inspect a
 * camera description alone, with no rig involved.
 */
#include "platform/ComPtr.h"
#include "platform/KsRequests.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::sim;

namespace {

// Gives each test a fresh rig with one camera, installed as the current services. The camera and
// the guard are set up in SetUp rather than in a constructor, so a derived fixture can replace the
// rig in its own constructor first.
class RigFixture : public ::testing::Test {
protected:
    std::shared_ptr<SimRig> rig = SimRig::create();
    // Declared after rig, so it is destroyed first and the previous services are back before the
    // fixture lets go of its rig.
    std::unique_ptr<ScopedServices> guard;

    void SetUp() override
    {
        rig->addCamera(kestrovaCamera());
        guard = std::make_unique<ScopedServices>(rig->services());
    }

    // Walks the usual DirectShow path from device enumerator to category enumerator to moniker to
    // filter. The helper objects are released on return, so the caller's filter is the one object
    // left alive, which the live-object counts rely on. The checks are EXPECT, because ASSERT
    // cannot be used in a function that returns a value.
    ComPtr<IBaseFilter> bindFirst()
    {
        ComPtr<ICreateDevEnum> devEnum;
        EXPECT_EQ(com().CoCreateInstance(CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                         devEnum.putVoid()),
                  S_OK);
        ComPtr<IEnumMoniker> monikers;
        EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0), S_OK);
        ComPtr<IMoniker> moniker;
        EXPECT_EQ(monikers->Next(1, moniker.put(), nullptr), S_OK);
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(moniker->BindToObject(IID_IBaseFilter, filter.putVoid()), S_OK);
        return filter;
    }
};

} // namespace

TEST_F(RigFixture, CountsLiveObjectsAndCatchesUseAfterRelease)
{
    ComPtr<IBaseFilter> filter = bindFirst();
    EXPECT_EQ(rig->liveObjects(), 1);
    // A raw pointer on purpose: the test has to release by hand and then call through the same
    // pointer, which ComPtr would prevent.
    IAMVideoProcAmp *vpa = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void **>(&vpa)), S_OK);
    // The queried interface counts as an object of its own beside the filter, with its own
    // reference count.
    EXPECT_EQ(rig->liveObjects(), 2);
    vpa->AddRef();
    EXPECT_EQ(vpa->Release(), 1u);
    EXPECT_EQ(vpa->Release(), 0u);
    EXPECT_EQ(rig->liveObjects(), 1);
    EXPECT_EQ(rig->usesAfterRelease(), 0);

    LONG v = 0, f = 0;
    // The last reference is gone, yet the pointer can still be called: this rig keeps released
    // objects around so that a late call is answered with an error and counted. A late Release
    // counts as well, which makes two.
    EXPECT_EQ(vpa->Get(VideoProcAmp_Brightness, &v, &f), RPC_E_DISCONNECTED);
    EXPECT_EQ(rig->usesAfterRelease(), 1);
    vpa->Release();
    EXPECT_EQ(rig->usesAfterRelease(), 2);
    EXPECT_EQ(rig->callCount(Op::VpaGet), 0); // the late call never reached the device
    filter.reset();
    EXPECT_EQ(rig->liveObjects(), 0);
}

TEST_F(RigFixture, ReleaseDuringACallInFlightIsAUseAfterRelease)
{
    ComPtr<IBaseFilter> filter = bindFirst();
    IAMCameraControl *cc = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void **>(&cc)), S_OK);
    auto gate = rig->hold(Op::CcSet);
    auto write = std::async(std::launch::async, [cc] { return cc->Set(CameraControl_Zoom, 200, 2); });
    // Waits until Set has really entered the rig. Without this the Release could run first, and
    // the test would cover a call made after release instead of one in flight.
    gate->waitForCalls(1);
    cc->Release();
    gate->open();
    // The held write still completes with S_OK, so the return value does not reveal the problem;
    // the counter does.
    EXPECT_EQ(write.get(), S_OK);
    EXPECT_EQ(rig->usesAfterRelease(), 1);
}

TEST_F(RigFixture, ScriptedFaultsCountAndFilter)
{
    ComPtr<IBaseFilter> filter = bindFirst();
    ComPtr<IAMVideoProcAmp> vpa;
    ASSERT_EQ(filter->QueryInterface(IID_IAMVideoProcAmp, vpa.putVoid()), S_OK);
    LONG v = 0, f = 0;

    // The fault is limited to Gain and to two hits. Brightness passes without using one up, the
    // first two Gain reads fail and the third succeeds. Failed calls are counted too, hence 3
    // calls for Gain and 4 in all.
    rig->fail(Op::VpaGet, E_FAIL, 2, -1, VideoProcAmp_Gain);
    EXPECT_EQ(vpa->Get(VideoProcAmp_Brightness, &v, &f), S_OK); // other property
    EXPECT_EQ(vpa->Get(VideoProcAmp_Gain, &v, &f), E_FAIL);
    EXPECT_EQ(vpa->Get(VideoProcAmp_Gain, &v, &f), E_FAIL);
    EXPECT_EQ(vpa->Get(VideoProcAmp_Gain, &v, &f), S_OK);
    EXPECT_EQ(rig->callCount(Op::VpaGet, VideoProcAmp_Gain), 3);
    EXPECT_EQ(rig->callCount(Op::VpaGet), 4);

    rig->clearFaults();
    // Counting starts when the fault is set, not at the four reads already made: of the six reads
    // below, the third and the sixth fail.
    rig->failEvery(Op::VpaGet, 3, E_UNEXPECTED);
    std::vector<HRESULT> results;
    for (int i = 0; i < 6; ++i)
        results.push_back(vpa->Get(VideoProcAmp_Gain, &v, &f));
    EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK, E_UNEXPECTED, S_OK, S_OK, E_UNEXPECTED}));
}

TEST_F(RigFixture, SetLogRecordsWhatTheDeviceReceived)
{
    ComPtr<IBaseFilter> filter = bindFirst();
    ComPtr<IAMCameraControl> cc;
    ASSERT_EQ(filter->QueryInterface(IID_IAMCameraControl, cc.putVoid()), S_OK);
    EXPECT_EQ(cc->Set(CameraControl_Zoom, 250, CameraControl_Flags_Manual), S_OK);
    EXPECT_TRUE(FAILED(cc->Set(CameraControl_Zoom, 9999, CameraControl_Flags_Manual))); // out of range
    // Written from another thread so that the log entry can be told apart by its thread id. The
    // immediate join makes sure the entry exists before the log is read.
    std::thread([&] { cc->Set(CameraControl_Iris, 3, CameraControl_Flags_Auto); }).join(); // Manual only
    const auto log = rig->setLog();
    // Refused writes are logged along with their result, so the log shows what was attempted,
    // while the control state below keeps the last accepted value, 250.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].value, 250);
    EXPECT_EQ(log[0].result, S_OK);
    EXPECT_TRUE(FAILED(log[1].result));
    EXPECT_TRUE(FAILED(log[2].result));
    EXPECT_NE(log[2].thread, std::this_thread::get_id());
    EXPECT_EQ(rig->control(0, ControlInterface::CameraControl, CameraControl_Zoom).value, 250);
}

// The application's rig: writes reach the device, but no request log grows over a long session.
class ApplicationRigFixture : public RigFixture {
protected:
    // Runs after the base class has created its default rig and before SetUp, so the camera and
    // the services guard go to this replacement.
    ApplicationRigFixture() { rig = SimRig::create(SimRig::Tracking::FreeReleased); }
};

TEST_F(ApplicationRigFixture, WritesReachTheDeviceWithoutGrowingALog)
{
    ComPtr<IBaseFilter> filter = bindFirst();
    ComPtr<IAMCameraControl> cc;
    ASSERT_EQ(filter->QueryInterface(IID_IAMCameraControl, cc.putVoid()), S_OK);
    ComPtr<IKsControl> ks;
    ASSERT_EQ(filter->QueryInterface(IID_IKsControl, ks.putVoid()), S_OK);
    // Writes 200 up to 299, so the device must end at 299 even though no entry is logged.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(cc->Set(CameraControl_Zoom, 200 + i, CameraControl_Flags_Manual), S_OK);
    KSPROPERTY_VIDEOPROCAMP_S request;
    request.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
    request.Property.Id = KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY;
    request.Property.Flags = KSPROPERTY_TYPE_SET;
    request.Value = 2;
    request.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    ULONG returned = 0;
    // The same structure is passed as both the request and the data buffer, since the value to
    // write is one of its own fields.
    ASSERT_EQ(ks->KsProperty(&request, sizeof request, &request, sizeof request, &returned), S_OK);

    EXPECT_EQ(rig->control(0, ControlInterface::CameraControl, CameraControl_Zoom).value, 299);
    EXPECT_EQ(rig->control(0, ControlInterface::VideoProcAmp, VideoProcAmp_PowerLineFrequency).value, 2);
    EXPECT_TRUE(rig->setLog().empty());
    EXPECT_TRUE(rig->ksLog().empty());
    // Released by hand because the count is checked while these variables are still in scope. The
    // filter and both control interfaces must all be gone for it to reach zero.
    cc.reset();
    ks.reset();
    filter.reset();
    EXPECT_EQ(rig->liveObjects(), 0);
}

TEST_F(RigFixture, FlakyCameraFailsEveryFewDeviceCalls)
{
    rig->updateCamera(0, [](SimCamera &c) { c.flakyEvery = 3; });
    ComPtr<IBaseFilter> filter = bindFirst();
    ComPtr<IAMVideoProcAmp> vpa;
    ASSERT_EQ(filter->QueryInterface(IID_IAMVideoProcAmp, vpa.putVoid()), S_OK);
    LONG v, f;
    int failures = 0;
    for (int i = 0; i < 9; ++i)
        failures += FAILED(vpa->Get(VideoProcAmp_Gain, &v, &f));
    // Nine calls in a row hold exactly three multiples of three wherever the count starts, so the
    // total does not depend on whether binding the filter advanced it.
    EXPECT_EQ(failures, 3);
}

struct ProfileCase {
    const char *name;
    Profile profile;
    // Expected features. pan stands for Pan and Tilt together, and controls is true when all three
    // control interfaces are present, so a single missing one makes it false.
    bool pan, zoom, xu, controls;
};

class ProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileTest, OffersTheControlsOfItsProfile)
{
    const ProfileCase &c = GetParam();
    const SimCamera cam = kestrovaCamera(c.profile);
    EXPECT_EQ(cam.friendlyName, QStringLiteral("Kestrova Live Camera"));
    EXPECT_EQ(cam.cameraControl.count(CameraControl_Pan) == 1, c.pan);
    EXPECT_EQ(cam.cameraControl.count(CameraControl_Tilt) == 1, c.pan);
    EXPECT_EQ(cam.cameraControl.count(CameraControl_Zoom) == 1, c.zoom);
    EXPECT_EQ(!cam.xu.empty(), c.xu);
    EXPECT_EQ(cam.hasVideoProcAmp && cam.hasCameraControl && cam.hasKsControl, c.controls);
    // These properties are described in each profile, even in NoControlChannel, where the
    // interfaces are not all offered. A failure prints the property number.
    for (LONG p : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13})
        EXPECT_EQ(cam.videoProcAmp.count(p), 1u) << p;
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTest,
                         ::testing::Values(ProfileCase{"Full", Profile::Full, true, true, true, true},
                                           ProfileCase{"Plain", Profile::Plain, false, false, false, true},
                                           ProfileCase{"ZoomOnly", Profile::ZoomOnlyPtz, false, true, true, true},
                                           ProfileCase{"NoControlChannel", Profile::NoControlChannel, true, true, true,
                                                       false},
                                           ProfileCase{"Flaky", Profile::Flaky, true, true, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SimCameraIdentityTest, MediaIdAndDirectShowPathNameOneDevice)
{
    const SimCamera a = kestrovaCamera(Profile::Full, QStringLiteral("6&2b5c6c8&0&0000"));
    // Both paths share the vendor, product and instance part up to "#{" and differ after it, so
    // matching the two names of one device has to stop at that point.
    EXPECT_TRUE(a.qtId.startsWith(QStringLiteral("\\\\?\\usb#vid_1d6b&pid_0102&mi_00#6&2b5c6c8&0&0000#{")));
    EXPECT_TRUE(a.devicePath.startsWith(QStringLiteral("\\\\?\\usb#vid_1d6b&pid_0102&mi_00#6&2b5c6c8&0&0000#{")));
    EXPECT_NE(a.qtId, a.devicePath);
    EXPECT_EQ(a.displayName, QStringLiteral("@device:pnp:") + a.devicePath);
}

namespace {

// One extension unit request and its expected answer. The rows vary the unit, the node and the
// flags one at a time from a request that works.
struct XuAnswerCase {
    const char *name;
    GUID unit;
    ULONG node;
    ULONG flags;
    HRESULT expected;
};

// Uses WithParamInterface because RigFixture already derives from Test; TestWithParam would bring
// in a second Test base.
class XuAnswerTest : public RigFixture, public ::testing::WithParamInterface<XuAnswerCase> {};

} // namespace

TEST_P(XuAnswerTest, AnswersOnlyNodeRequestsOfItsUnit)
{
    const XuAnswerCase &c = GetParam();
    ComPtr<IBaseFilter> filter = bindFirst();
    ComPtr<IKsControl> ks;
    ASSERT_EQ(filter->QueryInterface(IID_IKsControl, ks.putVoid()), S_OK);
    KSP_NODE request;
    request.Property.Set = c.unit;
    request.Property.Id = 12;
    request.Property.Flags = c.flags;
    request.NodeId = c.node;
    std::uint8_t data[60] = {};
    ULONG returned = 99;
    EXPECT_EQ(ks->KsProperty(&request, sizeof request, data, sizeof data, &returned), c.expected);
    if (SUCCEEDED(c.expected)) {
        // Four bytes are reported although the buffer holds 60. The first two are 0x10 and 0x27,
        // and 16 + 39 * 256 = 10000.
        EXPECT_EQ(returned, 4u);
        // Km: 10000 µs, little-endian.
        EXPECT_EQ(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24, 10000);
    }
}

// NoTopologyBit is the Read row without 0x10000000 and is refused, so that bit is required on top
// of the request type. Wrong flags, unit and node all give the same error code.
INSTANTIATE_TEST_SUITE_P(
    Requests, XuAnswerTest,
    ::testing::Values(XuAnswerCase{"Read", kKestrovaXuGuid, kKestrovaXuNode, 0x10000001, S_OK},
                      XuAnswerCase{"Default", kKestrovaXuGuid, kKestrovaXuNode, 0x10010000, S_OK},
                      XuAnswerCase{"NoTopologyBit", kKestrovaXuGuid, kKestrovaXuNode, 0x00000001, hr(0x80070492u)},
                      XuAnswerCase{"NoFlags", kKestrovaXuGuid, kKestrovaXuNode, 0, hr(0x80070492u)},
                      XuAnswerCase{"UnknownUnit", makeGuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), kKestrovaXuNode,
                                   0x10000001, hr(0x80070492u)},
                      XuAnswerCase{"WrongNode", kKestrovaXuGuid, 9, 0x10000001, hr(0x80070492u)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RigFixture, XuControlsScriptTheirAnswers)
{
    rig->updateCamera(0, [](SimCamera &c) {
        for (SimXuControl &x : c.xu) {
            // The read then succeeds and fills the buffer but reports zero bytes, so a caller
            // cannot take the returned length as proof that no data arrived.
            if (x.selector == 10)
                x.bytesReturned = 0;
            if (x.selector == 11)
                x.setResult = E_FAIL;
        }
    });
    ComPtr<IBaseFilter> filter = bindFirst();
    ComPtr<IKsControl> ks;
    ASSERT_EQ(filter->QueryInterface(IID_IKsControl, ks.putVoid()), S_OK);
    KSP_NODE request;
    request.Property.Set = kKestrovaXuGuid;
    request.Property.Id = 10;
    request.Property.Flags = 0x10000001;
    request.NodeId = kKestrovaXuNode;
    std::uint8_t data[60] = {};
    ULONG returned = 99;
    EXPECT_EQ(ks->KsProperty(&request, sizeof request, data, sizeof data, &returned), S_OK);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(data[0], 50);
    request.Property.Id = 11;
    // A write request: setResult applies to it, while a read of another selector succeeded above.
    request.Property.Flags = 0x10000002;
    EXPECT_EQ(ks->KsProperty(&request, sizeof request, data, sizeof data, &returned), E_FAIL);
}

TEST_F(RigFixture, AutoModeFollowsTheDriversQuirks)
{
    ComPtr<IBaseFilter> filter = bindFirst();
    ComPtr<IAMVideoProcAmp> vpa;
    ASSERT_EQ(filter->QueryInterface(IID_IAMVideoProcAmp, vpa.putVoid()), S_OK);
    // White balance lists Auto; Hue does not.
    EXPECT_EQ(vpa->Set(VideoProcAmp_WhiteBalance, 4600, VideoProcAmp_Flags_Auto), S_OK);
    EXPECT_TRUE(FAILED(vpa->Set(VideoProcAmp_Hue, 0, VideoProcAmp_Flags_Auto)));

    // Edits the camera while vpa is already bound, and the next calls follow the new settings.
    // refusesAuto rejects Auto although the control lists it, and acceptsAutoBeyondCaps takes it
    // although the control does not, so listed capabilities alone do not predict the result.
    rig->updateCamera(0, [](SimCamera &c) {
        c.videoProcAmp[VideoProcAmp_WhiteBalance].refusesAuto = true;
        c.videoProcAmp[VideoProcAmp_Hue].acceptsAutoBeyondCaps = true;
    });
    EXPECT_TRUE(FAILED(vpa->Set(VideoProcAmp_WhiteBalance, 4600, VideoProcAmp_Flags_Auto)));
    EXPECT_EQ(vpa->Set(VideoProcAmp_WhiteBalance, 4600, VideoProcAmp_Flags_Manual), S_OK);
    EXPECT_EQ(vpa->Set(VideoProcAmp_Hue, 0, VideoProcAmp_Flags_Auto), S_OK);
    EXPECT_EQ(rig->control(0, ControlInterface::VideoProcAmp, VideoProcAmp_Hue).flags, VideoProcAmp_Flags_Auto);
}
