/*
 * Checks how V4l2Camera turns DirectShow-style property calls (getRange, get, and set with
 * automatic or manual flags) into V4L2 control requests, and errno failures into HRESULTs. The
 * camera tests give a FakeKernel a video node with controls, then construct the camera on
 * /dev/video0, call it, and look at the node's control values and request logs. Parameterized
 * cases cover plain mappings, automatic partner controls, exposure and angle units, and open
 * failures. The pan-tilt write tests also drive a clock of their own, since there the result
 * depends on how long ago a move was sent.
 */
#include "platform/ComPtr.h"
#include "platform/devices/V4l2Camera.h"
#include "support/FakeKernel.h"
#include "support/FakeWebcam.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

using namespace platform;
using test::FakeKernel;

namespace {

// The failures expected from the camera: kUnsupported for a missing or disabled control, kDenied
// for a read-only control or EACCES, kBusy for EBUSY, kGone for an unplugged or absent node.
constexpr HRESULT kUnsupported = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT kDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
constexpr HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_BUSY);
constexpr HRESULT kGone = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
using I = V4l2Camera::Interface;

struct Mapped {
    const char *name;
    I iface;
    LONG property;
    std::uint32_t control;
};

void PrintTo(const Mapped &m, std::ostream *os)
{
    *os << m.name;
}

// Every property with a V4L2 control of the same unit.
const Mapped kMapped[] = {
    {"Brightness", I::VideoProcAmp, VideoProcAmp_Brightness, V4L2_CID_BRIGHTNESS},
    {"Contrast", I::VideoProcAmp, VideoProcAmp_Contrast, V4L2_CID_CONTRAST},
    {"Hue", I::VideoProcAmp, VideoProcAmp_Hue, V4L2_CID_HUE},
    {"Saturation", I::VideoProcAmp, VideoProcAmp_Saturation, V4L2_CID_SATURATION},
    {"Sharpness", I::VideoProcAmp, VideoProcAmp_Sharpness, V4L2_CID_SHARPNESS},
    {"Gamma", I::VideoProcAmp, VideoProcAmp_Gamma, V4L2_CID_GAMMA},
    {"WhiteBalance", I::VideoProcAmp, VideoProcAmp_WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE},
    {"Backlight", I::VideoProcAmp, VideoProcAmp_BacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION},
    {"Gain", I::VideoProcAmp, VideoProcAmp_Gain, V4L2_CID_GAIN},
    {"PowerLine", I::VideoProcAmp, VideoProcAmp_PowerLineFrequency, V4L2_CID_POWER_LINE_FREQUENCY},
    {"Zoom", I::CameraControl, CameraControl_Zoom, V4L2_CID_ZOOM_ABSOLUTE},
    {"Iris", I::CameraControl, CameraControl_Iris, V4L2_CID_IRIS_ABSOLUTE},
    {"Focus", I::CameraControl, CameraControl_Focus, V4L2_CID_FOCUS_ABSOLUTE},
};

