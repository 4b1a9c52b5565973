/*
 * Drives UvcCameraManager against a simulated camera rig and checks what opening, closing and
 * switching leave behind: the cameraConnected signals, the session, the device identity and the
 * DirectShow control channel. An open binds the filter, probes it and lets it go again; a delayed
 * reopen binds it once more, and a later check decides whether channel and stream can live
 * together. The tests shorten both delays through makeManager, run the event loop with qWait or
 * qWaitFor, and read the rig's bind count and live objects beside the captured log. Log texts
 * serve as the marks for these steps, so rewording one in the manager breaks tests here.
 */
#include "ManagerFixture.h"

#include "app/Configer.h"
#include "support/MessageCapture.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using platform::sim::Op;
using platform::sim::Profile;

namespace {

using OpenClose = cameratest::ManagerFixture;

// Turns the recorded emissions into one list in the order they came, so a test compares the whole
// sequence: a surplus signal fails it just as a wrong value does.
QList<bool> states(const QSignalSpy &spy)
{
    QList<bool> out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toBool();
    return out;
}

// Logged when a delayed reopen begins. Counting it tells reopens apart from the bind every open
// makes, which the rig's BindFilter count alone cannot do.
const QString kReopenStart = QStringLiteral("[CAM-DIAG] DShow 延迟重新打开 开始");

// An open begins with closeCamera, which reports false even with nothing open; the failed open
// then reports false itself. Receivers must therefore expect the value twice.
TEST_F(OpenClose, NoCameraReportsFalseTwice)
{
    auto manager = makeManager();
    QSignalSpy spy(manager.get(), &UvcCameraManager::cameraConnected);
    EXPECT_FALSE(manager->openCamera());
    EXPECT_EQ(states(spy), QList<bool>({false, false}));
    EXPECT_FALSE(manager->isConnected());
    EXPECT_EQ(manager->getCaptureSession(), nullptr);
}

// The leading false again comes from the close at the start of the open. Closing drops the session
// and the current vendor and product ids, but the device name stays readable afterwards.
TEST_F(OpenClose, OpenEmitsFalseThenTrueAndCloseKeepsTheName)
{
    addCamera();
    auto manager = makeManager();
    QSignalSpy spy(manager.get(), &UvcCameraManager::cameraConnected);
    ASSERT_TRUE(manager->openCamera());
    EXPECT_EQ(states(spy), QList<bool>({false, true}));
    EXPECT_TRUE(manager->isConnected());
    EXPECT_NE(manager->getCaptureSession(), nullptr);
    EXPECT_FALSE(manager->isCameraActive()); // the window starts the stream
    EXPECT_EQ(manager->getCurrentDeviceName(), QStringLiteral("Kestrova Live Camera"));
    EXPECT_EQ(manager->getCurrentDevicePath(), m_rig->camera(0).qtId);
    std::uint16_t vid = 0, pid = 0;
    ASSERT_TRUE(manager->getCurrentVidPid(vid, pid));
    EXPECT_EQ(vid, 0x1d6b);
    EXPECT_EQ(pid, 0x0102);

    spy.clear();
    manager->closeCamera();
    EXPECT_EQ(states(spy), QList<bool>({false}));
    EXPECT_EQ(manager->getCaptureSession(), nullptr);
    EXPECT_EQ(manager->getCurrentDeviceName(), QStringLiteral("Kestrova Live Camera"));
    // The current ids need an open camera, while the lookup by reference below does not.
    EXPECT_FALSE(manager->getCurrentVidPid(vid, pid));
    // Any listed camera can still be identified, open or not.
    ASSERT_TRUE(manager->getDeviceVidPid(reference(0), vid, pid));
    EXPECT_EQ(pid, 0x0102);
    // A default-constructed reference names no camera and has to be refused.
    EXPECT_FALSE(manager->getDeviceVidPid(platform::CameraReference(), vid, pid));
}

// closeCamera has no silent shortcut for the closed state. This single signal is also the first
// one seen in every open.
TEST_F(OpenClose, CloseWithNothingOpenStillReportsFalseOnce)
{
    auto manager = makeManager();
    QSignalSpy spy(manager.get(), &UvcCameraManager::cameraConnected);
    manager->closeCamera();
    EXPECT_EQ(states(spy), QList<bool>({false}));
}

// The open succeeds although the control channel does not work, because the stream does not depend
// on it. What changes is that the channel is given up for good: no reopen may follow.
TEST_F(OpenClose, UnprobeableChannelIsNotBoundAgain)
{
    addCamera(Profile::NoControlChannel);
    auto manager = makeManager(10, 10);
    test::MessageCapture capture;
    QSignalSpy spy(manager.get(), &UvcCameraManager::cameraConnected);
    ASSERT_TRUE(manager->openCamera());
    EXPECT_EQ(states(spy), QList<bool>({false, true}));
    EXPECT_FALSE(manager->dshowAvailable());
    EXPECT_TRUE(capture.contains(QStringLiteral("[CAM-DIAG] openCamera: DShow 属性通道不可用, 关闭 DShow 释放设备")));
    // Taken after the open, so the binds made by the open itself are not counted and only a late
    // one would change the number.
    const int binds = m_rig->callCount(Op::BindFilter);
    QTest::qWait(100); // ten times the shortened reopen delay
    EXPECT_EQ(m_rig->callCount(Op::BindFilter), binds);
    EXPECT_FALSE(capture.contains(kReopenStart));
    EXPECT_EQ(m_rig->liveObjects(), 0);
}

// One row of the probe table: the first three flags set up the settings and the rig, the last two
// members say what the open must conclude and log.
struct ProbeCase {
    const char *name;
    bool extensionUnit; // configured in the settings
    bool unitAnswers;
    bool brightnessAnswers;
    bool available;
    // Each of these lines must appear exactly once. Two lines mean that the extension unit was
    // tried first and the brightness probe took over.
    QStringList probeLines;
};

// Found by GoogleTest through argument lookup, so a failing row shows its name instead of a dump
// of the struct's bytes.
void PrintTo(const ProbeCase &c, std::ostream *os)
{
    *os << c.name;
}

// The placeholder takes "true" or "false" through arg(), which gives the complete line for one
// outcome of a probe.
const QString kXuProbe = QStringLiteral("[CAM-DIAG] openCamera: DShow XU 快速探测 ok= %1");
const QString kBrightnessProbe = QStringLiteral("[CAM-DIAG] openCamera: DShow VideoProcAmp 探测 ok= %1");

class Probe : public cameratest::ManagerFixture, public ::testing::WithParamInterface<ProbeCase> {};

// Follows the channel through its whole life: bound and probed within openCamera, released before
// it returns, then bound a second time after the delay if the probe found it usable.
TEST_P(Probe, ChannelReleasedAtTheEndOfTheOpenAndBoundAgainLater)
{
    const ProbeCase &c = GetParam();
    addCamera();
    if (c.extensionUnit)
        configureExtensionUnit();
    // The failures have to be in place before openCamera, which runs the probes itself. A failing
    // KsProperty silences the extension unit, a failing VpaGetRange the brightness probe.
    if (!c.unitAnswers)
        m_rig->fail(Op::KsProperty, platform::E_FAIL);
    if (!c.brightnessAnswers)
        m_rig->fail(Op::VpaGetRange, platform::E_FAIL);
    auto manager = makeManager(30, 30);
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    for (const QString &line : c.probeLines)
        EXPECT_EQ(capture.count(line), 1) << line.toStdString() << "\n" << capture.texts().join('\n').toStdString();
    EXPECT_EQ(manager->dshowAvailable(), c.available);
    // One bind serves both probes: in the ExtensionUnitSilent row two probe lines are logged, yet
    // the filter was bound once.
    EXPECT_EQ(m_rig->callCount(Op::BindFilter), 1);
    EXPECT_EQ(m_rig->liveObjects(), 0); // let go before the stream starts
    // An unusable channel gets no reopen, so the steps below would only time out for such a row.
    if (!c.available)
        return;
    EXPECT_TRUE(capture.contains(QStringLiteral("[CAM-DIAG] openCamera: 释放 DShow 句柄, 准备 MF 流媒体")));
    // qWaitFor runs the event loop, without which the delayed bind would not happen. The 3000 ms
    // are only an upper limit; the delay itself is 30 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_rig->callCount(Op::BindFilter) == 2; }, 3000));
    EXPECT_TRUE(capture.contains(kReopenStart));
    // The bind is counted before the reopen is through, so the closing line is awaited before the
    // live objects are looked at. Its wording is the one for an idle stream, since this test never
    // activates the camera.
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(QStringLiteral("[CAM-DIAG] DShow 延迟重新打开完成 (MF 未在流媒体)")); }, 3000));
    EXPECT_GT(m_rig->liveObjects(), 0);
}

