// The camera manager on the Linux device layer, against a fake kernel's camera shaped like the
// simulated Kestrova camera. The picture still comes from the rig (there is no V4L2 streaming in
// the fake); every control, extension-unit, USB and microphone call goes through the layer.

#include "ManagerFixture.h"

#include "camera/CameraTypes.h"
#include "camera/MicrophoneVolume.h"
#include "camera/UvcCameraManager.h"
#include "platform/PlatformServices.h"
#include "support/FakeKernel.h"
#include "support/FakeWebcam.h"
#include "support/MessageCapture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <map>

using test::FakeKernel;

namespace {

// One getter's complete reply. The -999 defaults make an output that was never written stand out
// from a real value.
struct Answer {
    bool ok = false;
    int value = -999, min = -999, max = -999, step = -999, def = -999;
    bool autoMode = false, supportAuto = false, supportManual = false;

    // Outputs are compared even when both calls failed, so two failures are equal only if they
    // left the same values behind.
    bool operator==(const Answer &o) const
    {
        return ok == o.ok && value == o.value && min == o.min && max == o.max && step == o.step && def == o.def
            && autoMode == o.autoMode && supportAuto == o.supportAuto && supportManual == o.supportManual;
    }
};

// Used by GoogleTest in failure messages. The two capability flags print as adjacent digits,
// automatic first: "caps=01" means manual only.
std::ostream &operator<<(std::ostream &os, const Answer &a)
{
    return os << (a.ok ? "ok" : "failed") << " value=" << a.value << " range=" << a.min << ".." << a.max << "/"
              << a.step << " def=" << a.def << " auto=" << a.autoMode << " caps=" << a.supportAuto << a.supportManual;
}

using M = UvcCameraManager;
using Plain = bool (M::*)(int *, int *, int *, int *, int *, bool *, bool *);
using WithAuto = bool (M::*)(int *, bool *, int *, int *, int *, int *, bool *, bool *);

// Every getter the panel and the scenes read.
std::map<std::string, Answer> readEverything(UvcCameraManager &m)
{
    std::map<std::string, Answer> answers;
    // These getters share one signature, so a table of member pointers can call them in a loop.
    // They do not report the current mode, and autoMode keeps its false.
    const std::pair<const char *, Plain> plain[] = {
        {"Brightness", &M::getBrightness}, {"Contrast", &M::getContrast},   {"Hue", &M::getHue},
        {"Saturation", &M::getSaturation}, {"Sharpness", &M::getSharpness}, {"Gamma", &M::getGamma},
        {"ColorEnable", &M::getColorEnable}, {"WhiteBalance", &M::getWhiteBalance},
        {"Backlight", &M::getBacklightCompensation}, {"Gain", &M::getGain}, {"Pan", &M::getPan},
        {"Tilt", &M::getTilt}, {"Roll", &M::getRoll}, {"Zoom", &M::getZoom}, {"Exposure", &M::getExposure},
        {"Iris", &M::getIris}, {"Focus", &M::getFocus}, {"PowerLine", &M::getPowerLineFrequency}};
    for (const auto &[name, getter] : plain) {
        Answer a;
        a.ok = (m.*getter)(&a.value, &a.min, &a.max, &a.step, &a.def, &a.supportAuto, &a.supportManual);
        answers[name] = a;
    }
    // These take one more output, the current mode, directly after the value. Their names end in
    // "Auto" to keep them apart from the plain getters in the same map.
    const std::pair<const char *, WithAuto> automatic[] = {{"HueAuto", &M::getHueWithAuto},
                                                           {"WhiteBalanceAuto", &M::getWhiteBalanceWithAuto},
                                                           {"ExposureAuto", &M::getExposureWithAuto},
                                                           {"FocusAuto", &M::getFocusWithAuto}};
    for (const auto &[name, getter] : automatic) {
        Answer a;
        a.ok = (m.*getter)(&a.value, &a.autoMode, &a.min, &a.max, &a.step, &a.def, &a.supportAuto, &a.supportManual);
        answers[name] = a;
    }
    return answers;
}

// Each test starts with one simulated camera and a fake kernel that is not yet in use.
// useFakeKernel() switches the services over and must run before openManager(), so that the
// manager is built on the Linux layer.
class LinuxDeviceManagerTest : public cameratest::ManagerFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the calls after it work on the rig it prepares.
        ManagerFixture::SetUp();
        configureExtensionUnit();
        m_camera = addCamera();
        m_kernel = std::make_shared<FakeKernel>();
        m_node = &test::addFakeWebcam(*m_kernel);
    }

    // The same camera, now known to the media side by its node and to the controls through the
    // Linux layer.
    void useFakeKernel()
    {
        // The node path becomes the camera's id, so opening the camera by that id leads the
        // control side to the same device in the fake kernel.
        m_rig->updateCamera(m_camera, [](platform::sim::SimCamera &c) { c.qtId = QStringLiteral("/dev/video0"); });
        platform::Services services = platform::linuxDeviceServices(m_kernel);
        services.rig = m_rig;
        // Replaces the services of the base fixture. A manager made from the earlier ones should
        // be gone by now, which is why the comparison test keeps its first manager in an inner
        // block.
        m_services.emplace(std::move(services));
    }

    // Returns a manager whose control channel is ready. Opening the camera is not enough, since
    // the channel is reopened with a delay, so this waits up to three seconds for the message that
    // reports it. Tests that read or write controls rely on that wait.
    std::unique_ptr<UvcCameraManager> openManager()
    {
        auto manager = makeManager(10, 10);
        test::MessageCapture capture;
        // The checks here are EXPECT because ASSERT returns without a value and does not compile
        // in a function that returns one.
        EXPECT_TRUE(manager->openCamera());
        // qWaitFor keeps the event loop running, which a plain sleep would not do, so the delayed
        // reopening can take place.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return capture.contains(QStringLiteral("[CAM-DIAG] DShow 延迟重新打开完成 (MF 未在流媒体)")); }, 3000));
        EXPECT_TRUE(manager->dshowAvailable());
        return manager;
    }

    int m_camera = -1;
    std::shared_ptr<FakeKernel> m_kernel;
    // Points into m_kernel, which owns the node, and is valid only as long as that is.
    FakeKernel::VideoNode *m_node = nullptr;
};

