/*
 * Takes a window from creation to the point where a test can drive it, then lets the test wait for
 * and read the writes that reached the simulated camera. The stages of startWindow run in order,
 * and its waits keep the event loop running so that the window can make progress meanwhile.
 */
#include "PtzSceneFixture.h"

#include <QTest>

namespace ptztest {

UvcXuParam entry(const char *type, const char *proc, int value, int min, int max, int step, int defaultVal,
                 bool autoMode, bool supportAuto, bool supportManual)
{
    UvcXuParam e;
    e.type = type;
    e.proc = proc;
    e.value = value;
    e.min = min;
    e.max = max;
    e.step = step;
    e.defaultVal = defaultVal;
    e.autoMode = autoMode;
    e.supportAuto = supportAuto;
    e.supportManual = supportManual;
    return e;
}

MainWindow *PtzSceneWindow::startWindow()
{
    MainWindow *window = makeWindow();
    // The control channel is let go while the stream starts; a short delay brings it back soon.
    UvcCameraManager::Delays delays;
    delays.controlReopenDelayMs = 20;
    delays.streamCheckDelayMs = 20;
    access().cameraManager().setDelays(delays);
    // A wait that times out is recorded as a failure but does not return, so the caller still gets
    // its window and later checks may fail in its wake.
    EXPECT_TRUE(waitFor([this] { return access().get(MainWindowTestAccess::m_cameraReady); }))
        << "the camera never became ready";
    EXPECT_TRUE(waitFor([this] { return controlsReachable(); })) << "the camera's controls never became reachable";
    EXPECT_EQ(ptz().scenes().size(), 10);
    EXPECT_TRUE(settleAfterOpen()) << "the writes made at opening never finished";
    return window;
}

void PtzSceneWindow::settle(int ms)
{
    QTest::qWait(ms);
}

std::vector<long> PtzSceneWindow::cameraControlWrites(long property) const
{
    std::vector<long> values;
    for (const platform::sim::SetRecord &record : m_rig->setLog()) {
        // Property numbers are counted per interface, so the number alone could also match a write
        // to another control.
        if (record.iface == platform::sim::ControlInterface::CameraControl && record.property == property)
            values.push_back(record.value);
    }
    return values;
}

bool PtzSceneWindow::waitFor(const std::function<bool()> &condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

} // namespace ptztest
