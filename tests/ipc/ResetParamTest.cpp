#include "../mainwindow/RequestPathFixture.h"

#include "mainwindow/CameraEffectId.h"
#include "mainwindow/CameraEffectRequest.h"
#include "mainwindow/CameraEffectWorker.h"
#include "platform/ComInterfaces.h"
#include "widgets/CustomAdjustCameraCard.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace requesttest;
using A = MainWindowTestAccess;
using platform::sim::ControlInterface;
using platform::sim::Op;

namespace {

class ResetParamTest : public RequestPathFixture {
protected:
    void SetUp() override
    {
        RequestPathFixture::SetUp();
        startWindow();
        m_gui = std::this_thread::get_id();
    }
    // A live scene with one entry of this control, its value away from its default.
    UvcXuParam &sceneWith(const char *proc, int value, int defaultVal)
    {
        useScene({{proc, value}});
        UvcXuParam &entry = access().get(A::m_scenes)[0].uvcXuData[0];
        entry.defaultVal = defaultVal;
        entry.autoMode = true;
        return entry;
    }
    QByteArray payload(quint32 value) const
    {
        QByteArray bytes(60, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char((value >> (8 * i)) & 0xff);
        return bytes;
    }
    std::thread::id m_gui;
};

} // namespace

TEST_F(ResetParamTest, GainGoesToTheCameraOnTheGuiThreadAndTheCardShowsIt)
{
    UvcXuParam &entry = sceneWith("Gain", 7, 32);
    QSignalSpy changed(access().get(A::m_gainCard), &CustomAdjustCameraCard::valueChanged);
    access().resetParamToDefault(CameraEffectId::Gain, false);

    const auto sets = setsOf(ControlInterface::VideoProcAmp, platform::VideoProcAmp_Gain);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, 32);
    EXPECT_EQ(sets[0].flags, platform::VideoProcAmp_Flags_Manual);
    EXPECT_EQ(sets[0].thread, m_gui);
    EXPECT_EQ(access().get(A::m_gainCard)->value(), 32);
    EXPECT_EQ(changed.count(), 0) << "showing the default fed it back as a change";
    EXPECT_EQ(entry.value, 32);
    EXPECT_FALSE(entry.autoMode);
}

TEST_F(ResetParamTest, ExtensionUnitControlsWriteTheirPayload)
{
    // Red's panel value 0 is 50 at the camera.
    sceneWith("Red", -20, 0);
    access().resetParamToDefault(CameraEffectId::Red, false);
    auto writes = xuWrites(11);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data, payload(50));
    EXPECT_EQ(writes[0].thread, m_gui);
    EXPECT_EQ(access().get(A::m_redCard)->value(), 0);

    // Km's default is a shutter position; the camera takes the exposure time of it.
    UvcXuParam &km = sceneWith("Km", 199, 47);
    access().resetParamToDefault(CameraEffectId::Km, false);
    writes = xuWrites(12);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data, payload(10000));
    EXPECT_EQ(km.value, 10000);
    EXPECT_EQ(access().get(A::m_kmCard)->value(), 47);
}

TEST_F(ResetParamTest, AControlTheSceneLacksIsResetToZero)
{
    sceneWith("Gain", 7, 32);
    access().resetParamToDefault(CameraEffectId::Contrast, true);
    const auto sets = setsOf(ControlInterface::VideoProcAmp, platform::VideoProcAmp_Contrast);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, 0);
    EXPECT_EQ(access().get(A::m_scenes)[0].uvcXuData.size(), 1);
}

TEST_F(ResetParamTest, PanAlsoLandsInTheSelectedPosition)
{
    sceneWith("Pan", 3600, 7200);
    // Showing the scene selected its current position; "2号位" takes over from it.
    QPushButton *const *buttons = access().get(A::m_ptzPositionButtons);
    for (int i = 0; i < 4; ++i)
        buttons[i]->setObjectName(QStringLiteral("normal"));
    buttons[2]->setObjectName(QStringLiteral("select"));
    SceneData &scene = access().get(A::m_scenes)[0];
    scene.ptzPositions[0].pan = 5;
    access().resetParamToDefault(CameraEffectId::Pan, false);
    EXPECT_EQ(scene.ptzPositions[2].pan, 7200);
    EXPECT_EQ(scene.ptzPositions[1].pan, 0);
    EXPECT_EQ(scene.ptzPositions[0].pan, 5);
    const auto sets = setsOf(ControlInterface::CameraControl, platform::CameraControl_Pan);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, 7200);

    // With no position selected only the camera and the entry change.
    buttons[2]->setObjectName(QStringLiteral("normal"));
    scene.ptzPositions[2].pan = 11;
    access().resetParamToDefault(CameraEffectId::Pan, false);
    EXPECT_EQ(scene.ptzPositions[2].pan, 11);
    EXPECT_EQ(setsOf(ControlInterface::CameraControl, platform::CameraControl_Pan).size(), 2u);
}

TEST_F(ResetParamTest, NothingHappensWithoutACameraOrAScene)
{
    sceneWith("Gain", 7, 32);
    access().get(A::m_cameraReady) = false;
    access().resetParamToDefault(CameraEffectId::Gain, false);
    access().get(A::m_cameraReady) = true;
    access().get(A::m_currentSceneIndex) = 3;
    access().resetParamToDefault(CameraEffectId::Gain, false);
    access().get(A::m_currentSceneIndex) = 0;
    access().resetParamToDefault(20, false);
    access().resetParamToDefault(-1, false);
    EXPECT_TRUE(setsOf(ControlInterface::VideoProcAmp, platform::VideoProcAmp_Gain).empty());
    EXPECT_EQ(access().get(A::m_scenes)[0].uvcXuData[0].value, 7);
}

