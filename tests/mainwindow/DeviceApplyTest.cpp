/*
 * Checks how the window brings a scene to the camera, using a simulated device that logs writes
 * together with their thread. applyAll hands a batch to the effect thread, while the power-line
 * write happens during the call; reprobe asks the camera for its ranges again and merges them into
 * the live record, and wake nudges an axis. Tests that count writes start the window and clear the
 * logs before they act, since opening may itself write. Because batch writes arrive later from
 * another thread, results are awaited with waitFor, and settle gives unwanted writes time to
 * appear.
 */
#include "PtzSceneFixture.h"

#include "mainwindow/CameraEffectId.h"
#include "support/MessageCapture.h"
#include "support/QtPrinters.h"
#include "video/CameraVideoWidget.h"
#include "widgets/CustomAdjustCameraCard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

using ptztest::entry;
using ptztest::PtzSceneWindow;
using platform::sim::ControlInterface;
using platform::sim::Op;

namespace {

constexpr std::uint32_t kXuSetFlags = 0x10000002;

// memcpy works at any offset, aligned or not. The bounds are not checked, so the caller must make
// sure that offset + 4 stays within the data.
std::uint32_t u32At(const QByteArray &bytes, int offset)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.constData() + offset, 4);
    return v;
}

// The rig's control writes as names, in the order the device received them.
QStringList controlWriteNames(const std::vector<platform::sim::SetRecord> &log)
{
    // The two interfaces number their controls separately, so the table has to be chosen first:
    // property 3 is Saturation in one and Zoom in the other.
    static const QHash<long, QString> vpa{{0, "Brightness"}, {1, "Contrast"}, {2, "Hue"}, {3, "Saturation"},
                                          {4, "Sharpness"}, {5, "Gamma"}, {7, "WhiteBalance"},
                                          {8, "BacklightCompensation"}, {9, "Gain"}, {13, "PowerLineFrequency"}};
    static const QHash<long, QString> cc{{0, "Pan"}, {1, "Tilt"}, {3, "Zoom"}, {4, "Exposure"}, {6, "Focus"}};
    QStringList names;
    for (const platform::sim::SetRecord &r : log) {
        const auto &table = r.iface == ControlInterface::VideoProcAmp ? vpa : cc;
        names << table.value(r.property, QStringLiteral("?%1").arg(r.property));
    }
    return names;
}

bool isXuWrite(const platform::sim::KsRecord &r)
{
    // The size test comes first and keeps the read of bytes 20 to 23 inside the record. The
    // selector sits just before, at bytes 16 to 19, where xuWriteNames reads it.
    return r.property.size() == 32 && u32At(r.property, 20) == kXuSetFlags;
}

// Extension-unit selectors written, in order.
QStringList xuWriteNames(const std::vector<platform::sim::KsRecord> &log)
{
    static const QHash<std::uint32_t, QString> selectors{{10, "Blue"}, {11, "Red"}, {12, "Km"},
                                                          {13, "Aj"},   {14, "AWB"}, {15, "ISO"}};
    QStringList names;
    for (const platform::sim::KsRecord &r : log) {
        if (isXuWrite(r))
            names << selectors.value(u32At(r.property, 16), QStringLiteral("?"));
    }
    return names;
}

class DeviceApply : public PtzSceneWindow {
protected:
    void SetUp() override
    {
        PtzSceneWindow::SetUp();
        configureExtensionUnit();
    }

    // Every kind of entry, deliberately out of group order.
    static SceneData batchScene()
    {
        SceneData scene;
        // Positions matter: the parameter cases below edit entries by index, 0 for Pan, 3 for
        // Exposure, 5 for Zoom and 6 for WhiteBalance, so new entries belong at the end.
        // ColorEnable is in no expected list; a write of it would fail the comparison.
        scene.uvcXuData = {
            entry("CameraControl", "Pan", 3600, -36000, 36000, 3600),
            entry("VideoProcAmp", "Brightness", 10, -64, 64),
            entry("VideoProcAmp", "Gain", 5, 0, 100),
            entry("CameraControl", "Exposure", -6, -13, -1, 1, -6, false, true, true),
            entry("CameraControl", "Tilt", -3600, -36000, 36000, 3600),
            entry("CameraControl", "Zoom", 200, 100, 500),
            entry("VideoProcAmp", "WhiteBalance", 4600, 2800, 6500, 10, 4600, false, true, true),
            entry("VideoProcAmp", "Hue", 3, -40, 40, 1, 0, false, true, true),
            entry("VideoProcAmp", "BacklightCompensation", 1, 0, 2),
            entry("CameraControl", "Focus", 20, 0, 100, 1, 0, false, true, true),
            entry("VideoProcAmp", "PowerLineFrequency", 1, 0, 2),
            entry("Xu", "Km", 10000, 1, 56, 1, 47),
            entry("Xu", "AWB", 5000, 2700, 9000, 100, 5800),
            entry("Xu", "Red", 7, -50, 50),
            entry("VideoProcAmp", "ColorEnable", 1, 0, 1),
        };
        return scene;
    }