// One control alone on a node, with an odd range so that a swapped field shows.
class MappedPropertyTest : public ::testing::TestWithParam<Mapped> {
protected:
    // m_node and m_control keep pointing into the fake, so a test can change the driver's side
    // after the camera has opened the node.
    void SetUp() override
    {
        m_kernel = std::make_shared<FakeKernel>();
        m_node = &m_kernel->addVideoNode("/dev/video0", "Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
        // The power line frequency is a menu (entries 0 to 3, default 2), the others are integers.
        // The values used later, 3, 27 and 42, fit the integer's grid of -30 + 3k, with k = 11, 19
        // and 24.
        FakeKernel::Control c = GetParam().control == V4L2_CID_POWER_LINE_FREQUENCY
            ? FakeKernel::Control::menu(V4L2_CID_POWER_LINE_FREQUENCY, 0, 3, 2)
            : FakeKernel::Control::integer(GetParam().control, -30, 90, 3, 12);
        m_control = &m_node->addControl(c);
        m_camera = std::make_unique<V4l2Camera>(m_kernel, "/dev/video0");
        ASSERT_TRUE(m_camera->isOpen());
    }

    std::shared_ptr<FakeKernel> m_kernel;
    FakeKernel::VideoNode *m_node = nullptr;
    FakeKernel::Control *m_control = nullptr;
    std::unique_ptr<V4l2Camera> m_camera;
};

// The VideoProcAmp flags serve for both interfaces here, because the CameraControl flags have the
// same values.
TEST_P(MappedPropertyTest, RangeReadAndManualWriteReachTheControl)
{
    const Mapped &p = GetParam();
    const bool menu = p.control == V4L2_CID_POWER_LINE_FREQUENCY;
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
    ASSERT_EQ(m_camera->getRange(p.iface, p.property, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ(min, menu ? 0 : -30);
    EXPECT_EQ(max, menu ? 3 : 90);
    EXPECT_EQ(step, menu ? 1 : 3);
    EXPECT_EQ(def, menu ? 2 : 12);
    EXPECT_EQ(caps, LONG(VideoProcAmp_Flags_Manual)) << "no automatic partner on this node";

    // Changed straight in the driver, so get has to ask the driver and cannot answer from the
    // default.
    m_control->value = menu ? 1 : 27;
    LONG value = 0, flags = 0;
    ASSERT_EQ(m_camera->get(p.iface, p.property, &value, &flags), S_OK);
    EXPECT_EQ(value, menu ? 1 : 27);
    EXPECT_EQ(flags, LONG(VideoProcAmp_Flags_Manual));

    ASSERT_EQ(m_camera->set(p.iface, p.property, menu ? 3 : 42, VideoProcAmp_Flags_Manual), S_OK);
    EXPECT_EQ(m_control->value, menu ? 3 : 42);
    // Automatic has no partner control to switch on here, so it is not supported; asking for
    // automatic and manual at once is a contradiction in the arguments and gets a different error.
    EXPECT_EQ(m_camera->set(p.iface, p.property, 0, VideoProcAmp_Flags_Auto), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(m_camera->set(p.iface, p.property, 0, VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual),
              E_INVALIDARG);
}

// Runs from refusals that can be undone to those that cannot: a control that is disabled, removed
// or on an unplugged node can no longer show a busy or failed request.
TEST_P(MappedPropertyTest, DriverRefusalsBecomeTheFailuresTheCallersLog)
{
    const Mapped &p = GetParam();
    LONG value = 0, flags = 0, min, max, step, def, caps;

    m_control->flags |= V4L2_CTRL_FLAG_READ_ONLY;
    EXPECT_EQ(m_camera->set(p.iface, p.property, 3, VideoProcAmp_Flags_Manual), kDenied);
    m_control->flags &= ~V4L2_CTRL_FLAG_READ_ONLY;

    m_node->failNext(VIDIOC_S_CTRL, EBUSY);
    EXPECT_EQ(m_camera->set(p.iface, p.property, 3, VideoProcAmp_Flags_Manual), kBusy);
    m_node->failNext(VIDIOC_G_CTRL, EIO);
    EXPECT_EQ(m_camera->get(p.iface, p.property, &value, &flags), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));

    m_control->flags |= V4L2_CTRL_FLAG_DISABLED;
    EXPECT_EQ(m_camera->getRange(p.iface, p.property, &min, &max, &step, &def, &caps), kUnsupported);
    // This removes the control that m_control refers to, so the pointer must not be used from here
    // on.
    m_node->controls.clear();
    EXPECT_EQ(m_camera->getRange(p.iface, p.property, &min, &max, &step, &def, &caps), kUnsupported);
    EXPECT_EQ(m_camera->get(p.iface, p.property, &value, &flags), kUnsupported);
    EXPECT_EQ(m_camera->set(p.iface, p.property, 3, VideoProcAmp_Flags_Manual), kUnsupported);

    m_kernel->unplug("/dev/video0");
    // The controls are already gone, yet the answer changes from unsupported to not connected: a
    // lost device outranks a missing control.
    EXPECT_EQ(m_camera->getRange(p.iface, p.property, &min, &max, &step, &def, &caps), kGone);
    EXPECT_EQ(m_camera->get(p.iface, p.property, &value, &flags), kGone);
    EXPECT_EQ(m_camera->set(p.iface, p.property, 3, VideoProcAmp_Flags_Manual), kGone);
}

INSTANTIATE_TEST_SUITE_P(Properties, MappedPropertyTest, ::testing::ValuesIn(kMapped),
                         [](const auto &info) { return std::string(info.param.name); });

// A property whose control is held by a second control, the partner, unless that one stands at
// `manualValue`. The partner is a boolean switch or, for exposure, a menu of which a driver may
// offer only some entries.
struct Automatic {
    const char *name;
    I iface;
    LONG property;
    std::uint32_t control;
    std::uint32_t partner;
    std::vector<std::int32_t> partnerMenu; // empty: a boolean switch
    std::int32_t automaticValue;
    std::int32_t manualValue;
    // The partner's value before the test; -1: the automatic value.
    std::int32_t startValue = -1;
};

void PrintTo(const Automatic &a, std::ostream *os)
{
    *os << a.name;
}

class AutomaticPartnerTest : public ::testing::TestWithParam<Automatic> {};

// Takes one property through manual, manual again, automatic and a refused manual write, looking
// at the log of control writes on the way. The steps build on each other: the second write finds
// the partner already manual because the first put it there.
TEST_P(AutomaticPartnerTest, PartnerCarriesTheModeAndIsSetFirst)
{
    const Automatic &a = GetParam();
    auto kernel = std::make_shared<FakeKernel>();
    auto &node = kernel->addVideoNode("/dev/video0", "Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    // A negative number can mean "not given" because the menu values start at 0; 0 itself is
    // V4L2_EXPOSURE_AUTO, a real start value.
    const std::int32_t start = a.startValue < 0 ? a.automaticValue : a.startValue;
    node.addControl(a.partnerMenu.empty() ? FakeKernel::Control::boolean(a.partner, start)
                                          : FakeKernel::Control::menu(a.partner, 0, 3, start, a.partnerMenu));
    // The fake refuses writes to this control unless the partner stands at `manualValue`, so a
    // camera that wrote the value first would fail.
    node.addControl(FakeKernel::Control::integer(a.control, 10, 2000, 1, 100).heldBy(a.partner, a.manualValue));
    V4l2Camera camera(kernel, "/dev/video0");

    LONG min, max, step, def, caps = 0, value, flags = 0;
    ASSERT_EQ(camera.getRange(a.iface, a.property, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ(caps, LONG(VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual));
    ASSERT_EQ(camera.get(a.iface, a.property, &value, &flags), S_OK);
    EXPECT_EQ(flags, LONG(VideoProcAmp_Flags_Auto));

    // Manual: the partner is switched off before the value is written, or the driver refuses it.
    node.setLog.clear();
    ASSERT_EQ(camera.set(a.iface, a.property, 0, VideoProcAmp_Flags_Manual), S_OK);
    ASSERT_EQ(node.setLog.size(), 2u);
    EXPECT_EQ(node.setLog[0].id, a.partner);
    EXPECT_EQ(node.setLog[0].value, a.manualValue);
    // Only the id is checked for the second entry: 0 lies below the control's range of 10 to 2000,
    // and as an exposure it stands for 10000 units, above it.
    EXPECT_EQ(node.setLog[1].id, a.control);
    ASSERT_EQ(camera.get(a.iface, a.property, &value, &flags), S_OK);
    EXPECT_EQ(flags, LONG(VideoProcAmp_Flags_Manual));

    // A second manual write leaves the partner alone.
    node.setLog.clear();
    ASSERT_EQ(camera.set(a.iface, a.property, 0, VideoProcAmp_Flags_Manual), S_OK);
    ASSERT_EQ(node.setLog.size(), 1u);
    EXPECT_EQ(node.setLog[0].id, a.control);

    // Automatic: only the partner moves; the camera owns the value.
    node.setLog.clear();
    ASSERT_EQ(camera.set(a.iface, a.property, 0, VideoProcAmp_Flags_Auto), S_OK);
    ASSERT_EQ(node.setLog.size(), 1u);
    EXPECT_EQ(node.setLog[0].id, a.partner);
    EXPECT_EQ(node.setLog[0].value, a.automaticValue);
    EXPECT_EQ(node.control(a.partner)->value, a.automaticValue);
    ASSERT_EQ(camera.get(a.iface, a.property, &value, &flags), S_OK);
    EXPECT_EQ(flags, LONG(VideoProcAmp_Flags_Auto));

    // The partner refusing (held by another process, say) is the write's failure.
    node.failNext(VIDIOC_S_CTRL, EBUSY);
    // The partner is automatic again, so this write has to start with it, and the failure hits
    // that request rather than the one for the value.
    EXPECT_EQ(camera.set(a.iface, a.property, 0, VideoProcAmp_Flags_Manual), kBusy);
    EXPECT_EQ(node.control(a.partner)->value, a.automaticValue);
}

// The exposure menus differ in their automatic entry, so the camera has to choose from what the
// driver offers: aperture priority in one, full automatic in another. In the last case the partner
// starts at shutter priority, which must read as automatic, and an automatic write moves it to
// aperture priority.
INSTANTIATE_TEST_SUITE_P(
    Partners, AutomaticPartnerTest,
    ::testing::Values(
        Automatic{"WhiteBalance", I::VideoProcAmp, VideoProcAmp_WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE,
                  V4L2_CID_AUTO_WHITE_BALANCE, {}, 1, 0},
        Automatic{"Hue", I::VideoProcAmp, VideoProcAmp_Hue, V4L2_CID_HUE, V4L2_CID_HUE_AUTO, {}, 1, 0},
        Automatic{"Focus", I::CameraControl, CameraControl_Focus, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, {}, 1, 0},
        Automatic{"ExposureAperturePriority", I::CameraControl, CameraControl_Exposure, V4L2_CID_EXPOSURE_ABSOLUTE,
                  V4L2_CID_EXPOSURE_AUTO, {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY},
                  V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_MANUAL},
        Automatic{"ExposureFullAuto", I::CameraControl, CameraControl_Exposure, V4L2_CID_EXPOSURE_ABSOLUTE,
                  V4L2_CID_EXPOSURE_AUTO, {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL}, V4L2_EXPOSURE_AUTO,
                  V4L2_EXPOSURE_MANUAL},
        // Left in shutter priority (by another program, say): the exposure time is still held.
        Automatic{"ExposureFromShutterPriority", I::CameraControl, CameraControl_Exposure, V4L2_CID_EXPOSURE_ABSOLUTE,
                  V4L2_CID_EXPOSURE_AUTO,
                  {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_SHUTTER_PRIORITY, V4L2_EXPOSURE_APERTURE_PRIORITY},
                  V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_SHUTTER_PRIORITY}),
    [](const auto &info) { return std::string(info.param.name); });

// Shutter priority leaves the exposure time to the user, so a menu of only that and manual has no
// automatic mode for it. The range reports manual alone, and an automatic write is refused without
// moving the partner.
TEST(AutomaticPartnerTest, ExposureMenuWithoutAnAutomaticEntryOffersManualOnly)
{
    auto kernel = std::make_shared<FakeKernel>();
    auto &node = kernel->addVideoNode("/dev/video0", "Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    node.addControl(FakeKernel::Control::menu(V4L2_CID_EXPOSURE_AUTO, 0, 3, V4L2_EXPOSURE_MANUAL,
                                              {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_SHUTTER_PRIORITY}));
    node.addControl(FakeKernel::Control::integer(V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2500, 1, 156));
    V4l2Camera camera(kernel, "/dev/video0");
    LONG min, max, step, def, caps = 0;
    ASSERT_EQ(camera.getRange(I::CameraControl, CameraControl_Exposure, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ(caps, LONG(CameraControl_Flags_Manual));
    EXPECT_EQ(camera.set(I::CameraControl, CameraControl_Exposure, -6, CameraControl_Flags_Auto),
              HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(node.control(V4L2_CID_EXPOSURE_AUTO)->value, V4L2_EXPOSURE_MANUAL);
}

// Exposure crosses as log2 seconds; the driver speaks 100 µs units.
struct ExposureCase {
    std::int32_t driverMin, driverMax, driverDefault;
    // The same three as powers of two of a second: a default of 156 units is 0.0156 s, about 2^-6,
    // hence -6.
    LONG min, max, def;
};

class ExposureUnitTest : public ::testing::TestWithParam<ExposureCase> {};

TEST_P(ExposureUnitTest, RangeEndsAndValuesConvertBothWays)
{
    const ExposureCase &e = GetParam();
    auto kernel = std::make_shared<FakeKernel>();
    auto &node = kernel->addVideoNode("/dev/video0", "Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    auto &exposure = node.addControl(
        FakeKernel::Control::integer(V4L2_CID_EXPOSURE_ABSOLUTE, e.driverMin, e.driverMax, 1, e.driverDefault));
    V4l2Camera camera(kernel, "/dev/video0");

    LONG min, max, step, def, caps, value, flags;
    ASSERT_EQ(camera.getRange(I::CameraControl, CameraControl_Exposure, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ(min, e.min);
    EXPECT_EQ(max, e.max);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(def, e.def);

    // Every value offered lands inside the driver's range, and reads back as itself.
    for (LONG v : {e.min, e.max}) {
        ASSERT_EQ(camera.set(I::CameraControl, CameraControl_Exposure, v, CameraControl_Flags_Manual), S_OK);
        EXPECT_GE(exposure.value, e.driverMin);
        EXPECT_LE(exposure.value, e.driverMax);
        ASSERT_EQ(camera.get(I::CameraControl, CameraControl_Exposure, &value, &flags), S_OK);
        EXPECT_EQ(value, v);
    }
    // The driver's own extremes read inside the range offered.
    for (std::int32_t raw : {e.driverMin, e.driverMax}) {
        // In the first case a raw 3 is about 2^-11.7 s and would round to -12, below the -11
        // offered, so get has to keep its answer within the range.
        exposure.value = raw;
        ASSERT_EQ(camera.get(I::CameraControl, CameraControl_Exposure, &value, &flags), S_OK);
        EXPECT_GE(value, e.min);
        EXPECT_LE(value, e.max);
    }
}

// In the last case no power fits: 2^-12 s is 2.44 units and 2^-11 s is 4.88, on either side of 3
// to 4. The offer shrinks to the single value -12; writing it must still land on 3 or 4, and both
// must read as -12.
INSTANTIATE_TEST_SUITE_P(Ranges, ExposureUnitTest,
                         ::testing::Values(ExposureCase{3, 2500, 156, -11, -2, -6},   // 0.3 ms .. 250 ms
                                           ExposureCase{1, 5000, 78, -13, -1, -7},    // 0.1 ms .. 500 ms
                                           ExposureCase{50, 10000, 10000, -7, 0, 0},   // 5 ms .. 1 s
                                           ExposureCase{3, 4, 3, -12, -12, -12}));     // no whole power inside

// The bare conversions, with no camera and so no range to keep to. Both round to the nearest: 2^-6
// s is 156.25 units and gives 156, 2^-11 s is 4.88 and gives 5, and log2(5 / 10000) is -10.97 and
// gives -11.
TEST(ExposureUnitTest, PowersOfTwoOfASecondInHundredMicroseconds)
{
    EXPECT_EQ(V4l2Camera::exposureToV4l2(0), 10000);
    EXPECT_EQ(V4l2Camera::exposureToV4l2(-1), 5000);
    EXPECT_EQ(V4l2Camera::exposureToV4l2(-6), 156);
    EXPECT_EQ(V4l2Camera::exposureToV4l2(-11), 5);
    EXPECT_EQ(V4l2Camera::exposureFromV4l2(156), -6);
    EXPECT_EQ(V4l2Camera::exposureFromV4l2(10000), 0);
    EXPECT_EQ(V4l2Camera::exposureFromV4l2(5), -11);
}

// Pan and tilt cross in degrees; uvcvideo gives arc seconds.
struct PanTiltRange {
    const char *name;
    std::int32_t min, max, step, def; // arc seconds
    LONG degMin, degMax, degStep, degDef;
};

void PrintTo(const PanTiltRange &r, std::ostream *os)
{
    *os << r.name;
}

class PanTiltDegreesTest : public ::testing::TestWithParam<PanTiltRange> {};

TEST_P(PanTiltDegreesTest, RangeReadAndWriteAreInDegrees)
{
    const PanTiltRange &r = GetParam();
    auto kernel = std::make_shared<FakeKernel>();
    auto &node = kernel->addVideoNode("/dev/video0", "Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    node.addControl(FakeKernel::Control::integer(V4L2_CID_PAN_ABSOLUTE, r.min, r.max, r.step, r.def));
    node.addControl(FakeKernel::Control::integer(V4L2_CID_TILT_ABSOLUTE, r.min, r.max, r.step, r.def));
    V4l2Camera camera(kernel, "/dev/video0");

    for (LONG property : {LONG(CameraControl_Pan), LONG(CameraControl_Tilt)}) {
        const std::uint32_t id = property == CameraControl_Pan ? V4L2_CID_PAN_ABSOLUTE : V4L2_CID_TILT_ABSOLUTE;
        LONG min, max, step, def, caps, value, flags;
        ASSERT_EQ(camera.getRange(I::CameraControl, property, &min, &max, &step, &def, &caps), S_OK);
        EXPECT_EQ(min, r.degMin);
        EXPECT_EQ(max, r.degMax);
        EXPECT_EQ(step, r.degStep);
        EXPECT_EQ(def, r.degDef);

        // 10° reaches the driver as 36000 arc seconds and reads back as 10.
        ASSERT_EQ(camera.set(I::CameraControl, property, 10, CameraControl_Flags_Manual), S_OK);
        EXPECT_EQ(node.control(id)->value, 36000);
        ASSERT_EQ(camera.get(I::CameraControl, property, &value, &flags), S_OK);
        EXPECT_EQ(value, 10);
        // Both ends offered are written inside the driver's range and read back as offered.
        for (LONG end : {r.degMin, r.degMax}) {
            // With limits of ±611000 the end offered is 170°, or 612000 arc seconds, 1000 past the
            // driver's limit. The limit itself is 169.72° and rounds to 170, so the end can still
            // read back as offered.
            ASSERT_EQ(camera.set(I::CameraControl, property, end, CameraControl_Flags_Manual), S_OK);
            ASSERT_EQ(camera.get(I::CameraControl, property, &value, &flags), S_OK);
            EXPECT_EQ(value, end);
        }
        node.control(id)->value = -5400;
        ASSERT_EQ(camera.get(I::CameraControl, property, &value, &flags), S_OK);
        EXPECT_EQ(value, -2) << "-1.5° rounds away from zero";
    }
}

// A step of one arc second is offered as 1°, the smallest whole step, where plain rounding would
// give 0; 7200 becomes 2.
INSTANTIATE_TEST_SUITE_P(
    Ranges, PanTiltDegreesTest,
    ::testing::Values(PanTiltRange{"Wide", -612000, 612000, 3600, 0, -170, 170, 1, 0},
                      PanTiltRange{"FineSteps", -36000, 36000, 1, 3600, -10, 10, 1, 1},
                      PanTiltRange{"TwoDegreeSteps", -180000, 180000, 7200, 0, -50, 50, 2, 0},
                      PanTiltRange{"NotWholeDegrees", -611000, 611000, 1, 0, -170, 170, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// One pan-tilt UVC control behind both V4L2 controls, on a camera that reports its position while
// it moves: a write of one axis must not carry the other axis's half-finished position.
class PanTiltWriteTest : public ::testing::Test {
protected:
    // The last argument gives the camera m_nowUs as its clock, so time stands still until a test
    // calls wait. The lambda holds `this`; the camera is declared last and so is destroyed before
    // the members it uses.
    void SetUp() override
    {
        m_kernel = std::make_shared<FakeKernel>();
        m_node = &test::addFakeWebcam(*m_kernel);
        m_node->panTiltReportsWhileMoving = true;
        m_camera = std::make_unique<V4l2Camera>(m_kernel, "/dev/video0", "/sys", [this] { return m_nowUs; });
    }

    void wait(std::int64_t milliseconds) { m_nowUs += milliseconds * 1000; }

    HRESULT set(LONG property, LONG degrees)
    {
        return m_camera->set(I::CameraControl, property, degrees, CameraControl_Flags_Manual);
    }
    // The last pan and tilt pair sent to the device, in arc seconds. With nothing sent it gives
    // {-1, -1}, which no test expects, so a missing request fails the comparison.
    FakeKernel::PanTilt lastSent() const
    {
        return m_node->panTiltSetCur.empty() ? FakeKernel::PanTilt{-1, -1} : m_node->panTiltSetCur.back();
    }

    std::shared_ptr<FakeKernel> m_kernel;
    FakeKernel::VideoNode *m_node = nullptr;
    std::int64_t m_nowUs = 1'000'000;
    std::unique_ptr<V4l2Camera> m_camera;
};

// Pan and tilt travel in one request, so a write has to fill in the axis it is not about: with the
// last target sent, or with the reported position if that axis has not been set yet. The first
// write therefore carries the 7200 found in the driver.
TEST_F(PanTiltWriteTest, EveryWriteCarriesBothAxesTargets)
{
    // Left tilted by 2° before this program started.
    m_node->control(V4L2_CID_TILT_ABSOLUTE)->value = 7200;

    // A joystick tick: pan, then tilt, while the camera is still on its way.
    ASSERT_EQ(set(CameraControl_Pan, 10), S_OK);
    EXPECT_EQ(lastSent(), (FakeKernel::PanTilt{36000, 7200}));
    ASSERT_EQ(set(CameraControl_Tilt, 5), S_OK);
    EXPECT_EQ(lastSent(), (FakeKernel::PanTilt{36000, 18000})) << "the tilt write resent the pan position";
    EXPECT_EQ(m_node->panTiltSetCur.size(), 2u) << "one request per axis write";

    // The next tick, the camera still short of the first target.
    ASSERT_EQ(set(CameraControl_Pan, 11), S_OK);
    EXPECT_EQ(lastSent(), (FakeKernel::PanTilt{39600, 18000}));
    m_node->panTiltArrive();
    LONG value = 0, flags = 0;
    ASSERT_EQ(m_camera->get(I::CameraControl, CameraControl_Pan, &value, &flags), S_OK);
    EXPECT_EQ(value, 11);

    // A target the driver clamps is kept as the driver kept it.
    ASSERT_EQ(set(CameraControl_Tilt, 120), S_OK);
    // 120° is 432000 arc seconds; this pan write must carry the driver's limit rather than that
    // number.
    ASSERT_EQ(set(CameraControl_Pan, -3), S_OK);
    EXPECT_EQ(lastSent(), (FakeKernel::PanTilt{-10800, test::kFakeWebcamTiltLimit}));
}

TEST_F(PanTiltWriteTest, AfterARefusedWriteTheOtherAxisComesFromTheCamera)
{
    ASSERT_EQ(set(CameraControl_Pan, 10), S_OK);
    // The two axes go out together through VIDIOC_S_EXT_CTRLS, not through the VIDIOC_S_CTRL used
    // for single controls, so that is the request to fail.
    m_node->failNext(VIDIOC_S_EXT_CTRLS, EBUSY);
    EXPECT_EQ(set(CameraControl_Tilt, 5), kBusy);
    // Whether the refused write moved the camera is not known: its reported position counts.
    m_node->control(V4L2_CID_PAN_ABSOLUTE)->value = 21600;
    // The pan target was 36000, but after the failure the reported 21600 (6°) goes out with the
    // new tilt of 4 * 3600 = 14400.
    ASSERT_EQ(set(CameraControl_Tilt, 4), S_OK);
    EXPECT_EQ(lastSent(), (FakeKernel::PanTilt{21600, 14400}));
}

// The user sets tilt -15° some time after sending pan to 10°: the pan that goes with it is ours
// only while the camera can still be on its way there; after that, where the camera is.
struct OtherAxisCase {
    const char *name;
    bool arrives;                                 // the camera reached pan 10° before the wait
    std::int64_t waitMs;                          // between the pan write and the tilt write
    std::optional<FakeKernel::PanTilt> movesItself; // the camera turned by itself meanwhile
    std::int32_t expectedPan;                     // arc seconds sent with the tilt
};

void PrintTo(const OtherAxisCase &c, std::ostream *os)
{
    *os << c.name;
}

class PanTiltOtherAxisTest : public PanTiltWriteTest, public ::testing::WithParamInterface<OtherAxisCase> {};

// The order of the steps matters: arrival comes before the wait and the camera's own turn after
// it, so at the tilt write the reported pan may differ from the target in either way.
TEST_P(PanTiltOtherAxisTest, OtherAxisIsOursOnlyWhileOurMoveIsUnderWay)
{
    const OtherAxisCase &c = GetParam();
    ASSERT_EQ(set(CameraControl_Pan, 10), S_OK);
    if (c.arrives)
        m_node->panTiltArrive();
    wait(c.waitMs);
    if (c.movesItself)
        m_node->panTiltMovesItself(*c.movesItself);
    ASSERT_EQ(set(CameraControl_Tilt, -15), S_OK);
    EXPECT_EQ(lastSent(), (FakeKernel::PanTilt{c.expectedPan, -54000}));
}

// The waits bracket how long a move counts as under way: after 2 s the target 36000 is still sent,
// after 10 s the reported pan, 0, replaces it. Where the camera turned by itself, 40 * 3600 =
// 144000 goes out as pan, while its tilt of -72000 gives way to the -54000 asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanTiltOtherAxisTest,
    ::testing::Values(OtherAxisCase{"BackToBack", false, 0, std::nullopt, 36000},
                      OtherAxisCase{"StillOnItsWay", false, 2000, std::nullopt, 36000},
                      // Its remote, a preset or auto-framing took it to 40°, -20° and left it there.
                      OtherAxisCase{"TurnedItselfAfterArriving", true, 60000, FakeKernel::PanTilt{144000, -72000},
                                    144000},
                      OtherAxisCase{"TurnedItselfInsteadOfArriving", false, 4000,
                                    FakeKernel::PanTilt{144000, -72000}, 144000},
                      // A move that never reports its end is not ours for ever: the position the
                      // camera reports wins after a few seconds.
                      OtherAxisCase{"NeverArrived", false, 10000, std::nullopt, 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct OpenFailure {
    int error;
    HRESULT result;
};

class V4l2CameraOpenTest : public ::testing::TestWithParam<OpenFailure> {};

// A failed open does not prevent construction: the object keeps the reason, and openResult and a
// later get both give the same HRESULT.
TEST_P(V4l2CameraOpenTest, NodeThatCannotBeOpenedAnswersEveryCallWithWhy)
{
    auto kernel = std::make_shared<FakeKernel>();
    auto &node = test::addFakeWebcam(*kernel);
    // The camera opens the node in its constructor, so the failure has to be in place before that;
    // the fake takes it as a negative errno.
    node.openError = -GetParam().error;
    V4l2Camera camera(kernel, "/dev/video0");
    EXPECT_FALSE(camera.isOpen());
    EXPECT_EQ(camera.openResult(), GetParam().result);
    LONG value, flags;
    EXPECT_EQ(camera.get(I::VideoProcAmp, VideoProcAmp_Brightness, &value, &flags), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Errors, V4l2CameraOpenTest,
                         ::testing::Values(OpenFailure{EACCES, kDenied}, OpenFailure{EBUSY, kBusy},
                                           OpenFailure{ENODEV, kGone}, OpenFailure{ENOENT, kGone}));

} // namespace
