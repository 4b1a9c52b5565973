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
    EXPECT_TRUE(waitFor([this] { return access().get(MainWindowTestAccess::m_cameraReady); }))
        << "the camera never became ready";
    EXPECT_EQ(ptz().scenes().size(), 10);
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