// With the unit answering, its probe settles the matter and only that line is listed. When it is
// silent, brightness decides: true keeps the channel, false gives it up. The last row has no unit
// configured and so goes straight to brightness.
INSTANTIATE_TEST_SUITE_P(
    Table, Probe,
    ::testing::Values(
        ProbeCase{"ExtensionUnit", true, true, true, true, {kXuProbe.arg("true")}},
        // Another maker's camera while the settings still name the unit: its image controls stay.
        ProbeCase{"ExtensionUnitSilent", true, false, true, true,
                  {kXuProbe.arg("false"), kBrightnessProbe.arg("true")}},
        ProbeCase{"NeitherAnswers", true, false, false, false,
                  {kXuProbe.arg("false"), kBrightnessProbe.arg("false")}},
        ProbeCase{"Brightness", false, true, true, true, {kBrightnessProbe.arg("true")}}),
    [](const ::testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.name); });

// Goes beyond the probe result: after the reopen, brightness must really be readable and writable
// although the configured extension unit belongs to a different camera.
TEST_F(OpenClose, AnotherMakersCameraKeepsItsImageControlsWithTheUnitConfigured)
{
    const int cam = addOtherCamera();
    configureExtensionUnit();
    auto manager = makeManager(10, 10);
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    ASSERT_TRUE(manager->dshowAvailable());
    // The open has let go of its objects by now, so the controls are used only once the reopen is
    // complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(QStringLiteral("[CAM-DIAG] DShow 延迟重新打开完成 (MF 未在流媒体)")); }, 3000));
    // A copy of the control as it stood before the write; the last line therefore asks the rig
    // again for the new value.
    const auto brightness = m_rig->control(cam, platform::sim::ControlInterface::VideoProcAmp, 0);
    int value = -1, min = 0, max = 0, step = 0, def = 0;
    bool supportAuto = false, supportManual = false;
    ASSERT_TRUE(manager->getBrightness(&value, &min, &max, &step, &def, &supportAuto, &supportManual));
    EXPECT_EQ(value, brightness.value);
    // Picks a valid value that differs from the present one, so a write that did nothing is
    // noticed. In a range of 0 to 100 with step 1, 50 becomes 51 and 100 wraps to 0.
    const int next = brightness.value == brightness.max ? brightness.min : brightness.value + brightness.step;
    EXPECT_TRUE(manager->setBrightness(next, false));
    EXPECT_EQ(m_rig->control(cam, platform::sim::ControlInterface::VideoProcAmp, 0).value, next);
}