TEST_F(LinuxDeviceManagerTest, AnswersAsTheSimulatedCameraDoes)
{
    std::map<std::string, Answer> simulated;
    std::uint16_t simVid = 0, simPid = 0;
    std::uint8_t simXu[4] = {};
    {
        // Lives only in this block, so the simulated camera is closed before the services are
        // exchanged below.
        auto manager = openManager();
        simulated = readEverything(*manager);
        ASSERT_TRUE(manager->getCurrentVidPid(simVid, simPid));
        unsigned returned = 0;
        ASSERT_TRUE(manager->xuGet(XuGetCur, 14, 4, simXu, &returned));
    }

    useFakeKernel();
    auto manager = openManager();
    const std::map<std::string, Answer> linux = readEverything(*manager);
    // Both maps come from readEverything() and have the same keys, so at() cannot throw here.
    for (const auto &[name, answer] : simulated) {
        // V4L2 has no colour-enable and no roll control.
        if (name == "ColorEnable" || name == "Roll") {
            EXPECT_FALSE(linux.at(name).ok) << name;
            continue;
        }
        // The fake camera turns further than the simulated one, in degrees.
        if (name == "Pan" || name == "Tilt")
            continue;
        // Compares value, range, step, default and flags together, so the Linux layer has to
        // convert the driver's units into those the simulated camera reports.
        EXPECT_EQ(linux.at(name), answer) << name;
    }
    Answer pan = linux.at("Pan");
    EXPECT_TRUE(pan.ok);
    EXPECT_EQ(pan.min, -170);
    EXPECT_EQ(pan.max, 170);
    EXPECT_EQ(pan.step, 1);
    EXPECT_EQ(linux.at("Tilt").max, 90);
    std::uint16_t vid = 0, pid = 0;
    ASSERT_TRUE(manager->getCurrentVidPid(vid, pid));
    EXPECT_EQ(vid, simVid);
    EXPECT_EQ(pid, simPid);
    std::uint8_t xu[4] = {};
    unsigned returned = 0;
    ASSERT_TRUE(manager->xuGet(XuGetCur, 14, 4, xu, &returned));
    // Vectors compare the four bytes themselves; the bare arrays would be compared by address.
    EXPECT_EQ(std::vector<std::uint8_t>(xu, xu + 4), std::vector<std::uint8_t>(simXu, simXu + 4));
}