    static UvcXuParam &find(SceneData &scene, const char *proc)
    {
        for (UvcXuParam &e : scene.uvcXuData) {
            if (e.proc == proc)
                return e;
        }
        throw std::logic_error("no such entry");
    }
};

// One variation of batchScene: change edits a fresh scene, and the two lists are the exact writes
// expected, in order. PowerLineFrequency does not belong in controls, because the test strips that
// name before comparing.
struct BatchCase {
    const char *name;
    std::function<void(SceneData &)> change;
    QStringList controls;
    QStringList xu;
};

class BatchOrderTest : public DeviceApply, public ::testing::WithParamInterface<BatchCase> {};

} // namespace

TEST_P(BatchOrderTest, ModesFirstThenTheRestThenPanAndTilt)
{
    // The scene begins with Pan, Brightness, Gain, Exposure and Tilt. The device must see
    // Exposure, WhiteBalance, Hue and Focus first, the entries marked as supporting an automatic
    // mode, then the others in scene order, with Pan and Tilt last.
    const BatchCase &c = GetParam();
    startWindow();
    SceneData scene = batchScene();
    c.change(scene);
    m_rig->clearLogs();

    ptz().applyAll(scene);
    // The power-line write is made before the call returns, on this thread. One copy of the log:
    // the batch's extension-unit writes keep arriving from the effect thread, and two copies taken
    // a moment apart need not agree on how many there are.
    const std::vector<platform::sim::KsRecord> atReturn = m_rig->ksLog();
    EXPECT_EQ(atReturn.size() - size_t(xuWriteNames(atReturn).size()), 1u) << "the power-line write is not synchronous";
    for (const platform::sim::KsRecord &r : atReturn) {
        if (!isXuWrite(r)) {
            EXPECT_EQ(r.thread, std::this_thread::get_id()) << "the power-line write left the GUI thread";
        }
    }
    // A power-line entry in the same log can make up the count one write early. The pause
    // afterwards lets the rest of the batch, the extension-unit writes and any surplus arrive
    // before the lists are compared.
    ASSERT_TRUE(waitFor([&] { return m_rig->setLog().size() >= size_t(c.controls.size()); }));
    settle(100);
    QStringList controls = controlWriteNames(m_rig->setLog());
    controls.removeAll(QStringLiteral("PowerLineFrequency"));
    EXPECT_EQ(controls, c.controls);
    EXPECT_EQ(xuWriteNames(m_rig->ksLog()), c.xu);
    for (const platform::sim::SetRecord &r : m_rig->setLog())
        EXPECT_NE(r.thread, std::this_thread::get_id()) << "a batch write ran on the GUI thread";
}

// Compare each case with Manual to see what a setting takes away. Automatic exposure drops Gain,
// BacklightCompensation and Km, and automatic white balance drops AWB and Red, but the mode's own
// control is still written. Zoom and Pan are left out when they lack manual support, for Pan even
// with supportAuto set.
INSTANTIATE_TEST_SUITE_P(
    Scenes, BatchOrderTest,
    ::testing::Values(
        BatchCase{"Manual", [](SceneData &) {},
                  {"Exposure", "WhiteBalance", "Hue", "Focus", "Brightness", "Gain", "Zoom", "BacklightCompensation",
                   "Pan", "Tilt"},
                  {"Km", "AWB", "Red"}},
        BatchCase{"ExposureAutomatic", [](SceneData &s) { s.uvcXuData[3].autoMode = true; },
                  {"Exposure", "WhiteBalance", "Hue", "Focus", "Brightness", "Zoom", "Pan", "Tilt"},
                  {"AWB", "Red"}},
        BatchCase{"WhiteBalanceAutomatic", [](SceneData &s) { s.uvcXuData[6].autoMode = true; },
                  {"Exposure", "WhiteBalance", "Hue", "Focus", "Brightness", "Gain", "Zoom", "BacklightCompensation",
                   "Pan", "Tilt"},
                  {"Km"}},
        BatchCase{"ZoomWithoutManual", [](SceneData &s) { s.uvcXuData[5].supportManual = false; },
                  {"Exposure", "WhiteBalance", "Hue", "Focus", "Brightness", "Gain", "BacklightCompensation", "Pan",
                   "Tilt"},
                  {"Km", "AWB", "Red"}},
        BatchCase{"PanOnlyAutomatic",
                  [](SceneData &s) {
                      s.uvcXuData[0].supportManual = false;
                      s.uvcXuData[0].supportAuto = true;
                  },
                  {"Exposure", "WhiteBalance", "Hue", "Focus", "Brightness", "Gain", "Zoom", "BacklightCompensation",
                   "Tilt"},
                  {"Km", "AWB", "Red"}}),
    [](const ::testing::TestParamInfo<BatchCase> &info) { return std::string(info.param.name); });

