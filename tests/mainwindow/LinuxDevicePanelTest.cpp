// The window's control path on the Linux device layer, against a fake kernel's camera shaped like
// the simulated Kestrova camera: the probe fills the same panel as on the simulated camera, and
// the panel's automatic modes, PTZ, extension-unit cards and reset reach the driver. The picture
// still comes from the rig; there is no V4L2 streaming in the fake.

#include "PanelFixture.h"
#include "PtzSceneFixture.h"

#include "mainwindow/CameraEffectId.h"
#include "platform/PlatformServices.h"
#include "support/FakeKernel.h"
#include "support/FakeWebcam.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomJoystick.h"
#include "widgets/CustomSlider.h"
#include "widgets/ToggleSwitch.h"

#include <QToolButton>

#include <gtest/gtest.h>

using namespace paneltest;
using test::FakeKernel;
using A = MainWindowTestAccess;

namespace {

class LinuxDevicePanel : public PanelFixture {
protected:
    void useFakeKernel()
    {
        m_kernel = std::make_shared<FakeKernel>();
        m_node = &test::addFakeWebcam(*m_kernel);
        m_rig->updateCamera(0, [](platform::sim::SimCamera &c) { c.qtId = QStringLiteral("/dev/video0"); });
        platform::Services services = platform::linuxDeviceServices(m_kernel);
        services.rig = m_rig;
        m_services.emplace(std::move(services));
    }

    std::int32_t value(std::uint32_t control) { return m_node->control(control)->value; }