// The stream check restarts a stream the channel's bind stopped only when the stream is wanted. A
// format switch restarts the stream itself, so it is as wanted as one the user started.
TEST_F(OpenClose, StreamRestartedByAFormatSwitchIsRestartedAfterTheBindStopsIt)
{
    const int cam = addCamera();
    // The reopen comes after 20 ms and the check 200 ms later. That gap is the time in which the
    // test can stop the stream.
    auto manager = makeManager(20, 200);
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    const QList<ResolutionEntry> formats = manager->getSupportedResolutions();
    ASSERT_FALSE(formats.isEmpty());
    // setCameraActive is left out here: the switch alone must start the stream and mark it as
    // wanted.
    manager->switchCameraConfig(formats.last().resolution, formats.last().maxFps);
    ASSERT_TRUE(manager->isCameraActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(kReopenStart); }, 3000));
    // Stops the stream from the device's side, without any request to the manager, so the manager
    // still regards it as wanted.
    m_source->interruptStreams(m_rig->camera(cam).qtId.toUtf8());
    ASSERT_FALSE(manager->isCameraActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(QStringLiteral("[CAM-DIAG] DShow 与 MF 不兼容, 关闭 DShow 并重启 MF")); }, 3000))
        << capture.texts().join('\n').toStdString();
    EXPECT_TRUE(manager->isCameraActive());
}

