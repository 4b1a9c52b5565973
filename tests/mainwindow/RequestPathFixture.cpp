/*
 * Starts a window on a rig with an extension unit, gives it a small scene of the test's choosing,
 * and sorts the rig's logs into the requests a test asks about. startWindow comes first, since
 * useScene replaces the scenes the window then holds. After that a test can compare the scene's
 * value with what reached the device.
 */
#include "RequestPathFixture.h"

#include "platform/KsRequests.h"

#include <QTest>

#include <cstring>

namespace requesttest {

using platform::ULONG;

using A = MainWindowTestAccess;

MainWindow *RequestPathFixture::startWindow()
{
    // Done before the window is made, so that the unit is already there when the camera is opened.
    configureExtensionUnit();
    MainWindow *window = makeWindow();
    // The control channel is let go while the stream starts; a short delay brings it back soon.
    UvcCameraManager::Delays delays;
    delays.controlReopenDelayMs = 20;
    delays.streamCheckDelayMs = 20;
    access().cameraManager().setDelays(delays);
    EXPECT_TRUE(waitUntil([this] { return access().get(A::m_cameraReady); })) << "the camera never became ready";
    EXPECT_TRUE(waitUntil([this] { return controlsReachable(); })) << "the camera's controls never became reachable";
    EXPECT_TRUE(settleAfterOpen()) << "the writes made at opening never finished";
    // Cleared last, once the opening's writes have finished, so that a test's log begins with its
    // own requests.
    m_rig->clearLogs();
    return window;
}

void RequestPathFixture::useScene(std::initializer_list<std::pair<const char *, int>> controls)
{
    SceneData scene;
    scene.valid = true;
    for (const auto &[proc, value] : controls) {
        UvcXuParam entry;
        entry.proc = proc;
        entry.value = value;
        scene.uvcXuData.append(entry);
    }
    // Replaces the whole list with this one scene, so index 0 is the only one that fits it.
    access().get(A::m_scenes) = {scene};
    access().get(A::m_currentSceneIndex) = 0;
}

int RequestPathFixture::sceneValue(const char *proc) const
{
    const QList<SceneData> &scenes = access().get(A::m_scenes);
    const int index = access().get(A::m_currentSceneIndex);
    // An index outside the list yields an empty scene here, which ends in the failure below
    // instead of a bad access. With duplicate names the first entry counts.
    for (const UvcXuParam &entry : scenes.value(index).uvcXuData)
        if (entry.proc == proc)
            return entry.value;
    ADD_FAILURE() << "the live scene has no " << proc << " entry";
    return 0;
}

std::vector<platform::sim::SetRecord> RequestPathFixture::setsOf(platform::sim::ControlInterface iface,
                                                                 platform::LONG property) const
{
    std::vector<platform::sim::SetRecord> sets;
    for (const platform::sim::SetRecord &set : m_rig->setLog())
        if (set.iface == iface && set.property == property)
            sets.push_back(set);
    return sets;
}

std::vector<XuWrite> RequestPathFixture::xuWrites(quint16 selector) const
{
    std::vector<XuWrite> writes;
    for (const platform::sim::KsRecord &record : m_rig->ksLog()) {
        platform::KSP_NODE node;
        // A shorter request cannot hold a node, and copying one from it would read past its end.
        if (record.property.size() < int(sizeof node))
            continue;
        std::memcpy(&node, record.property.constData(), sizeof node);
        // The topology bit is masked off so that the rest can be compared exactly; a request that
        // reads the same selector is left out.
        const ULONG kind = node.Property.Flags & ~platform::KSPROPERTY_TYPE_TOPOLOGY;
        if (node.Property.Set == platform::sim::kKestrovaXuGuid && node.Property.Id == selector
            && kind == platform::KSPROPERTY_TYPE_SET)
            writes.push_back({selector, record.data, record.thread});
    }
    return writes;
}

bool RequestPathFixture::waitUntil(const std::function<bool()> &condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

} // namespace requesttest