// A write of the control still on its way to the camera, and a newer one waiting behind it, must
// not land after the reset and undo it. The effect thread is kept busy so that the first write
// is in flight but not yet written when the reset comes. (Holding it at the camera instead would
// hold the camera's lock, which the reset's own write needs.)
TEST_F(ResetParamTest, WritesOnTheirWayDoNotOutliveTheReset)
{
    sceneWith("Brightness", 5, 10);
    CameraEffectWorker *worker = access().get(A::m_effectWorker);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    QMetaObject::invokeMethod(
        worker,
        [released, &busy] {
            busy = true;
            released.wait();
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return busy.load(); })) << "the effect thread never took the blocker";

    access().dispatchEffect({CameraEffectId::Brightness, 20, false});
    access().dispatchEffect({CameraEffectId::Brightness, 30, false});
    access().resetParamToDefault(CameraEffectId::Brightness, false);
    release.set_value();

    // The default follows the held write on the effect thread; nothing comes after it.
    ASSERT_TRUE(waitUntil([this] {
        return access().get(A::m_inFlightEffects).isEmpty() && access().get(A::m_deferredEffects).isEmpty()
            && setsOf(ControlInterface::VideoProcAmp, platform::VideoProcAmp_Brightness).size() >= 3;
    })) << "the writes never finished";
    // Anything that would still follow is queued on the effect thread by now; one round trip
    // through it lets it land.
    ASSERT_TRUE(QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection));
    QCoreApplication::processEvents();
    ASSERT_TRUE(QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection));
    std::vector<int> values;
    for (const auto &set : setsOf(ControlInterface::VideoProcAmp, platform::VideoProcAmp_Brightness))
        values.push_back(int(set.value));
    EXPECT_EQ(values, (std::vector<int>{10, 20, 10}));
    EXPECT_EQ(m_rig->camera(0).videoProcAmp.at(platform::VideoProcAmp_Brightness).value, 10);
    EXPECT_EQ(access().get(A::m_scenes)[0].uvcXuData[0].value, 10);
}

TEST(ResetAllParamsTest, EveryEntryTakesItsDefaultKmAsATime)
{
    QList<UvcXuParam> entries(3);
    entries[0].proc = "Brightness";
    entries[0].value = 9;
    entries[0].defaultVal = 128;
    entries[1].proc = "Km";
    entries[1].value = 199;
    entries[1].defaultVal = 47;
    entries[2].proc = "Zoom";
    entries[2].value = 300;
    entries[2].defaultVal = 100;
    entries[2].autoMode = true;
    MainWindow::resetAllParamsToDefault(entries);
    EXPECT_EQ(entries[0].value, 128);
    EXPECT_EQ(entries[1].value, 10000);
    EXPECT_EQ(entries[2].value, 100);
    EXPECT_TRUE(entries[2].autoMode) << "only values are reset";
}

namespace {

struct PtzResetCase {
    const char *name;
    const char *proc;
    int effectId;
    long property;
    int defaultVal;
    qint16 stored; // in the selected position
};

void PrintTo(const PtzResetCase &c, std::ostream *os)
{
    *os << c.name;
}

class PtzResetTest : public ResetParamTest, public ::testing::WithParamInterface<PtzResetCase> {};

qint16 storedFor(const SceneData &scene, int effectId, int position)
{
    if (effectId == CameraEffectId::Zoom)
        return scene.ptzZoom[position];
    if (effectId == CameraEffectId::Tilt)
        return scene.ptzPositions[position].tilt;
    return scene.ptzPositions[position].pan;
}

} // namespace

// The positions are kept as 16-bit numbers while a camera's range may be wider: a default beyond
// them is kept at the nearest end, never wrapped to the opposite side. The camera gets it whole.
TEST_P(PtzResetTest, DefaultGoesToTheCameraAndSaturatedIntoTheSelectedPosition)
{
    const PtzResetCase &c = GetParam();
    sceneWith(c.proc, 100, c.defaultVal);
    QPushButton *const *buttons = access().get(A::m_ptzPositionButtons);
    for (int i = 0; i < 4; ++i)
        buttons[i]->setObjectName(i == 1 ? QStringLiteral("select") : QStringLiteral("normal"));
    access().resetParamToDefault(c.effectId, false);

    const SceneData &scene = access().get(A::m_scenes)[0];
    EXPECT_EQ(storedFor(scene, c.effectId, 1), c.stored);
    EXPECT_EQ(scene.uvcXuData[0].value, c.defaultVal);
    const auto sets = setsOf(ControlInterface::CameraControl, c.property);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, c.defaultVal);
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, PtzResetTest,
    ::testing::Values(PtzResetCase{"panInside", "Pan", CameraEffectId::Pan, platform::CameraControl_Pan, 7200, 7200},
                      PtzResetCase{"panAbove", "Pan", CameraEffectId::Pan, platform::CameraControl_Pan, 36000, 32767},
                      PtzResetCase{"panBelow", "Pan", CameraEffectId::Pan, platform::CameraControl_Pan, -36000, -32768},
                      PtzResetCase{"tiltAbove", "Tilt", CameraEffectId::Tilt, platform::CameraControl_Tilt, 32768, 32767},
                      PtzResetCase{"tiltBelow", "Tilt", CameraEffectId::Tilt, platform::CameraControl_Tilt, -32769, -32768},
                      PtzResetCase{"zoomInside", "Zoom", CameraEffectId::Zoom, platform::CameraControl_Zoom, 400, 400}),
    [](const ::testing::TestParamInfo<PtzResetCase> &info) { return std::string(info.param.name); });