// When channel and stream exclude each other the stream wins: the check closes the channel, starts
// the stream again and reports the controls as unavailable.
TEST_F(OpenClose, StreamThatStopsUnderTheChannelIsRestartedWithoutIt)
{
    const int cam = addCamera();
    auto manager = makeManager(20, 200);
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    manager->setCameraActive(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(kReopenStart); }, 3000));
    // The driver cannot serve both: binding the channel stopped the stream.
    m_source->interruptStreams(m_rig->camera(cam).qtId.toUtf8());
    ASSERT_FALSE(manager->isCameraActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(QStringLiteral("[CAM-DIAG] DShow 与 MF 不兼容, 关闭 DShow 并重启 MF")); }, 3000));
    EXPECT_TRUE(manager->isCameraActive());
    EXPECT_FALSE(manager->dshowAvailable());
    EXPECT_EQ(m_rig->liveObjects(), 0);
}

// The counterpart of the test above: the stream survives the bind, so the check leaves the channel
// bound and its objects stay alive.
TEST_F(OpenClose, CompatibleStreamKeepsTheChannel)
{
    addCamera();
    auto manager = makeManager(20, 20);
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    manager->setCameraActive(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(QStringLiteral("[CAM-DIAG] DShow 与 MF 兼容, 保持 DShow 打开")); }, 3000));
    EXPECT_TRUE(manager->dshowAvailable());
    EXPECT_GT(m_rig->liveObjects(), 0);
}

// The check finds a stopped stream here too, but stopped on request. It must neither start it
// again nor blame the channel, which stays available.
TEST_F(OpenClose, PausedStreamIsNotRestartedByTheCheck)
{
    addCamera();
    auto manager = makeManager(20, 200);
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    manager->setCameraActive(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(kReopenStart); }, 3000));
    manager->setCameraActive(false); // the user pauses before the check
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(QStringLiteral("[CAM-DIAG] 流已按请求停止, 保持 DShow 状态")); }, 3000));
    EXPECT_FALSE(manager->isCameraActive());
    EXPECT_TRUE(manager->dshowAvailable());
}

// The receiver calls openCamera while the outer openCamera is still emitting its signal. When the
// outer call resumes, it must not release, reopen or report anything on behalf of camera A.
TEST_F(OpenClose, ReceiverThatOpensAnotherCameraEndsOnIt)
{
    const int a = addCamera();
    const int b = addOtherCamera();
    auto manager = makeManager(30, 30);
    const platform::CameraReference refB = reference(b);
    bool switched = false;
    QObject::connect(manager.get(), &UvcCameraManager::cameraConnected, manager.get(), [&](bool on) {
        // Acts once, on the true signal for A. The nested open emits false and then true through
        // this same lambda, and neither of them may start another switch.
        if (on && !switched && manager->getCurrentDevicePath() == m_rig->camera(a).qtId) {
            switched = true;
            manager->openCamera(refB);
        }
    });
    test::MessageCapture capture;
    // The outer call still returns true, though the manager has ended on the other camera.
    ASSERT_TRUE(manager->openCamera(reference(a)));
    EXPECT_TRUE(manager->isConnected());
    EXPECT_EQ(manager->getCurrentDevicePath(), m_rig->camera(b).qtId);
    EXPECT_EQ(m_rig->liveObjects(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.count(kReopenStart) == 1; }, 3000));
    // Five times the reopen delay, which gives a leftover reopen for A time to show up in the
    // count.
    QTest::qWait(150);
    EXPECT_EQ(capture.count(kReopenStart), 1);
    EXPECT_EQ(m_rig->callCount(Op::BindFilter), 3); // open A, open B, B bound again
}

