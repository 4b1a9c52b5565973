/*
 * Gives the panel tests a simulated camera, a running main window and a readable account of what
 * reached the device. A test calls prepare() first, because the window opens whatever camera 0 is
 * at that moment, and then startWindow(), which clears the rig's logs once the opening has
 * settled. From then on writes() and xuRequests() rebuild their lists from those logs at each
 * call, so they keep no state of their own. The waiting helpers poll such conditions while the Qt
 * event loop runs.
 */
#include "PanelFixture.h"

#include "mainwindow/EffectThrottle.h"
#include "platform/KsRequests.h"
#include "support/MessageCapture.h"
#include "widgets/CustomAdjustCameraCard.h"

#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cstring>

using namespace platform;
using namespace platform::sim;

namespace paneltest {

namespace {

// The current value starts at the default, so the window finds the control at `def` when it first
// reads it.
SimControl manualControl(LONG min, LONG max, LONG def)
{
    SimControl control;
    control.min = min;
    control.max = max;
    control.step = 1;
    control.defaultValue = def;
    control.value = def;
    return control;
}

// Bytes beyond the fourth are ignored and absent ones count as zero. The cast to std::uint8_t
// stops a char of 0x80 or more from spreading its sign into the higher bytes. Example: 20 4E 00 00
// gives 0x20 + 0x4E00 = 20000.
int littleEndian(const QByteArray &bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4 && i < bytes.size(); ++i)
        value |= std::uint32_t(std::uint8_t(bytes[i])) << (8 * i);
    return int(value);
}

} // namespace

void PanelFixture::prepare(CameraSetup setup)
{
    configureExtensionUnit();
    // Full and Flaky both keep this profile; Flaky gets its faults further down.
    Profile profile = Profile::Full;
    if (setup == CameraSetup::Plain)
        profile = Profile::Plain;
    else if (setup == CameraSetup::ZoomOnly)
        profile = Profile::ZoomOnlyPtz;
    else if (setup == CameraSetup::NoChannel)
        profile = Profile::NoControlChannel;
    const SimCamera shaped = kestrovaCamera(profile);
    // This replaces the whole camera, so the control ranges and faults below have to come after it
    // or they would be lost.
    m_rig->updateCamera(0, [&shaped](SimCamera &camera) { camera = shaped; });
    if (setup == CameraSetup::Full || setup == CameraSetup::Flaky) {
        m_rig->setControl(0, ControlInterface::CameraControl, CameraControl_Pan, manualControl(-175, 175, 0));
        m_rig->setControl(0, ControlInterface::CameraControl, CameraControl_Tilt, manualControl(-30, 30, 0));
    }
    if (setup == CameraSetup::Flaky) {
        m_rig->fail(Op::VpaGetRange, E_FAIL, -1, 0, VideoProcAmp_Brightness);
        m_rig->updateCamera(0, [](SimCamera &camera) {
            for (SimXuControl &control : camera.xu) {
                if (control.selector == 13) // Aj
                    control.readLatencyMs = 350;
            }
            camera.cameraControl[CameraControl_Exposure].staysManual = true;
        });
    }
}

MainWindow *PanelFixture::startWindow()
{
    // The capture has to exist before the window does, or the rebinding message awaited below
    // could pass unseen.
    test::MessageCapture messages(true);
    MainWindow *window = makeQuickWindow();
    EXPECT_TRUE(waitUntil([this] { return access().get(MainWindowTestAccess::m_cameraReady); }))
        << "the camera never became ready";
    // The manager lets go of the control channel while the stream starts and binds it again
    // shortly after; a camera without a channel never had one to bind.
    if (access().cameraManager().dshowAvailable()) {
        EXPECT_TRUE(waitUntil([&] { return messages.contains(QStringLiteral("DShow 延迟重新打开")); }))
            << "the control channel was not bound again";
    }
    EXPECT_TRUE(settleAfterOpen()) << "the writes made at opening never finished";
    // Cleared only after the opening writes are through, so that what a test reads later comes
    // from its own actions.
    m_rig->clearLogs();
    return window;
}

bool PanelFixture::showCard(MainWindow *window, CustomAdjustCameraCard *card) const
{
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    QTabWidget *tabs = access().get(MainWindowTestAccess::m_tabWidget);
    tabs->setCurrentIndex(0);
    qobject_cast<QScrollArea *>(tabs->widget(0))->ensureWidgetVisible(card, 0, 0);
    // Lets the scrolling take effect before a test maps widget positions to window coordinates for
    // its clicks.
    QCoreApplication::processEvents();
    return true;
}

std::vector<XuRequest> PanelFixture::xuRequests() const
{
    std::vector<XuRequest> requests;
    for (const KsRecord &record : m_rig->ksLog()) {
        // A shorter property cannot hold a KSP_NODE, and copying one from it would read past its
        // end.
        if (record.property.size() < int(sizeof(KSP_NODE)))
            continue;
        KSP_NODE node;
        std::memcpy(&node, record.property.constData(), sizeof node);
        if (!(node.Property.Flags & KSPROPERTY_TYPE_TOPOLOGY))
            continue;
        // With the topology bit removed, callers can compare the flags directly with
        // KSPROPERTY_TYPE_SET.
        requests.push_back({node.Property.Id, node.Property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY, record.data,
                            record.sequence});
    }
    return requests;
}

std::vector<unsigned> PanelFixture::xuSelectorsRead() const
{
    std::vector<unsigned> selectors;
    for (const XuRequest &request : xuRequests()) {
        // Whatever is not a set counts as a read; repeated selectors stay in the list, in log
        // order.
        if (request.flags != KSPROPERTY_TYPE_SET)
            selectors.push_back(request.selector);
    }
    return selectors;
}

std::vector<DeviceWrite> PanelFixture::writes() const
{
    std::vector<DeviceWrite> all;
    for (const SetRecord &record : m_rig->setLog()) {
        if (FAILED(record.result)) // refused: nothing changed at the device
            continue;
        DeviceWrite write;
        write.kind = record.iface == ControlInterface::VideoProcAmp ? DeviceWrite::VideoProcAmp
                                                                     : DeviceWrite::CameraControl;
        write.property = int(record.property);
        write.value = int(record.value);
        // One mask serves both interfaces, since the automatic flag has the same value for
        // CameraControl as for VideoProcAmp.
        write.autoMode = (record.flags & VideoProcAmp_Flags_Auto) != 0;
        write.sequence = record.sequence;
        all.push_back(write);
    }
    for (const XuRequest &request : xuRequests()) {
        if (request.flags != KSPROPERTY_TYPE_SET)
            continue;
        DeviceWrite write;
        write.kind = DeviceWrite::Xu;
        write.property = int(request.selector);
        write.value = littleEndian(request.data);
        write.sequence = request.sequence;
        all.push_back(write);
    }
    // The two logs were appended one after the other; the sequence numbers restore the order in
    // which the rig received the writes.
    std::sort(all.begin(), all.end(), [](const DeviceWrite &a, const DeviceWrite &b) { return a.sequence < b.sequence; });
    return all;
}

bool PanelFixture::waitForWrites(std::size_t count, int ms) const
{
    // More than `count` writes also satisfy this, so tests compare the full list afterwards to
    // catch extra ones.
    return waitUntil([&] { return writes().size() >= count; }, ms);
}

bool PanelFixture::waitUntil(const std::function<bool()> &condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

} // namespace paneltest