    std::shared_ptr<FakeKernel> m_kernel;
    FakeKernel::VideoNode *m_node = nullptr;
};

const UvcXuParam *find(const SceneData &scene, const std::string &proc)
{
    for (const UvcXuParam &p : scene.uvcXuData) {
        if (p.proc == proc)
            return &p;
    }
    return nullptr;
}

TEST_F(LinuxDevicePanel, ProbeGivesTheSimulatedCamerasPanelAndThePanelReachesTheDriver)
{
    configureExtensionUnit();
    startWindow();
    const SceneData simulated = probe();
    m_window.reset();

    useFakeKernel();
    startWindow();
    const SceneData linux = probe();
    EXPECT_TRUE(linux.probeOk);
    EXPECT_EQ(linux.deviceVid, simulated.deviceVid);
    EXPECT_EQ(linux.devicePid, simulated.devicePid);
    ASSERT_FALSE(simulated.uvcXuData.isEmpty());
    for (const UvcXuParam &s : simulated.uvcXuData) {
        const UvcXuParam *l = find(linux, s.proc);
        ASSERT_NE(l, nullptr) << s.proc;
        // V4L2 has no colour-enable and no roll control: the probe reads them as absent.
        if (s.proc == "ColorEnable" || s.proc == "Roll") {
            EXPECT_FALSE(l->supportManual) << s.proc;
            continue;
        }
        // The fake camera turns further than the simulated one; its degrees are tested below.
        if (s.proc == "Pan" || s.proc == "Tilt")
            continue;
        EXPECT_EQ(l->type, s.type) << s.proc;
        EXPECT_EQ(l->value, s.value) << s.proc;
        EXPECT_EQ(l->min, s.min) << s.proc;
        EXPECT_EQ(l->max, s.max) << s.proc;
        EXPECT_EQ(l->step, s.step) << s.proc;
        EXPECT_EQ(l->defaultVal, s.defaultVal) << s.proc;
        EXPECT_EQ(l->autoMode, s.autoMode) << s.proc;
        EXPECT_EQ(l->supportAuto, s.supportAuto) << s.proc;
        EXPECT_EQ(l->supportManual, s.supportManual) << s.proc;
        EXPECT_EQ(l->present, s.present) << s.proc;
    }
    EXPECT_EQ(linux.uvcXuData.size(), simulated.uvcXuData.size());

    // The panel as on the simulated camera: 50 Hz, hue manual only, the other three automatic.
    EXPECT_TRUE(access().get(A::m_antiFlickerButtons)[1]->isChecked());
    EXPECT_FALSE(access().get(A::m_hueAutoSwitch)->isClickable());
    for (auto sw : {A::m_exposureAutoSwitch, A::m_whiteBalanceAutoSwitch, A::m_focusAutoSwitch}) {
        EXPECT_TRUE(access().get(sw)->isChecked());
        EXPECT_TRUE(access().get(sw)->isEnabled());
    }
    EXPECT_EQ(access().get(A::m_brightnessCard)->slider()->minimum(), -64);
    EXPECT_EQ(access().get(A::m_gainCard)->value(), 32);

    // Automatic mode off: the camera leaves aperture priority.
    access().get(A::m_exposureAutoSwitch)->setChecked(false);
    EXPECT_TRUE(waitUntil([&] { return value(V4L2_CID_EXPOSURE_AUTO) == V4L2_EXPOSURE_MANUAL; }, 10000));
    access().get(A::m_whiteBalanceAutoSwitch)->setChecked(false);
    EXPECT_TRUE(waitUntil([&] { return value(V4L2_CID_AUTO_WHITE_BALANCE) == 0; }, 10000));
    access().get(A::m_whiteBalanceAutoSwitch)->setChecked(true);
    EXPECT_TRUE(waitUntil([&] { return value(V4L2_CID_AUTO_WHITE_BALANCE) == 1; }, 10000));

    // PTZ: the zoom slider moves the lens.
    access().get(A::m_zoomSlider)->setValue(300);
    EXPECT_TRUE(waitUntil([&] { return value(V4L2_CID_ZOOM_ABSOLUTE) == 300; }, 10000));

    // An image card and an extension-unit card.
    emit access().get(A::m_gainCard)->valueChanged(100, false);
    EXPECT_TRUE(waitUntil([&] { return value(V4L2_CID_GAIN) == 100; }, 10000));
    const std::vector<std::uint8_t> redBefore = m_node->xuControl(test::kFakeWebcamXuUnit, 11)->current;
    emit access().get(A::m_redCard)->valueChanged(access().get(A::m_redCard)->value() + 10, false);
    EXPECT_TRUE(waitUntil([&] { return m_node->xuControl(test::kFakeWebcamXuUnit, 11)->current != redBefore; }, 10000));

    // Reset of one control puts the camera's default back.
    access().resetParamToDefault(CameraEffectId::Gain, false);
    EXPECT_TRUE(waitUntil([&] { return value(V4L2_CID_GAIN) == 32; }, 10000));
}

TEST_F(LinuxDevicePanel, PanAndTiltAreDegreesForThePanelTheJoystickAndTheStoredPositions)
{
    configureExtensionUnit();
    useFakeKernel();
    // The camera reports where it is on its way, so a write that resent a read axis would show.
    m_node->panTiltReportsWhileMoving = true;
    startWindow();
    const SceneData scene = probe();
    const UvcXuParam *pan = find(scene, "Pan");
    const UvcXuParam *tilt = find(scene, "Tilt");
    ASSERT_TRUE(pan && tilt);
    EXPECT_EQ(pan->min, -170);
    EXPECT_EQ(pan->max, 170);
    EXPECT_EQ(pan->step, 1);
    EXPECT_EQ(tilt->min, -90);
    EXPECT_EQ(tilt->max, 90);
    EXPECT_EQ(tilt->step, 1);

    CustomJoystick *joystick = access().get(A::m_joystick);
    EXPECT_EQ(joystick->panMinimum(), -170);
    EXPECT_EQ(joystick->panMaximum(), 170);
    EXPECT_EQ(joystick->tiltMinimum(), -90);
    EXPECT_EQ(joystick->tiltMaximum(), 90);

    // A joystick step right is a thirty-fifth of the pan range, 10°; one up, 5°.
    const auto sent = [&](std::int32_t panArcSeconds, std::int32_t tiltArcSeconds) {
        return waitUntil([&] {
            return !m_node->panTiltSetCur.empty()
                && m_node->panTiltSetCur.back() == FakeKernel::PanTilt{panArcSeconds, tiltArcSeconds};
        }, 10000);
    };
    joystick->sendDirCoord(CustomJoystick::Right);
    EXPECT_TRUE(sent(36000, 0));
    joystick->sendDirCoord(CustomJoystick::Up);
    EXPECT_TRUE(sent(36000, 18000)) << "the tilt step carried the pan the camera had reached";

    // A stored position is degrees: recalled, it reaches the driver in arc seconds, and the
    // joystick's next step is stored back in degrees.
    PtzSceneTestAccess ptz(m_window.get());
    ptz.live().ptzPositions[2] = {-40, 12};
    ptz.selectPtzPreset(2);
    EXPECT_TRUE(sent(-144000, 43200));
    m_node->panTiltArrive();
    joystick->sendDirCoord(CustomJoystick::Left);
    EXPECT_TRUE(sent(-180000, 43200));
    EXPECT_EQ(ptz.live().ptzPositions[2].pan, -50);
    EXPECT_EQ(ptz.live().ptzPositions[2].tilt, 12);
}

} // namespace