// The return value says that the open succeeded, not that the camera is still open: the receiver
// closed it before openCamera returned. That close must also keep the reopen from running.
TEST_F(OpenClose, ReceiverThatClosesLeavesTheManagerClosed)
{
    addCamera();
    auto manager = makeManager(20, 20);
    QObject::connect(manager.get(), &UvcCameraManager::cameraConnected, manager.get(), [&](bool on) {
        if (on)
            manager->closeCamera();
    });
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    EXPECT_FALSE(manager->isConnected());
    EXPECT_EQ(manager->getCaptureSession(), nullptr);
    QTest::qWait(100);
    EXPECT_FALSE(capture.contains(kReopenStart));
    EXPECT_EQ(m_rig->liveObjects(), 0);
}

// Both cameras carry the same name and differ in the instance part of their ids, so a pending
// reopen cannot be judged stale by comparing names.
TEST_F(OpenClose, SwitchToASameNamedCameraCancelsTheOldReopen)
{
    const int a = addCamera(Profile::Full, QStringLiteral("6&2b5c6c8&0&0000"));
    const int b = addCamera(Profile::Full, QStringLiteral("6&39e1f2a&0&0000"));
    // A precondition: with different names the test would also pass if the manager compared names
    // only.
    ASSERT_EQ(m_rig->camera(a).friendlyName, m_rig->camera(b).friendlyName);
    auto manager = makeManager(30, 30);
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera(reference(a)));
    // A's reopen was already scheduled with 30 ms. The new delay applies to B, so a reopen line
    // within the wait below could only come from A.
    UvcCameraManager::Delays slow;
    slow.controlReopenDelayMs = 60000; // B's own reopen comes much later
    manager->setDelays(slow);
    ASSERT_TRUE(manager->openCamera(reference(b)));
    QTest::qWait(200); // A's reopen is long due
    EXPECT_FALSE(capture.contains(kReopenStart));
    EXPECT_EQ(m_rig->liveObjects(), 0);
}

// Cancelling the old reopen on a switch must not go so far that a second open of the same camera
// ends up without any channel.
TEST_F(OpenClose, SameCameraOpenedAgainStillGetsItsReopen)
{
    addCamera();
    auto manager = makeManager(30, 30);
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    ASSERT_TRUE(manager->openCamera());
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(kReopenStart); }, 3000));
    EXPECT_GT(m_rig->liveObjects(), 0);
}

// Two opens of one camera with delays of 10 and 300 ms leave two reopens pending. The first is
// awaited, then the camera is suspended, and the second must find it asleep and bind nothing.
TEST_F(OpenClose, LateReopenLeavesASleepingDeviceAlone)
{
    addCamera();
    auto manager = makeManager(10, 10);
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    UvcCameraManager::Delays later;
    later.controlReopenDelayMs = 300;
    manager->setDelays(later);
    ASSERT_TRUE(manager->openCamera()); // the same camera: both rebinds are due
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.count(kReopenStart) == 1; }, 3000));
    ASSERT_TRUE(manager->suspendCamera());
    QTest::qWait(500); // past the second rebind
    EXPECT_EQ(capture.count(kReopenStart), 1);
    // Suspending has released what the first reopen had bound, and the second one added nothing.
    EXPECT_EQ(m_rig->liveObjects(), 0);
    EXPECT_TRUE(manager->resumeCamera());
}