TEST_F(DeviceApply, AutomaticModesDisableTheCardsTheCameraChooses)
{
    startWindow();
    ptz().xuAvailable() = true;
    SceneData scene = batchScene();
    find(scene, "Exposure").autoMode = true;
    ptz().applyAll(scene);
    MainWindowTestAccess a = access();
    EXPECT_FALSE(a.get(MainWindowTestAccess::m_kmCard)->isEnabled());
    EXPECT_FALSE(a.get(MainWindowTestAccess::m_gainCard)->isEnabled());
    EXPECT_FALSE(a.get(MainWindowTestAccess::m_exposureResetButton)->isEnabled());

    // The same scene with one flag turned back: applyAll has to enable the controls again, or they
    // would stay locked after the first automatic scene.
    find(scene, "Exposure").autoMode = false;
    ptz().applyAll(scene);
    EXPECT_TRUE(a.get(MainWindowTestAccess::m_kmCard)->isEnabled());
    EXPECT_TRUE(a.get(MainWindowTestAccess::m_exposureResetButton)->isEnabled());
}

TEST_F(DeviceApply, AnUntrustedProbeWritesNothingAndLeavesTheCards)
{
    startWindow();
    SceneData scene = batchScene();
    // Automatic exposure would normally disable the Km card, as the test above shows. That is what
    // gives the isEnabled check at the end its meaning: with probeOk false the card must stay as
    // it was.
    find(scene, "Exposure").autoMode = true;
    scene.probeOk = false;
    CustomAdjustCameraCard *km = access().get(MainWindowTestAccess::m_kmCard);
    km->setCardEnabled(true);
    m_rig->clearLogs();
    test::MessageCapture messages;
    ptz().applyAll(scene);
    settle(100);
    EXPECT_TRUE(m_rig->setLog().empty());
    EXPECT_TRUE(m_rig->ksLog().empty());
    EXPECT_TRUE(km->isEnabled());
    EXPECT_TRUE(messages.contains(QStringLiteral("能力探测无效, 跳过设备参数下发")));
}

TEST_F(DeviceApply, ANewerBatchStopsAnOlderOneBetweenTwoWrites)
{
    startWindow();
    SceneData first;
    first.uvcXuData = {entry("VideoProcAmp", "Brightness", 11, -64, 64), entry("VideoProcAmp", "Contrast", 12, 0, 64),
                       entry("VideoProcAmp", "Saturation", 13, 0, 128)};
    SceneData second = first;
    for (UvcXuParam &e : second.uvcXuData)
        e.value += 10;
    m_rig->clearLogs();
    // The gate holds the first write inside the device, and waitForCalls makes sure the older
    // batch has got there before the newer one is sent. 11 can no longer be taken back, 12 and 13
    // are skipped, and the newer batch writes 21, 22 and 23: four writes in total.
    auto gate = m_rig->hold(Op::VpaSet);
    ptz().applyAll(first);
    gate->waitForCalls(1);
    ptz().applyAll(second);
    gate->open();
    ASSERT_TRUE(waitFor([&] { return m_rig->setLog().size() >= 4; }));
    settle(100);
    std::vector<long> values;
    for (const platform::sim::SetRecord &r : m_rig->setLog())
        values.push_back(r.value);
    EXPECT_EQ(values, (std::vector<long>{11, 21, 22, 23}));
}