TEST_F(LinuxDeviceManagerTest, WritesReachTheDriverInItsOwnTerms)
{
    useFakeKernel();
    auto manager = openManager();
    m_node->setLog.clear();

    ASSERT_TRUE(manager->setBrightness(12, false));
    EXPECT_EQ(m_node->control(V4L2_CID_BRIGHTNESS)->value, 12);
    // Pan and tilt in degrees, the driver's in arc seconds.
    ASSERT_TRUE(manager->setPan(10, false));
    ASSERT_TRUE(manager->setTilt(-1, false));
    ASSERT_TRUE(manager->setZoom(250, false));
    // One degree is 3600 arc seconds, so 10 becomes 36000 and -1 becomes -3600. Zoom below is
    // passed on without scaling.
    EXPECT_EQ(m_node->control(V4L2_CID_PAN_ABSOLUTE)->value, 36000);
    EXPECT_EQ(m_node->control(V4L2_CID_TILT_ABSOLUTE)->value, -3600);
    EXPECT_EQ(m_node->control(V4L2_CID_ZOOM_ABSOLUTE)->value, 250);

    // Manual exposure of 1/32 s: the camera leaves aperture priority first.
    m_node->setLog.clear();
    // The second argument selects automatic mode; false asks for manual.
    ASSERT_TRUE(manager->setExposure(-5, false));
    // At least the mode and the time must have been written. front() below also needs a log that
    // is not empty.
    ASSERT_GE(m_node->setLog.size(), 2u);
    EXPECT_EQ(m_node->setLog.front().id, std::uint32_t(V4L2_CID_EXPOSURE_AUTO));
    EXPECT_EQ(m_node->control(V4L2_CID_EXPOSURE_AUTO)->value, V4L2_EXPOSURE_MANUAL);
    // The manager's exposure is a power of two in seconds and the driver counts in units of 100
    // µs: 2^-5 s = 0.03125 s = 312.5 units, rounded up to 313.
    EXPECT_EQ(m_node->control(V4L2_CID_EXPOSURE_ABSOLUTE)->value, 313);
    ASSERT_TRUE(manager->setExposure(-5, true));
    EXPECT_EQ(m_node->control(V4L2_CID_EXPOSURE_AUTO)->value, V4L2_EXPOSURE_APERTURE_PRIORITY);

    ASSERT_TRUE(manager->setWhiteBalance(5000, false));
    // As with exposure, a manual value also turns the automatic off. Focus below follows the same
    // rule.
    EXPECT_EQ(m_node->control(V4L2_CID_AUTO_WHITE_BALANCE)->value, 0);
    EXPECT_EQ(m_node->control(V4L2_CID_WHITE_BALANCE_TEMPERATURE)->value, 5000);
    ASSERT_TRUE(manager->setFocus(300, false));
    EXPECT_EQ(m_node->control(V4L2_CID_FOCUS_AUTO)->value, 0);
    EXPECT_EQ(m_node->control(V4L2_CID_FOCUS_ABSOLUTE)->value, 300);

    ASSERT_TRUE(manager->setPowerLineFrequency(2));
    EXPECT_EQ(m_node->control(V4L2_CID_POWER_LINE_FREQUENCY)->value, 2);

    std::uint8_t km[4] = {20, 0, 0, 0};
    unsigned returned = 0;
    ASSERT_TRUE(manager->xuSet(12, 4, km, &returned));
    // The four bytes reach the unit's control unchanged, 20 in the lowest byte first.
    EXPECT_EQ(m_node->xuControl(test::kFakeWebcamXuUnit, 12)->current, (std::vector<std::uint8_t>{20, 0, 0, 0}));
}

TEST_F(LinuxDeviceManagerTest, CameraUnpluggedUnderAnOpenChannelFailsItsCalls)
{
    useFakeKernel();
    auto manager = openManager();
    Answer a;
    // A successful read first, so the failures after it can only come from the unplugging.
    ASSERT_TRUE(manager->getBrightness(&a.value, &a.min, &a.max, &a.step, &a.def, &a.supportAuto, &a.supportManual));
    m_kernel->unplug("/dev/video0");
    EXPECT_FALSE(manager->getBrightness(&a.value, &a.min, &a.max, &a.step, &a.def, &a.supportAuto, &a.supportManual));
    // Writes and extension-unit requests must report failure too, not only the standard reads.
    EXPECT_FALSE(manager->setZoom(300, false));
    std::uint8_t xu[4] = {};
    unsigned returned = 0;
    EXPECT_FALSE(manager->xuGet(XuGetCur, 14, 4, xu, &returned));
}

// No manager is opened here: the volume functions are called directly and work through the
// services that useFakeKernel() installed.
TEST_F(LinuxDeviceManagerTest, CameraMicrophoneVolumeThroughItsSoundCard)
{
    useFakeKernel();
    // As the sound server names the camera's microphone.
    const QString serverId = QStringLiteral("alsa_input.usb-Kestrova_Kestrova_Live_Camera_0001-02.mono-fallback");
    EXPECT_FLOAT_EQ(getCaptureEndpointVolume(serverId, QStringLiteral("Kestrova Live Camera Mono")), 0.6f);
    // With an empty endpoint name the id alone has to lead to the sound card. A volume of 0.25
    // becomes 25 on the mixer.
    EXPECT_TRUE(setCaptureEndpointVolume(serverId, QString(), 0.25f));
    EXPECT_EQ(m_kernel->mixerElement(1, "Mic")->value, 25);
    // Found by its endpoint name when the id is not one of this machine's.
    EXPECT_TRUE(setCaptureEndpointVolume(QStringLiteral("other"), QStringLiteral("microphone (kestrova live camera)"), 1.5f));
    // The 1.5 asked for is limited to full volume, so the mixer ends at 100 and not at 150.
    EXPECT_EQ(m_kernel->mixerElement(1, "Mic")->value, 100);
    m_kernel->removeSoundCard(1);
    // Failure is reported as -1, which lies outside the 0 to 1 range of real volumes.
    EXPECT_FLOAT_EQ(getCaptureEndpointVolume(serverId, QString()), -1.0f);
}

} // namespace