// Pins the order of the log lines of one successful open, among them the complete closeCamera that
// runs inside it.
TEST_F(OpenClose, TimingLinesFollowTheSteps)
{
    addCamera();
    auto manager = makeManager();
    test::MessageCapture capture;
    ASSERT_TRUE(manager->openCamera());
    // These are beginnings of lines: the elapsed times and format counts that follow differ from
    // run to run.
    const QStringList expected = {
        QStringLiteral("[CAM-DIAG] openCamera: >>> 开始, targetIsNull= true"),
        QStringLiteral("[CAM-DIAG] openCamera: 获取锁完成, elapsed="),
        QStringLiteral("[CAM-DIAG] openCamera: closeCamera 开始, elapsed="),
        QStringLiteral("[CAM-DIAG] closeCamera: >>> 开始"),
        QStringLiteral("[CAM-DIAG] closeCamera: <<< 完成, 总耗时="),
        QStringLiteral("[CAM-DIAG] openCamera: closeCamera 完成, elapsed="),
        QStringLiteral("[CAM-DIAG] openCamera: getAvailableCameras 返回 size= 1 elapsed="),
        QStringLiteral("openCamera : targetinfo.isNull : camVid, camPid:"),
        QStringLiteral("[CAM-DIAG] openCamera: new QCamera 开始, elapsed="),
        QStringLiteral("[CAM-DIAG] openCamera: new QCamera 完成, elapsed="),
        QStringLiteral("[FPS-DIAG] device= \"Kestrova Live Camera\" totalFormats="),
        QStringLiteral("[FPS-DIAG] 720P #0 res=QSize(1280, 720) pixelFormat="),
        QStringLiteral("[FPS-DIAG] 2K #0 res=QSize(2560, 1440)"),
        QStringLiteral("map去重"),
        QStringLiteral("分辨率排序"),
        QStringLiteral("[CAM-DIAG] openCamera: 分辨率排序完成, elapsed="),
        QStringLiteral("[CAM-DIAG] openCamera: DShow.openCamera 开始, elapsed="),
        QStringLiteral("[CAM-DIAG] openCamera: DShow VideoProcAmp 探测 ok= true"),
        QStringLiteral("[CAM-DIAG] openCamera: DShow 阶段完成, dshowAvailable= true elapsed="),
        QStringLiteral("[CAM-DIAG] openCamera: emit cameraConnected(true) 开始, elapsed="),
        QStringLiteral("[CAM-DIAG] openCamera: emit cameraConnected(true) 完成, elapsed="),
        QStringLiteral("[CAM-DIAG] openCamera: 释放 DShow 句柄, 准备 MF 流媒体"),
        QStringLiteral("[CAM-DIAG] openCamera: <<< 全部完成, 总耗时="),
    };
    const QStringList texts = capture.texts();
    // The position only moves forward. Other lines in between are skipped, but a line logged
    // earlier than its place in the list is already behind and counts as missing.
    int at = 0;
    for (const QString &line : expected) {
        while (at < texts.size() && !texts[at].startsWith(line))
            ++at;
        ASSERT_LT(at, texts.size()) << "missing or out of order: " << line.toStdString() << "\n"
                                    << texts.join('\n').toStdString();
    }
}

} // namespace

namespace {

// Without the rig the manager lists what the media stack offers and opens nothing when that is
// empty, as on a machine without a camera.
TEST(MediaStackSource, NoCameraMeansFalseAndAnEmptyList)
{
    // With a real camera the list would not be empty and the open could succeed, so the
    // expectations below would not apply.
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "this machine has a camera";
    // Puts the settings file into a directory that is removed at the end of the test, so the
    // user's own settings are left alone.
    QTemporaryDir dir;
    Configer::instance()->resetForTesting(dir.filePath(QStringLiteral("CameraConfig.ini")));
    UvcCameraManager manager;
    EXPECT_TRUE(manager.getCameraList().isEmpty());
    QSignalSpy spy(&manager, &UvcCameraManager::cameraConnected);
    EXPECT_FALSE(manager.openCamera());
    // Two signals as with an empty rig: one from the initial close, one for the failure.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(manager.dshowAvailable());
}

} // namespace