// A write that hangs past the window's end: the window stops waiting for its effect thread, lets
// it go and is destroyed. When the write returns at last, neither the rest of its batch nor the
// task holding it may touch the window or a camera manager destroyed with it.
TEST_F(DeviceApply, AWriteReturningAfterTheWindowIsGoneTouchesNothingOfIt)
{
    startWindow();
    // If an ASSERT ends the test early, destroying the promise also makes the future ready, so the
    // blocked function does not wait for ever.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto &registry = access().get(MainWindowTestAccess::m_effectRegistry);
    // This function writes nothing to the camera, so an entry in the log at the end would mean
    // that the batch went on to Contrast or Saturation. It holds its own copies of the future and
    // the flag's pointer, as it runs on after the window is gone.
    registry[CameraEffectId::Brightness].apply = [released, entered](int, bool) {
        *entered = true;
        released.wait();
    };
    SceneData scene;
    scene.uvcXuData = {entry("VideoProcAmp", "Brightness", 11, -64, 64), entry("VideoProcAmp", "Contrast", 12, 0, 64),
                       entry("VideoProcAmp", "Saturation", 13, 0, 128)};
    m_rig->clearLogs();
    ptz().applyAll(scene);
    ASSERT_TRUE(waitFor([&] { return entered->load(); }));
    QThread *thread = access().get(MainWindowTestAccess::m_effectThread);
    test::MessageCapture capture(true);

    m_window.reset();
    EXPECT_TRUE(capture.contains(QStringLiteral("与窗口分离"))) << "the window waited for the write";
    release.set_value();
    // The window has given the thread up, so the test deletes it. Qt aborts when a QThread is
    // destroyed while running, so a failed wait must end the test before the delete.
    ASSERT_TRUE(thread->wait(10000)) << "the effect thread never ended";
    delete thread;
    // The manager the tasks held goes on this thread, its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_rig->setLog().empty()) << controlWriteNames(m_rig->setLog()).join(' ').toStdString();
}

TEST_F(DeviceApply, ReprobeRetriesWhileOnlyZoomIsReadableThenMerges)
{
    // A head whose pan and tilt do not answer yet; zoom does.
    m_rig->removeControl(0, ControlInterface::CameraControl, 0);
    m_rig->removeControl(0, ControlInterface::CameraControl, 1);
    startWindow();
    const int generation = ptz().reprobeGeneration();
    // Property 3 is zoom, which still answers, so its range queries count the probes. A difference
    // is used because opening the window may already have probed.
    const int probesBefore = m_rig->callCount(Op::CcGetRange, 3);
    QElapsedTimer clock;
    clock.start();
    ptz().reprobe(0, generation, ptz().devicePath(), ptz().currentIndex());
    EXPECT_TRUE(waitFor([&] { return m_rig->callCount(Op::CcGetRange, 3) - probesBefore >= 3; }, 3000));
    // Three probes have two pauses between them, so 600 ms means 300 ms each on average. The 700
    // ms that follow give a fourth probe time to show itself.
    EXPECT_GE(clock.elapsed(), 600);
    settle(700);
    EXPECT_EQ(m_rig->callCount(Op::CcGetRange, 3) - probesBefore, 3) << "more than three probes";

    // A newer camera opening voids a pending call.
    const int before = m_rig->callCount(Op::CcGetRange, 3);
    // One call has an old generation, the other a different device path; either mismatch has to
    // end it before it probes.
    ptz().reprobe(0, generation - 1, ptz().devicePath(), ptz().currentIndex());
    ptz().reprobe(0, generation, QStringLiteral("another camera"), ptz().currentIndex());
    EXPECT_EQ(m_rig->callCount(Op::CcGetRange, 3), before);
}

TEST_F(DeviceApply, ReprobeMergesNewRangesAndWakesPanAndTilt)
{
    platform::sim::SimControl pan = m_rig->control(0, ControlInterface::CameraControl, 0);
    pan.min = -100;
    pan.max = 100;
    pan.step = 10;
    pan.defaultValue = 0;
    pan.value = 0;
    m_rig->setControl(0, ControlInterface::CameraControl, 0, pan);
    startWindow();
    // The record starts with a range of 0 to 1000 and a value of 500, which lies outside the
    // camera's -100 to 100. After the merge the value is 0, the camera's current value and also
    // its default.
    ptz().live().uvcXuData = {entry("CameraControl", "Pan", 500, 0, 1000, 10, 500)};
    m_rig->clearLogs();

    ptz().reprobe(0, ptz().reprobeGeneration(), ptz().devicePath(), ptz().currentIndex());
    const UvcXuParam &merged = ptz().live().uvcXuData[0];
    EXPECT_EQ(merged.min, -100);
    EXPECT_EQ(merged.max, 100);
    EXPECT_EQ(merged.value, 0);
    // The wake: one step up and back, on the effect thread. Showing the merged record may also
    // send the head to where it already is (0); on a loaded machine that write can come first.
    auto woken = [&] {
        const std::vector<long> writes = cameraControlWrites(0);
        // Writes of 0, 0, 10, 0 pass, the extra 0 coming from showing the record. 0, 10, 0, 10, 0
        // fails, because a second 10 means a second wake.
        const std::vector<long> wake{0, 10, 0};
        const bool hasWake = std::search(writes.begin(), writes.end(), wake.begin(), wake.end()) != writes.end();
        return hasWake && std::count(writes.begin(), writes.end(), 10L) == 1
            && std::all_of(writes.begin(), writes.end(), [](long v) { return v == 0 || v == 10; });
    };
    EXPECT_TRUE(waitFor(woken)) << "pan writes: " << ::testing::PrintToString(cameraControlWrites(0));
}

// The camera knows nothing of the preview's turn and mirror; showing what it reports must not
// put the picture back upright behind the user's back.
TEST_F(DeviceApply, ReprobeWithoutASceneKeepsThePreviewsTurnAndMirror)
{
    startWindow();
    ASSERT_FALSE(ptz().sceneActive());
    access().rotateRight();
    access().toggleFlipHorizontal();
    CameraVideoWidget *preview = access().get(MainWindowTestAccess::m_videoWidget);
    ASSERT_EQ(preview->rotation(), 90);
    ASSERT_TRUE(preview->mirrorH());

    // The live record is refreshed here from a camera that reports neither value, so it has to end
    // up with the preview's 90 degrees and mirror, not with defaults.
    ptz().reprobe(0, ptz().reprobeGeneration(), ptz().devicePath(), ptz().currentIndex());
    EXPECT_EQ(preview->rotation(), 90);
    EXPECT_TRUE(preview->mirrorH());
    EXPECT_EQ(ptz().live().rotateAngle, 90);
    EXPECT_TRUE(ptz().live().hMirror);
}

// A control changed right after the camera opened, before the re-probe (or on a camera the
// re-probe never trusts), still lands in the live record and so in a scene made from it.
TEST_F(DeviceApply, AControlChangedBeforeTheReprobeReachesASceneMadeFromIt)
{
    startWindow(); // the re-probe stands down
    // dispatch is given just the id and 40, yet the saved entry must also carry the range of -64
    // to 64 checked at the end.
    ptz().dispatch(CameraEffectId::Brightness, 40);
    ptz().createScene(QStringLiteral("A"));

    const SceneData &saved = ptz().savedScenes()[ptz().currentIndex()];
    const auto brightness = std::find_if(saved.uvcXuData.begin(), saved.uvcXuData.end(),
                                         [](const UvcXuParam &e) { return e.proc == "Brightness"; });
    ASSERT_NE(brightness, saved.uvcXuData.end()) << "the scene holds no brightness";
    EXPECT_EQ(brightness->value, 40);
    EXPECT_EQ(brightness->min, -64);
    EXPECT_EQ(brightness->max, 64);
}

TEST_F(DeviceApply, WakeStepsBackFromTheMaximumAndSkipsAFixedAxis)
{
    startWindow();
    std::vector<std::pair<int, bool>> calls;
    std::mutex mutex;
    // The lock is needed because the setter runs on the effect thread while the test polls the
    // list.
    auto setter = [&](int value, bool autoMode) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(value, autoMode);
    };
    // One step up from 100 would be 110, above the maximum, so the nudge goes to 90 and back. In
    // the merge test the axis has room above it and goes 0, 10, 0.
    UvcXuParam atMax = entry("CameraControl", "Pan", 100, -100, 100, 10);
    ptz().wake(atMax, setter);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size() == 3;
    }));
    EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{100, false}, {90, false}, {100, false}}));

    calls.clear();
    // With minimum and maximum both 5 there is no other position to step to. The second entry has
    // room to move but no manual mode, so it must not be given values either.
    UvcXuParam fixed = entry("CameraControl", "Tilt", 5, 5, 5, 1);
    ptz().wake(fixed, setter);
    UvcXuParam automaticOnly = entry("CameraControl", "Tilt", 0, -10, 10, 1, 0, true, true, false);
    ptz().wake(automaticOnly, setter);
    settle(100);
    EXPECT_TRUE(calls.empty());
}
