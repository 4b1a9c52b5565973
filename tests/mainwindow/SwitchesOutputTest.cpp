// The virtual camera and its repair, recording and photos, on the simulated camera.
#include "SwitchesSupport.h"

#include "../video/MediaProbe.h"
#include "app/ApplicationFont.h"
#include "app/Configer.h"
#include "app/TranslationManager.h"
#include "mainwindow/DataFolders.h"
#include "platform/sim/SimRig.h"
#include "platform/sim/SimScene.h"
#include "platform/sim/SimSoftcamSystem.h"
#include "platform/sim/SimToneStream.h"
#include "support/DrawnText.h"
#include "support/MessageCapture.h"
#include "support/ModalHelper.h"
#include "support/TestEnvironment.h"
#include "video/CameraRecorder.h"
#include "video/CameraVideoWidget.h"
#include "video/SoftcamRegistration.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/CompletionToastWidget.h"
#include "widgets/RoundedLabel.h"
#include "widgets/ToggleSwitch.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QDateTime>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QVideoSink>
#include <QVideoWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <functional>
#include <ostream>

using namespace switchestest;
using platform::sim::SimCatalogue;
using platform::sim::SimRegsvr32Script;

namespace {

// ---- virtual camera -----------------------------------------------------------------------

// The frames reach the filter through the GUI thread, so the wait keeps the event loop running.
bool sentSince(platform::sim::SimSoftcamSystem &softcam, int count)
{
    return waitUntil([&softcam, count] { return softcam.sendCount() >= count; }, 15000);
}

TEST_F(SwitchWindow, VirtualCameraKeepsTheCameraRunningWithThePreviewOffAndStopsItWhenTurnedOff)
{
    startWindow();
    ASSERT_FALSE(liveScene().devicePreview);
    test::MessageCapture log;
    access().onVirtualCameraButtonClicked();
    EXPECT_TRUE(access().get(A::m_virtualCameraOn));
    EXPECT_EQ(access().get(A::m_virtualCameraButton)->objectName(), QStringLiteral("selected"));
    EXPECT_TRUE(log.contains(QStringLiteral("Camera Started!")));
    EXPECT_EQ(m_rig->softcam()->liveCameras(), 1);
    // The processed frames feed the virtual camera.
    EXPECT_TRUE(sentSince(*m_rig->softcam(), 5));

    log.clear();
    access().onVirtualCameraButtonClicked();
    EXPECT_FALSE(access().get(A::m_virtualCameraOn));
    EXPECT_EQ(access().get(A::m_virtualCameraButton)->objectName(), QStringLiteral("normal"));
    EXPECT_TRUE(log.contains(QStringLiteral("Camera Pause!")));
    EXPECT_EQ(m_rig->softcam()->liveCameras(), 0);
}

TEST_F(SwitchWindow, PreviewOffWhileTheVirtualCameraRunsKeepsTheCameraActive)
{
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    access().onVirtualCameraButtonClicked();
    ASSERT_TRUE(access().get(A::m_virtualCameraOn));

    test::MessageCapture log;
    window->setPreviewEnabled(false);
    EXPECT_FALSE(log.contains(QStringLiteral("Camera Pause!")));
    m_rig->softcam()->clearSends();
    EXPECT_TRUE(sentSince(*m_rig->softcam(), 5));

    access().onVirtualCameraButtonClicked();
    EXPECT_TRUE(log.contains(QStringLiteral("Camera Pause!")));
}

TEST_F(SwitchWindow, FailingStartTurnsTheButtonBackOffAndExplainsWhy)
{
    startWindow();
    m_rig->softcam()->failNextCreate();
    const int events = server().stateEvents;
    test::MessageCapture log(true);
    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&text](QMessageBox *box) { text = box->text(); });
    access().onVirtualCameraButtonClicked();

    EXPECT_FALSE(access().get(A::m_virtualCameraOn));
    EXPECT_EQ(access().get(A::m_virtualCameraButton)->objectName(), QStringLiteral("normal"));
    ASSERT_TRUE(waitUntil([&text] { return !text.isEmpty(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("[虚拟摄像头] start() 失败, 不切换 camera/ui 状态")));
    EXPECT_TRUE(log.contains(QStringLiteral("[虚拟摄像头] 错误:")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("虚拟摄像头开启失败: ")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("可在: 设置 -> 修复虚拟摄像头 中尝试重新注册。")));
    EXPECT_EQ(server().stateEvents, events);
    EXPECT_EQ(m_rig->softcam()->liveCameras(), 0);
}

TEST_F(SwitchWindow, OutputErrorShowsTheWarningWithTheErrorText)
{
    startWindow();
    QString title;
    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
    });
    emit access().get(A::m_virtualCamera)->errorOccurred(QStringLiteral("设备忙"));
    ASSERT_TRUE(waitUntil([&text] { return !text.isEmpty(); }));
    EXPECT_EQ(text, QStringLiteral("虚拟摄像头开启失败: 设备忙\n\n常见原因:\n  1) softcam 过滤器未成功注册(被安全软件或系统策略拦截)\n  "
                                   "2) 32 位/64 位宿主不匹配\n  3) 驱动被其它应用占用\n\n可在: 设置 -> 修复虚拟摄像头 "
                                   "中尝试重新注册。"));
}

struct RepairCase {
    const char *name;
    std::function<void(platform::sim::SimSoftcamSystem &)> script;
    bool success;
    const char *textStart;
};

void PrintTo(const RepairCase &c, std::ostream *os)
{
    *os << c.name;
}

class RepairTest : public SwitchWindow, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairTest, RepairStopsARunningVirtualCameraThenReportsTheRegistration)
{
    const RepairCase &c = GetParam();
    startWindow();
    c.script(*m_rig->softcam());
    access().onVirtualCameraButtonClicked();
    ASSERT_TRUE(access().get(A::m_virtualCameraOn));

    QList<bool> onAtEvents;
    server().onState = [this, &onAtEvents] { onAtEvents << access().get(A::m_virtualCameraOn); };
    QString text;
    QString details;
    ::testing::AssertionResult whole = ::testing::AssertionFailure() << "no box";
    test::answerMessageBox(QMessageBox::Ok, [&text, &details, &whole](QMessageBox *box) {
        text = box->text();
        if (auto *view = box->findChild<QPlainTextEdit *>(QStringLiteral("roundedDetails")))
            details = view->toPlainText();
        whole = textsWhole(box);
    });
    test::MessageCapture log;
    access().repairVirtualCamera();
    server().onState = nullptr;

    EXPECT_EQ(onAtEvents, QList<bool>{false});
    EXPECT_EQ(access().get(A::m_virtualCameraButton)->objectName(), QStringLiteral("normal"));
    EXPECT_EQ(m_rig->softcam()->liveCameras(), 0);
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.textStart))) << text.toStdString();
    EXPECT_TRUE(whole) << "in a window " << m_window->width() << " px wide";
    const QString key = QStringLiteral("VirtualCamera/SoftcamDualArchRegistered");
    EXPECT_EQ(settingValue(key), c.success ? QStringLiteral("true") : QString());
    const QStringList order = orderedLines(log, {QStringLiteral("[VCAM-REPAIR]")});
    ASSERT_GE(order.size(), 3);
    EXPECT_EQ(order.first(), QStringLiteral("[VCAM-REPAIR] >>> 开始修复 (先注销再注册)"));
    EXPECT_EQ(order.last(), QStringLiteral("[VCAM-REPAIR] <<< 修复结束"));
    const int diagLines = log.count(QStringLiteral("[VCAM-REPAIR-DIAG] "));
    EXPECT_EQ(diagLines, softcamRegistrationLog().size());
    if (!c.success) {
        ASSERT_GT(diagLines, 0);
        EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n详细诊断:"))) << text.toStdString();
        EXPECT_EQ(details, softcamRegistrationLog().join(QLatin1Char('\n')));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RepairTest,
    ::testing::Values(RepairCase{"registered", [](platform::sim::SimSoftcamSystem &) {}, true,
                                 "虚拟摄像头修复完成, 已重新注册。"},
                      // The stand-in filter lives in this process: nothing was registered.
                      RepairCase{"standIn", [](platform::sim::SimSoftcamSystem &s) { s.setStandIn(true); }, true,
                                 "虚拟摄像头修复完成: 虚拟摄像头是程序内的替身过滤器, 无需注册。"},
                      RepairCase{"commandFailed",
                                 [](platform::sim::SimSoftcamSystem &s) {
                                     SimRegsvr32Script failing;
                                     failing.exitCode = 5;
                                     s.setRegsvr32Script(false, failing);
                                     s.setRegsvr32Script(true, failing);
                                 },
                                 false, "注册命令执行失败, 可能原因:"}),
    [](const ::testing::TestParamInfo<RepairCase> &info) { return std::string(info.param.name); });

// ---- recording ----------------------------------------------------------------------------

class RecordingWindow : public SwitchWindow {
protected:
    QString recordingsDir() const { return DataFolders::recordingsDir(DataFolders::userJsonDir()); }
    QStringList recordedFiles() const
    {
        return QDir(recordingsDir()).entryList(QDir::Files, QDir::Name);
    }
    void chooseFormat(const QString &format)
    {
        QComboBox *combo = access().get(A::m_recordFormatCombo);
        const int index = combo->findData(format);
        ASSERT_GE(index, 0) << format.toStdString();
        combo->setCurrentIndex(index);
    }
    bool recordedFor(int ms)
    {
        CameraRecorder *recorder = access().get(A::m_recorder);
        return recorder && waitUntil([recorder, ms] { return recorder->elapsedMs() >= ms; }, ms + 10000);
    }
    int toasts() const { return int(m_window->findChildren<CompletionToastWidget *>().size()); }
    // The texts of the next `count` boxes the window shows, each answered with Ok. All are
    // answered from the start: a box posted while another is open runs inside that one's loop.
    QStringList nextBoxTexts(int count)
    {
        auto texts = std::make_shared<QStringList>();
        for (int i = 0; i < count; ++i)
            test::answerMessageBox(QMessageBox::Ok, [texts](QMessageBox *box) { *texts << box->text(); }, 30000);
        waitUntil([texts, count] { return texts->size() >= count; }, 30000);
        return *texts;
    }
    QString nextBoxText() { return nextBoxTexts(1).value(0); }
    // What the recorder reported: the files of the recordings stopped, and of those finished.
    struct Reports {
        QStringList stopped;
        QStringList finished;
    };
    // Follows the recorder, which the first start has created.
    std::shared_ptr<Reports> followRecorder()
    {
        auto reports = std::make_shared<Reports>();
        CameraRecorder *recorder = access().get(A::m_recorder);
        EXPECT_NE(recorder, nullptr);
        if (!recorder)
            return reports;
        QObject::connect(recorder, &CameraRecorder::recordingStopped, m_window.get(),
                         [reports](const QString &path) { reports->stopped << path; });
        QObject::connect(recorder, &CameraRecorder::recordingFinished, m_window.get(),
                         [reports](const QString &path) { reports->finished << path; });
        return reports;
    }
    // Lets a held encoder go when the case ends, however it ends, so that a failed case does not
    // leave the window waiting for its files.
    struct HeldEncoder {
        std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(true);
        ~HeldEncoder() { hold->store(false); }
    };
    // The held encoder's queue is full: it holds six pictures and refuses the next.
    bool heldQueueFull()
    {
        CameraRecorder *recorder = access().get(A::m_recorder);
        return recorder && waitUntil([recorder] { return recorder->refusedFrameCount() > 0; }, 30000);
    }
    // A window whose encoders are held, with the fault the case sets, running a recording whose
    // encoder queue is full; the recorder is followed from its start.
    std::shared_ptr<Reports> recordHeld(const HeldEncoder &held, const std::function<void(RecorderEnvironment &)> &fault)
    {
        MainWindowServices services = MainWindowServices::defaults();
        services.recorderEnvironment.holdEncoder = held.hold;
        fault(services.recorderEnvironment);
        MainWindow::setServices(services);
        useCameraWithoutPanAndTilt();
        MainWindow *window = startWindow();
        window->setPreviewEnabled(true);
        window->setRecording(true);
        const std::shared_ptr<Reports> reports = followRecorder();
        EXPECT_TRUE(heldQueueFull());
        return reports;
    }
    // A stopped recording's file is finished away from the window, which shows its toast then.
    bool toastsShown(int count) { return waitUntil([this, count] { return toasts() >= count; }, 30000); }
    // The rig's usual camera has pan and tilt, which puts the window into PTZ mode and holds the
    // processed path; cases that watch the path return to the direct one need a camera without.
    void useCameraWithoutPanAndTilt()
    {
        m_rig->updateCamera(0, [](platform::sim::SimCamera &camera) {
            camera = platform::sim::kestrovaCamera(platform::sim::Profile::Plain);
        });
    }
    // The processing worker sets up its offscreen renderer on the first frame, which takes a
    // while on a software renderer; a recording of a fixed length starts after that.
    void warmUpProcessedPath()
    {
        // A PTZ mode routes the camera to the processed preview without changing the picture.
        CameraVideoWidget *preview = access().get(A::m_videoWidget);
        access().get(A::m_ptzMode) = true;
        access().updatePreviewPath();
        preview->setRecordingActive(true);
        EXPECT_TRUE(framesProcessed(5, 30000));
        preview->setRecordingActive(false);
        access().get(A::m_ptzMode) = false;
        access().updatePreviewPath();
    }
    // Waits until the processing worker has handed out `count` more pictures. On a loaded machine
    // the software renderer may give fewer than the camera's rate.
    bool framesProcessed(int count, int ms)
    {
        int processed = 0;
        const QMetaObject::Connection counting =
            QObject::connect(access().get(A::m_videoWidget), &CameraVideoWidget::outputImageReady, m_window.get(),
                             [&processed] { ++processed; });
        const bool reached = waitUntil([&processed, count] { return processed >= count; }, ms);
        QObject::disconnect(counting);
        return reached;
    }
};

TEST_F(RecordingWindow, WithoutACaptureSessionTheUserIsToldAndNothingChanges)
{
    MainWindow *window = startWindow();
    access().cameraManager().closeCamera();
    ASSERT_EQ(access().cameraManager().getCaptureSession(), nullptr);
    const int events = server().stateEvents;
    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&text](QMessageBox *box) { text = box->text(); });
    window->setRecording(true);
    ASSERT_TRUE(waitUntil([&text] { return !text.isEmpty(); }));
    EXPECT_EQ(text, QStringLiteral("设备未唤醒！"));
    EXPECT_FALSE(access().get(A::m_isRecording));
    EXPECT_EQ(access().get(A::m_recorder), nullptr);
    EXPECT_EQ(access().get(A::m_recordButton)->size(), QSize(60, 36));
    EXPECT_EQ(server().stateEvents, events);
}

TEST_F(RecordingWindow, TwoSecondsOfMatroskaReadBackAndTheButtonAndPathFollow)
{
    if (!test::hasDisplay())
        GTEST_SKIP() << "needs the X server of the test command";
    useCameraWithoutPanAndTilt();
    MainWindow *window = startWindow();
    window->show();
    window->setPreviewEnabled(true);
    chooseFormat(QStringLiteral("mkv"));
    ASSERT_TRUE(access().cameraManager().useVideoOutput());
    const int events = server().stateEvents;

    warmUpProcessedPath();
    window->setRecording(true);
    QToolButton *button = access().get(A::m_recordButton);
    EXPECT_TRUE(access().get(A::m_isRecording));
    EXPECT_EQ(server().stateEvents, events + 1);
    EXPECT_FALSE(access().cameraManager().useVideoOutput());
    // Wide enough for the longest running time beside the icon (the look's text in its font).
    EXPECT_EQ(button->height(), 36);
    EXPECT_GE(button->width(),
              button->iconSize().width() + 4 + QFontMetrics(button->font()).horizontalAdvance(QStringLiteral("99:59:59")));
    EXPECT_EQ(button->objectName(), QStringLiteral("selected"));
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    ASSERT_TRUE(recordedFor(2000));
    ASSERT_TRUE(framesProcessed(40, 60000));
    EXPECT_TRUE(waitUntil([button] { return button->text().startsWith(QStringLiteral("00:00:0")); }));
    // The next recording takes the new container; this one keeps its own.
    chooseFormat(QStringLiteral("mov"));

    window->setRecording(false);
    EXPECT_FALSE(access().get(A::m_isRecording));
    EXPECT_EQ(server().stateEvents, events + 2);
    EXPECT_TRUE(access().cameraManager().useVideoOutput());
    EXPECT_EQ(button->size(), QSize(60, 36));
    EXPECT_EQ(button->objectName(), QStringLiteral("normal"));
    ASSERT_TRUE(toastsShown(1));
    EXPECT_EQ(toasts(), 1);

    const QStringList files = recordedFiles();
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(files.first().endsWith(QStringLiteral(".mkv")));
    const videotest::ProbedFile probed = videotest::probeFile(QDir(recordingsDir()).filePath(files.first()));
    EXPECT_TRUE(probed.opened);
    EXPECT_EQ(probed.videoStreams, 1);
    EXPECT_GT(int(probed.framePts.size()), 30);
}

TEST_F(RecordingWindow, StopWhileIdleResetsTheLookAndNotifiesWithoutAToast)
{
    MainWindow *window = startWindow();
    const int events = server().stateEvents;
    window->setRecording(false);
    EXPECT_EQ(server().stateEvents, events + 1);
    EXPECT_EQ(access().get(A::m_recordButton)->objectName(), QStringLiteral("normal"));
    EXPECT_EQ(toasts(), 0);
}

// The window never waits for a file to be finished: with the encoder held, stopping returns at
// once and shows no toast yet, and the next recording starts while the first file is still being
// finished. Each toast follows its file.
TEST_F(RecordingWindow, StopAndNextStartNeverWaitForTheFile)
{
    if (!test::hasDisplay())
        GTEST_SKIP() << "needs the X server of the test command";
    auto hold = std::make_shared<std::atomic<bool>>(true);
    MainWindowServices services = MainWindowServices::defaults();
    services.recorderEnvironment.holdEncoder = hold;
    MainWindow::setServices(services);
    // Should the window wait for the held encoder after all, it is let go after a while, so that
    // the case fails instead of hanging.
    std::mutex watchdogMutex;
    std::condition_variable watchdogWake;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watchdogMutex);
        if (!watchdogWake.wait_for(lock, std::chrono::seconds(20), [&] { return done; }))
            hold->store(false);
    });
    MainWindow *window = startWindow();
    window->show();
    window->setPreviewEnabled(true);
    warmUpProcessedPath();
    window->setRecording(true);
    ASSERT_TRUE(framesProcessed(5, 30000));

    QElapsedTimer waited;
    waited.start();
    window->setRecording(false);
    const qint64 stopMs = waited.elapsed();
    EXPECT_FALSE(access().get(A::m_isRecording));
    QCoreApplication::processEvents();
    EXPECT_EQ(toasts(), 0) << "the toast came before the file was complete";

    waited.restart();
    window->setRecording(true);
    const qint64 startMs = waited.elapsed();
    EXPECT_TRUE(access().get(A::m_isRecording));
    ASSERT_TRUE(framesProcessed(5, 30000));
    waited.restart();
    window->setRecording(false);
    const qint64 secondStopMs = waited.elapsed();
    {
        std::lock_guard<std::mutex> lock(watchdogMutex);
        done = true;
    }
    watchdogWake.notify_all();
    watchdog.join();
    EXPECT_LT(stopMs, 1000);
    EXPECT_LT(startMs, 1000);
    EXPECT_LT(secondStopMs, 1000);

    hold->store(false);
    EXPECT_TRUE(toastsShown(2));
    EXPECT_EQ(toasts(), 2);
    const QStringList files = recordedFiles();
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(' ')).toStdString();
    for (const QString &name : files)
        EXPECT_TRUE(videotest::probeFile(QDir(recordingsDir()).filePath(name)).decodedToEnd) << name.toStdString();
}

TEST_F(RecordingWindow, ClosingTheWindowMidRecordingLeavesACompleteFile)
{
    if (!test::hasDisplay())
        GTEST_SKIP() << "needs the X server of the test command";
    MainWindow *window = startWindow();
    window->show();
    window->setPreviewEnabled(true);
    chooseFormat(QStringLiteral("mp4"));
    warmUpProcessedPath();
    window->setRecording(true);
    ASSERT_TRUE(recordedFor(1000));
    ASSERT_TRUE(framesProcessed(15, 60000));
    window->close();
    // What the program does before it ends: the file is let complete.
    ASSERT_TRUE(CameraRecorder::finishPendingFiles(10000));
    const QStringList files = recordedFiles();
    ASSERT_EQ(files.size(), 1);
    const videotest::ProbedFile probed = videotest::probeFile(QDir(recordingsDir()).filePath(files.first()));
    EXPECT_TRUE(probed.opened);
    EXPECT_TRUE(probed.decodedToEnd);
    EXPECT_GT(int(probed.framePts.size()), 10);
}

// A window destroyed without a close first (its owner going away) while it records: the recording
// ends as at a close and its file is kept whole. The stop reports a running time the record button
// does not show yet (the window ends a minute on, before the next tick); a shown button that takes
// it then reaches the accessibility tree of a window half taken apart.
TEST_F(RecordingWindow, DestroyingTheWindowMidRecordingKeepsACompleteFile)
{
    if (!test::hasDisplay())
        GTEST_SKIP() << "needs the X server of the test command";
    auto later = std::make_shared<std::atomic<qint64>>(0);
    MainWindowServices services = MainWindowServices::defaults();
    services.recorderEnvironment.monotonic = [steady = platform::steadyClock(), later] {
        return steady() + later->load();
    };
    MainWindow::setServices(services);
    MainWindow *window = startWindow();
    window->show();
    window->setPreviewEnabled(true);
    chooseFormat(QStringLiteral("mkv"));
    liveScene().recordWithAudio = false;
    warmUpProcessedPath();
    window->setRecording(true);
    ASSERT_TRUE(access().get(A::m_isRecording));
    ASSERT_TRUE(framesProcessed(10, 60000));

    later->store(60'000'000);
    m_window.reset();
    ASSERT_TRUE(CameraRecorder::finishPendingFiles(10000));
    const QStringList files = recordedFiles();
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    const videotest::ProbedFile probed = videotest::probeFile(QDir(recordingsDir()).filePath(files.first()));
    EXPECT_TRUE(probed.opened);
    EXPECT_TRUE(probed.decodedToEnd);
    EXPECT_GE(int(probed.framePts.size()), 5);
}

TEST_F(RecordingWindow, SleepStopsTheRecordingBeforeThePreviewClosesAndItsToastFollows)
{
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    window->setRecording(true);
    ASSERT_TRUE(access().get(A::m_isRecording));
    // A recording without a picture leaves no file, and gets no toast.
    ASSERT_TRUE(framesProcessed(3, 30000));
    test::MessageCapture log;
    window->setDeviceSleeping(true);
    const QStringList order = orderedLines(log, {QStringLiteral("[CameraRecorder] 录制停止"),
                                                 QStringLiteral("Camera Pause!"), QStringLiteral("[suspend] 设备已挂起")});
    ASSERT_EQ(order.size(), 3) << order.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(order[0].startsWith(QStringLiteral("[CameraRecorder] 录制停止")));
    EXPECT_EQ(order[1], QStringLiteral("Camera Pause!"));
    EXPECT_FALSE(access().get(A::m_isRecording));
    EXPECT_TRUE(toastsShown(1));
    EXPECT_EQ(toasts(), 1);
}

// The record button and its time are in the preview; switching the preview off by its switch
// during a recording must not leave the recording running out of sight on a stopped camera. It
// stops as at sleep, before the camera does: the plug-ins hear it no longer records, the file is
// finished and plays to its end, and the window says it was saved.
TEST_F(RecordingWindow, SwitchingThePreviewOffStopsAndKeepsTheRecording)
{
    if (!test::hasDisplay())
        GTEST_SKIP() << "needs the X server of the test command";
    MainWindow *window = startWindow();
    window->show();
    ToggleSwitch *preview = access().get(A::m_previewSwitch);
    QTest::mouseClick(preview, Qt::LeftButton, {}, preview->rect().center());
    ASSERT_TRUE(preview->isChecked());
    QToolButton *record = access().get(A::m_recordButton);
    ASSERT_TRUE(waitUntil([record] { return record->isVisible() && record->isEnabled(); }));
    QTest::mouseClick(record, Qt::LeftButton, {}, record->rect().center());
    ASSERT_TRUE(access().get(A::m_isRecording));
    const std::shared_ptr<Reports> reports = followRecorder();
    ASSERT_TRUE(framesProcessed(10, 60000));

    QList<bool> recordingAtEvents;
    server().onState = [this, &recordingAtEvents] { recordingAtEvents << access().get(A::m_isRecording); };
    test::MessageCapture log;
    QTest::mouseClick(preview, Qt::LeftButton, {}, preview->rect().center());
    server().onState = nullptr;

    ASSERT_FALSE(preview->isChecked());
    const bool stillRecording = access().get(A::m_isRecording);
    // A window closed during a recording is not what this case is about; it ends either way.
    if (stillRecording)
        window->setRecording(false);
    EXPECT_FALSE(stillRecording) << "the recording went on without the preview";
    ASSERT_FALSE(recordingAtEvents.isEmpty());
    EXPECT_FALSE(recordingAtEvents.contains(true)) << "a state event still said it was recording";
    const QStringList order =
        orderedLines(log, {QStringLiteral("[CameraRecorder] 录制停止"), QStringLiteral("Camera Pause!")});
    ASSERT_EQ(order.size(), 2) << order.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(order[0].startsWith(QStringLiteral("[CameraRecorder] 录制停止")));
    ASSERT_EQ(reports->stopped.size(), 1);

    ASSERT_TRUE(toastsShown(1)) << "the recording was not told as saved";
    EXPECT_EQ(reports->finished, reports->stopped);
    const QList<CompletionToastWidget *> shown = m_window->findChildren<CompletionToastWidget *>();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first()->kind(), 0);
    const videotest::ProbedFile probed = videotest::probeFile(reports->stopped.first());
    EXPECT_TRUE(probed.decodedToEnd);
    EXPECT_GE(int(probed.framePts.size()), 5);
}

// A camera switch closes the camera and opens the next, which comes up with the preview off; the
// recording does not run on out of sight either, but is stopped, kept and told as saved.
TEST_F(RecordingWindow, ACameraSwitchDuringARecordingStopsAndKeepsIt)
{
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    window->setRecording(true);
    ASSERT_TRUE(access().get(A::m_isRecording));
    const std::shared_ptr<Reports> reports = followRecorder();
    ASSERT_TRUE(framesProcessed(5, 30000));

    ASSERT_TRUE(access().cameraManager().openCamera(access().get(A::m_currentDevice)));
    ASSERT_TRUE(waitUntil([this] { return access().get(A::m_cameraReady); }, 30000));
    ASSERT_FALSE(liveScene().devicePreview);
    const bool stillRecording = access().get(A::m_isRecording);
    if (stillRecording)
        window->setRecording(false);
    EXPECT_FALSE(stillRecording) << "the recording went on without the preview";
    ASSERT_EQ(reports->stopped.size(), 1);
    EXPECT_TRUE(toastsShown(1));
    EXPECT_TRUE(videotest::probeFile(reports->stopped.first()).decodedToEnd);
}

struct SoundCase {
    const char *name;
    bool scene;
    bool sceneFlag;
    int audioStreams;
};

void PrintTo(const SoundCase &c, std::ostream *os)
{
    *os << c.name;
}

class RecordingSoundTest : public RecordingWindow, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(RecordingSoundTest, SoundFollowsTheSceneFlagAndIsOnWithoutAScene)
{
    const SoundCase &c = GetParam();
    platform::sim::SimAudioEndpoint mic;
    mic.id = QStringLiteral("{0.0.1.00000000}.{mic}");
    mic.name = QStringLiteral("Microphone (Kestrova Live Camera)");
    m_rig->addAudioEndpoint(mic);
    m_rig->setCaptureTone(mic.id, platform::sim::SimToneStream::Tone());
    MainWindow *window = startWindow();
    window->show();
    window->setPreviewEnabled(true);
    chooseFormat(QStringLiteral("mkv"));
    warmUpProcessedPath();
    if (c.scene)
        liveScene().recordWithAudio = c.sceneFlag;
    else
        access().get(A::m_currentSceneIndex) = -1;
    window->setRecording(true);
    ASSERT_TRUE(recordedFor(1000));
    ASSERT_TRUE(framesProcessed(10, 60000));
    window->setRecording(false);
    ASSERT_TRUE(toastsShown(1));
    const QStringList files = recordedFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(videotest::probeFile(QDir(recordingsDir()).filePath(files.first())).audioStreams, c.audioStreams);
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordingSoundTest,
                         ::testing::Values(SoundCase{"noScene", false, false, 1},
                                           SoundCase{"sceneWithSound", true, true, 1},
                                           SoundCase{"sceneWithoutSound", true, false, 0}),
                         [](const ::testing::TestParamInfo<SoundCase> &info) { return std::string(info.param.name); });

TEST_F(RecordingWindow, RecorderThatFailsReturnsToIdleWithOneEventAndAPostedBox)
{
    MainWindowServices services = MainWindowServices::defaults();
    services.recorderEnvironment.failEncodingAtFrame = 0;
    MainWindow::setServices(services);
    useCameraWithoutPanAndTilt();
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    const int events = server().stateEvents;

    window->setRecording(true);
    ASSERT_TRUE(waitUntil([this] { return !access().get(A::m_isRecording); }, 15000));
    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&text](QMessageBox *box) { text = box->text(); });
    ASSERT_TRUE(waitUntil([&text] { return !text.isEmpty(); }));
    EXPECT_TRUE(text.startsWith(QStringLiteral("录制失败："))) << text.toStdString();
    // One for the start, one for the failure.
    EXPECT_EQ(server().stateEvents, events + 2);
    EXPECT_EQ(access().get(A::m_recordButton)->objectName(), QStringLiteral("normal"));
    EXPECT_TRUE(access().cameraManager().useVideoOutput());

    // The recorder is usable again afterwards.
    MainWindow::setServices(MainWindowServices::defaults());
    window->setRecording(true);
    EXPECT_TRUE(access().get(A::m_isRecording));
    window->setRecording(false);
}

// A recording that breaks off is told in the interface's language too, around the system's text.
class BrokeOffLanguageTest : public RecordingWindow, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        RecordingWindow::SetUp();
        ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam())));
    }
    void TearDown() override
    {
        RecordingWindow::TearDown();
        MainWindow::setServices(MainWindowServices::defaults());
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
    }
};

TEST_P(BrokeOffLanguageTest, TheFaultIsWordedInTheInterfaceLanguage)
{
    MainWindowServices services = MainWindowServices::defaults();
    services.recorderEnvironment.failEncodingAtFrame = 0;
    MainWindow::setServices(services);
    useCameraWithoutPanAndTilt();
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    window->setRecording(true);
    ASSERT_TRUE(waitUntil([this] { return !access().get(A::m_isRecording); }, 15000));
    const bool english = QByteArray(GetParam()) == "en";
    EXPECT_EQ(nextBoxText().toStdString(),
              english ? "Recording failed: Video encoding failed: Generic error in an external library"
                      : "录制失败：视频编码失败：Generic error in an external library");
}

INSTANTIATE_TEST_SUITE_P(Languages, BrokeOffLanguageTest, ::testing::Values("zh", "en"));

// A recording refused at its start is told in the interface's language too. A file where the
// recordings folder should be stops everyone, root included, from creating the recording there.
TEST_P(BrokeOffLanguageTest, ARefusedStartIsWordedInTheInterfaceLanguage)
{
    MainWindow *window = startWindow();
    const QString folder = recordingsDir();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    window->setRecording(true);
    const QString text = nextBoxText();
    EXPECT_FALSE(access().get(A::m_isRecording));
    const bool english = QByteArray(GetParam()) == "en";
    const QString file = QDir::toNativeSeparators(folder) + QLatin1Char('/');
    const QString system = QString::fromLocal8Bit(std::strerror(ENOTDIR));
    if (english) {
        EXPECT_TRUE(text.startsWith(QStringLiteral("Recording failed: The recording file ") + file)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral(" could not be created: ") + system)) << text.toStdString();
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\p{Han}")))) << text.toStdString();
    } else {
        EXPECT_TRUE(text.startsWith(QStringLiteral("录制失败：无法创建录制文件 ") + file)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("：") + system)) << text.toStdString();
    }
    QFile::remove(folder);
}

// A recording that breaks off: a disk that fills up, an encoder that fails. Where whole fragments
// or pictures were written before, they stand as a playable file, and the box names it after the
// cause; where the disk was full from the first byte, or the encoder failed on the first picture,
// nothing stands, and the box claims nothing.
struct BrokeOffCase {
    const char *name;
    const char *language;
    std::function<void(RecorderEnvironment &)> fault;
    const char *box;
    bool partKept;
};

void PrintTo(const BrokeOffCase &c, std::ostream *os)
{
    *os << c.name;
}

class BrokeOffKeptTest : public RecordingWindow, public ::testing::WithParamInterface<BrokeOffCase> {
protected:
    void SetUp() override
    {
        RecordingWindow::SetUp();
        ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam().language)));
    }
    void TearDown() override
    {
        RecordingWindow::TearDown();
        MainWindow::setServices(MainWindowServices::defaults());
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
    }
};

TEST_P(BrokeOffKeptTest, TheBoxNamesTheFileThatKeptTheFirstPart)
{
    const BrokeOffCase &c = GetParam();
    MainWindowServices services = MainWindowServices::defaults();
    c.fault(services.recorderEnvironment);
    MainWindow::setServices(services);
    useCameraWithoutPanAndTilt();
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    chooseFormat(QStringLiteral("mp4"));
    window->setRecording(true);
    ASSERT_TRUE(access().get(A::m_isRecording));
    ASSERT_TRUE(waitUntil([this] { return !access().get(A::m_isRecording); }, 120000)) << "it never broke off";
    const QString text = nextBoxText();

    QString wanted = QString::fromUtf8(c.box);
    const QStringList files = recordedFiles();
    if (c.partKept) {
        ASSERT_EQ(files.size(), 1);
        const videotest::ProbedFile kept = videotest::probeFile(QDir(recordingsDir()).filePath(files.first()));
        EXPECT_TRUE(kept.decodedToEnd);
        EXPECT_GE(kept.videoSeconds, 1.0);
        wanted += (QByteArray(c.language) == "en" ? QStringLiteral("\nThe part recorded before the fault was kept: ")
                                                  : QStringLiteral("\n出错前录下的部分已保留："))
                  + files.first();
    } else {
        EXPECT_TRUE(files.isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_EQ(text.toStdString(), wanted.toStdString());
}

// The disk takes `bytes`, then refuses every write as a full one does.
void diskFillsAfter(RecorderEnvironment &e, qint64 bytes)
{
    e.failWritesAfterBytes = bytes;
    e.failWritesWith = ENOSPC;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BrokeOffKeptTest,
    ::testing::Values(
        // Room for a few seconds of the simulated camera's picture; a fragment holds one.
        BrokeOffCase{"diskFillsUp", "zh", [](RecorderEnvironment &e) { diskFillsAfter(e, 400'000); },
                     "录制失败：磁盘空间不足。", true},
        BrokeOffCase{"diskFillsUpEnglish", "en", [](RecorderEnvironment &e) { diskFillsAfter(e, 400'000); },
                     "Recording failed: The disk is full.", true},
        BrokeOffCase{"diskFullFromTheStart", "zh", [](RecorderEnvironment &e) { diskFillsAfter(e, 0); },
                     "录制失败：磁盘空间不足。", false},
        BrokeOffCase{"diskFullFromTheStartEnglish", "en", [](RecorderEnvironment &e) { diskFillsAfter(e, 0); },
                     "Recording failed: The disk is full.", false},
        BrokeOffCase{"encoderFailsLater", "zh", [](RecorderEnvironment &e) { e.failEncodingAtFrame = 45; },
                     "录制失败：视频编码失败：Generic error in an external library", true},
        BrokeOffCase{"encoderFailsAtOnce", "zh", [](RecorderEnvironment &e) { e.failEncodingAtFrame = 0; },
                     "录制失败：视频编码失败：Generic error in an external library", false}),
    [](const ::testing::TestParamInfo<BrokeOffCase> &info) { return std::string(info.param.name); });

// The record button says what it does in every state it comes back to, and the running time
// while it records: after a start the system refused and after a recording that ended badly as
// much as before the first one.
enum class RecordEnd { None, Running, Refused, BrokeOff, DiskFull };

struct RecordButtonCase {
    const char *name;
    const char *language;
    RecordEnd end;
};

void PrintTo(const RecordButtonCase &c, std::ostream *os)
{
    *os << c.name;
}

class RecordButtonTextTest : public RecordingWindow, public ::testing::WithParamInterface<RecordButtonCase> {
protected:
    void SetUp() override
    {
        RecordingWindow::SetUp();
        ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam().language)));
        QApplication::setFont(applicationFont());
    }
    void TearDown() override
    {
        if (m_window && access().get(A::m_isRecording))
            m_window->setRecording(false);
        RecordingWindow::TearDown();
        MainWindow::setServices(MainWindowServices::defaults());
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
    }
};

TEST_P(RecordButtonTextTest, TheButtonShowsItsWholeText)
{
    const RecordButtonCase &c = GetParam();
    const bool english = QByteArray(c.language) == "en";
    MainWindowServices services = MainWindowServices::defaults();
    if (c.end == RecordEnd::BrokeOff)
        services.recorderEnvironment.failEncodingAtFrame = 0;
    if (c.end == RecordEnd::DiskFull) {
        services.recorderEnvironment.failWritesAfterBytes = 0;
        services.recorderEnvironment.failWritesWith = ENOSPC;
    }
    MainWindow::setServices(services);
    useCameraWithoutPanAndTilt();
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    const QString folder = recordingsDir();
    if (c.end == RecordEnd::Refused) {
        // A file where the folder should be: nobody can create the recording there.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
    }

    QString box;
    if (c.end != RecordEnd::None) {
        window->setRecording(true);
        if (c.end != RecordEnd::Running) {
            EXPECT_TRUE(waitUntil([this] { return !access().get(A::m_isRecording); }, 15000));
            box = nextBoxText();
        }
    }
    const QString failed = english ? QStringLiteral("Recording failed: ") : QStringLiteral("录制失败：");
    switch (c.end) {
    case RecordEnd::Refused:
        EXPECT_TRUE(box.startsWith(failed)) << box.toStdString();
        QFile::remove(folder);
        break;
    case RecordEnd::BrokeOff:
        EXPECT_TRUE(box.startsWith(failed)) << box.toStdString();
        break;
    case RecordEnd::DiskFull:
        EXPECT_EQ(box, failed + (english ? QStringLiteral("The disk is full.") : QStringLiteral("磁盘空间不足。")));
        break;
    default:
        break;
    }
    QCoreApplication::processEvents();

    QToolButton *button = access().get(A::m_recordButton);
    QString painted;
    QRectF ink;
    for (const test::DrawnText &item : test::drawnTexts(button)) {
        painted += item.text;
        ink = ink.isNull() ? item.box : ink.united(item.box);
    }
    if (c.end == RecordEnd::Running)
        EXPECT_TRUE(painted.startsWith(QStringLiteral("00:00:0"))) << painted.toStdString();
    else
        EXPECT_EQ(painted, english ? QStringLiteral("Record") : QStringLiteral("录制"));
    // Half a pixel of slack for the fractional advances of the text engine.
    EXPECT_GE(ink.left(), -0.5);
    EXPECT_LE(ink.right(), button->width() + 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    States, RecordButtonTextTest,
    ::testing::Values(RecordButtonCase{"idle", "zh", RecordEnd::None},
                      RecordButtonCase{"idleEnglish", "en", RecordEnd::None},
                      RecordButtonCase{"recording", "zh", RecordEnd::Running},
                      RecordButtonCase{"recordingEnglish", "en", RecordEnd::Running},
                      RecordButtonCase{"refusedStart", "zh", RecordEnd::Refused},
                      RecordButtonCase{"refusedStartEnglish", "en", RecordEnd::Refused},
                      RecordButtonCase{"brokeOff", "zh", RecordEnd::BrokeOff},
                      RecordButtonCase{"brokeOffEnglish", "en", RecordEnd::BrokeOff},
                      RecordButtonCase{"diskFull", "zh", RecordEnd::DiskFull},
                      RecordButtonCase{"diskFullEnglish", "en", RecordEnd::DiskFull}),
    [](const ::testing::TestParamInfo<RecordButtonCase> &info) { return std::string(info.param.name); });

struct FolderGoneCase {
    const char *name;
    // A file stood where the folder should be, and is removed; otherwise the folder is deleted.
    bool fileInItsPlace;
};

void PrintTo(const FolderGoneCase &c, std::ostream *os)
{
    *os << c.name;
}

class RecordingsFolderGoneTest : public RecordingWindow, public ::testing::WithParamInterface<FolderGoneCase> {
protected:
    // A recording that gets pictures and is stopped, until its file is complete and told as saved.
    // Followed by its own reports: an earlier toast may have gone by then on a busy machine.
    void recordAFew()
    {
        m_window->setRecording(true);
        ASSERT_TRUE(access().get(A::m_isRecording));
        const std::shared_ptr<Reports> reports = followRecorder();
        ASSERT_TRUE(framesProcessed(3, 30000));
        m_window->setRecording(false);
        ASSERT_EQ(reports->stopped.size(), 1);
        ASSERT_TRUE(waitUntil([&reports] { return reports->finished.size() == 1; }, 30000));
        EXPECT_GE(toasts(), 1) << "the file was not told as saved";
    }
};

// The recordings folder goes while the program runs; the next recording makes it again and writes
// its file there. A folder that cannot be made (a file in its place) is reported on every try.
TEST_P(RecordingsFolderGoneTest, TheNextRecordingMakesTheFolderAgain)
{
    const FolderGoneCase &c = GetParam();
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    const QString folder = recordingsDir();
    if (c.fileInItsPlace) {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString refused = QStringLiteral("录制失败：无法创建录制文件 ");
        const QString cause = QStringLiteral("：") + QString::fromLocal8Bit(std::strerror(ENOTDIR));
        for (int attempt = 0; attempt < 2; ++attempt) {
            window->setRecording(true);
            const QString text = nextBoxText();
            EXPECT_TRUE(text.startsWith(refused) && text.endsWith(cause)) << attempt << ": " << text.toStdString();
            ASSERT_FALSE(access().get(A::m_isRecording));
        }
        ASSERT_TRUE(QFile::remove(folder));
    } else {
        recordAFew();
        ASSERT_EQ(recordedFiles().size(), 1);
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }

    recordAFew();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    const QStringList files = recordedFiles();
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(videotest::probeFile(QDir(folder).filePath(files.first())).decodedToEnd);
}

INSTANTIATE_TEST_SUITE_P(Ways, RecordingsFolderGoneTest,
                         ::testing::Values(FolderGoneCase{"deleted", false}, FolderGoneCase{"fileInItsPlaceRemoved", true}),
                         [](const ::testing::TestParamInfo<FolderGoneCase> &info) { return std::string(info.param.name); });

// Recordings that break off one after another (an encoder that fails at once) leave one box saying
// so, the newest, not one each. The recordings are started from a timer, as a plug-in starts them,
// so that they go on whichever event loop runs.
TEST_F(RecordingWindow, RecordingsThatBreakOffLeaveOneBoxOpen)
{
    MainWindowServices services = MainWindowServices::defaults();
    services.recorderEnvironment.failEncodingAtFrame = 0;
    MainWindow::setServices(services);
    useCameraWithoutPanAndTilt();
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    constexpr int kRecordings = 3;
    const QString brokeOff = QStringLiteral("录制失败：");
    struct Run {
        int started = 0;
        int most = 0;
        int openAtEnd = -1;
        bool done = false;
    };
    auto run = std::make_shared<Run>();
    const MainWindowTestAccess a = access();
    test::poll(
        [run, window, a, brokeOff] {
            run->most = std::max(run->most, int(test::visibleBoxes(brokeOff).size()));
            if (a.get(A::m_isRecording))
                return false; // the last one has not broken off yet
            if (run->started < kRecordings) {
                window->setRecording(true);
                ++run->started;
                return false;
            }
            run->openAtEnd = test::closeAllOnceShown(brokeOff);
            run->done = run->openAtEnd > 0;
            return run->done;
        },
        60000);
    ASSERT_TRUE(waitUntil([run] { return run->done; }, 70000));
    EXPECT_EQ(run->openAtEnd, 1);
    EXPECT_EQ(run->most, 1);
    EXPECT_FALSE(access().get(A::m_isRecording));
    MainWindow::setServices(MainWindowServices::defaults());
}

// The first recording after a start with the preview off, stopped before the processing path
// has handed out a picture: nothing reached the recorder and no file was made, and the window
// says so rather than offering an empty folder.
TEST_F(RecordingWindow, ARecordingThatGotNoPictureIsToldSoInsteadOfComplete)
{
    MainWindow *window = startWindow();
    ASSERT_FALSE(liveScene().devicePreview);
    window->setRecording(true);
    ASSERT_TRUE(access().get(A::m_isRecording));
    const std::shared_ptr<Reports> reports = followRecorder();
    window->setRecording(false);
    EXPECT_EQ(nextBoxText().toStdString(), "录制文件未生成：没有画面送达录制器。");
    EXPECT_EQ(reports->finished, reports->stopped);
    EXPECT_EQ(toasts(), 0);
    EXPECT_TRUE(recordedFiles().isEmpty()) << recordedFiles().join(QLatin1Char(' ')).toStdString();
}

struct FinishingFaultCase {
    const char *name;
    const char *language;
    std::function<void(RecorderEnvironment &)> fault;
    // The cause as the box says it; "%1" stands for the system's text of `systemError` (an errno)
    // or, where that is 0, FFmpeg's fixed text of the encoder's refusal.
    const char *cause;
    int systemError;
    bool partKept;
};

void PrintTo(const FinishingFaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class FinishingFaultTest : public RecordingWindow, public ::testing::WithParamInterface<FinishingFaultCase> {
protected:
    void SetUp() override
    {
        RecordingWindow::SetUp();
        ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam().language)));
    }
    void TearDown() override
    {
        RecordingWindow::TearDown();
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
    }
};

// The file is finished after the stop; a fault met then (a disk that fills, a quota used up, a
// device that fails, an encoder that fails) is told with its cause, in the interface's language
// around the system's own text, never as a complete recording.
TEST_P(FinishingFaultTest, AFaultWhileTheFileIsFinishedIsToldWithItsCause)
{
    const FinishingFaultCase &c = GetParam();
    // Held, the encoder takes no picture before the stop, so that every write comes after it.
    HeldEncoder held;
    const std::shared_ptr<Reports> reports = recordHeld(held, c.fault);
    m_window->setRecording(false);
    ASSERT_EQ(reports->stopped.size(), 1);
    const QString path = reports->stopped.first();

    held.hold->store(false);
    const bool english = QByteArray(c.language) == "en";
    const QString system = c.systemError ? QString::fromLocal8Bit(std::strerror(c.systemError))
                                         : QStringLiteral("Generic error in an external library");
    QString wanted = (english ? QStringLiteral("Could not save: %1\n") : QStringLiteral("保存失败：%1\n")).arg(path)
                     + QString::fromUtf8(c.cause).arg(system);
    if (c.partKept)
        wanted += english ? QStringLiteral("\nThe part recorded before the fault was kept.")
                          : QStringLiteral("\n出错前录下的部分已保留。");
    EXPECT_EQ(nextBoxText().toStdString(), wanted.toStdString());
    EXPECT_EQ(reports->finished, reports->stopped);
    EXPECT_EQ(toasts(), 0);
    EXPECT_EQ(QFileInfo::exists(path), c.partKept);
}

void diskRefuses(RecorderEnvironment &e, int error)
{
    e.failWritesAfterBytes = 0;
    e.failWritesWith = error;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FinishingFaultTest,
    ::testing::Values(
        FinishingFaultCase{"diskFull", "zh", [](RecorderEnvironment &e) { diskRefuses(e, ENOSPC); }, "磁盘空间不足。",
                           ENOSPC, false},
        FinishingFaultCase{"diskFullEnglish", "en", [](RecorderEnvironment &e) { diskRefuses(e, ENOSPC); },
                           "The disk is full.", ENOSPC, false},
        FinishingFaultCase{"quota", "zh", [](RecorderEnvironment &e) { diskRefuses(e, EDQUOT); }, "磁盘配额已用完。",
                           EDQUOT, false},
        FinishingFaultCase{"quotaEnglish", "en", [](RecorderEnvironment &e) { diskRefuses(e, EDQUOT); },
                           "The disk quota is used up.", EDQUOT, false},
        FinishingFaultCase{"ioError", "zh", [](RecorderEnvironment &e) { diskRefuses(e, EIO); }, "录制文件无法写入：%1",
                           EIO, false},
        FinishingFaultCase{"ioErrorEnglish", "en", [](RecorderEnvironment &e) { diskRefuses(e, EIO); },
                           "The recording file could not be written: %1", EIO, false},
        FinishingFaultCase{"encoderFails", "zh", [](RecorderEnvironment &e) { e.failEncodingAtFrame = 2; },
                           "视频编码失败：%1", 0, true},
        FinishingFaultCase{"encoderFailsEnglish", "en", [](RecorderEnvironment &e) { e.failEncodingAtFrame = 2; },
                           "Video encoding failed: %1", 0, true}),
    [](const ::testing::TestParamInfo<FinishingFaultCase> &info) { return std::string(info.param.name); });

// One recording is still being finished when the next breaks off mid-way; both end badly. Each is
// told as itself: the first with its own file's fault, the second as a failed recording, and
// neither takes a completion toast.
TEST_F(RecordingWindow, ARecordingThatBreaksOffWhileAnEarlierOneIsFinishedIsToldAsItself)
{
    HeldEncoder held;
    const std::shared_ptr<Reports> reports =
        recordHeld(held, [](RecorderEnvironment &e) { e.failEncodingAtFrame = 0; });
    MainWindow *window = m_window.get();
    window->setRecording(false);
    ASSERT_EQ(reports->stopped.size(), 1);
    const QString first = reports->stopped.first();
    window->setRecording(true);
    ASSERT_TRUE(heldQueueFull());

    held.hold->store(false);
    QStringList texts = nextBoxTexts(2);
    EXPECT_TRUE(waitUntil([&reports] { return reports->finished.size() == 2; }, 30000)) << reports->finished.size();
    EXPECT_FALSE(access().get(A::m_isRecording));
    texts.sort();
    ASSERT_EQ(texts.size(), 2) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("保存失败：%1\n视频编码失败：").arg(first))) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("录制失败："))) << texts[1].toStdString();
    EXPECT_EQ(toasts(), 0);
}

// ---- photos -------------------------------------------------------------------------------

class PhotoWindow : public SwitchWindow {
protected:
    QString picturesDir() const { return DataFolders::picturesDir(DataFolders::userJsonDir()); }
    QStringList photos() const { return QDir(picturesDir()).entryList(QDir::Files, QDir::Name); }
    MainWindow *startWithPicture()
    {
        MainWindow *window = startWindow();
        window->show();
        // A PTZ mode keeps the picture on the processed path unchanged, where it can be read.
        access().get(A::m_ptzMode) = true;
        window->setPreviewEnabled(true);
        CameraVideoWidget *preview = access().get(A::m_videoWidget);
        EXPECT_TRUE(waitUntil([preview] { return !preview->currentImage().isNull(); }, 10000));
        return window;
    }
};

TEST_F(PhotoWindow, PhotoIsNamedByTheTimeAndHoldsTheFrame)
{
    MainWindow *window = startWithPicture();
    window->takePhoto();
    const QStringList files = photos();
    ASSERT_EQ(files.size(), 1);
    static const QRegularExpression name(QStringLiteral(R"(^\d{2}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}_\d{3}(_\d+)?\.jpg$)"));
    EXPECT_TRUE(name.match(files.first()).hasMatch()) << files.first().toStdString();
    QImageReader reader(QDir(picturesDir()).filePath(files.first()));
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(1920, 1080));
}

TEST_F(PhotoWindow, PhotosInOneMillisecondBothSurvive)
{
    const QDateTime held(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
    MainWindowServices services = MainWindowServices::defaults();
    services.now = [held] { return held; };
    MainWindow::setServices(services);
    MainWindow *window = startWithPicture();
    window->takePhoto();
    window->takePhoto();
    EXPECT_EQ(photos(), QStringList({QStringLiteral("24_03_05_14_07_09_042.jpg"),
                                     QStringLiteral("24_03_05_14_07_09_042_1.jpg")}));
}

// How near a sampled pixel is to a mark's colour: the picture went through YUV and JPEG.
bool near(QRgb actual, QRgb expected)
{
    return std::abs(qRed(actual) - qRed(expected)) < 60 && std::abs(qGreen(actual) - qGreen(expected)) < 60
           && std::abs(qBlue(actual) - qBlue(expected)) < 60;
}

// The camera's four corner marks where the preview shows them: mirrored first, then turned a
// quarter clockwise `turns` times.
::testing::AssertionResult showsTheMarks(const QImage &photo, bool mirrorH, bool mirrorV, int turns)
{
    using platform::sim::SimScene;
    const QSize frame(1920, 1080);
    if (photo.isNull())
        return ::testing::AssertionFailure() << "no picture";
    const QSize expected = turns % 2 ? frame.transposed() : frame;
    if (photo.size() != expected)
        return ::testing::AssertionFailure() << "size " << photo.width() << "x" << photo.height();
    struct Mark {
        Qt::Corner corner;
        QRgb colour;
    };
    for (const Mark &m : {Mark{Qt::TopLeftCorner, SimScene::kTopLeft}, Mark{Qt::TopRightCorner, SimScene::kTopRight},
                          Mark{Qt::BottomLeftCorner, SimScene::kBottomLeft},
                          Mark{Qt::BottomRightCorner, SimScene::kBottomRight}}) {
        QPoint p = SimScene::markCentre(frame, m.corner);
        QSize size = frame;
        if (mirrorH)
            p.setX(size.width() - 1 - p.x());
        if (mirrorV)
            p.setY(size.height() - 1 - p.y());
        for (int i = 0; i < turns; ++i) {
            // Clockwise, (x, y) goes to (H - 1 - y, x).
            p = QPoint(size.height() - 1 - p.y(), p.x());
            size.transpose();
        }
        const QRgb seen = photo.pixel(p);
        if (!near(seen, m.colour))
            return ::testing::AssertionFailure() << "mark of corner " << int(m.corner) << " at " << p.x() << ","
                                                 << p.y() << " is #" << std::hex << seen << ", not #" << m.colour;
    }
    return ::testing::AssertionSuccess();
}

struct PhotoPathCase {
    const char *name;
    bool direct;
    bool mirrorH;
    bool mirrorV;
    int turnsRight;
};

void PrintTo(const PhotoPathCase &c, std::ostream *os)
{
    *os << c.name;
}

class PhotoPathTest : public PhotoWindow, public ::testing::WithParamInterface<PhotoPathCase> {};

// The photo is the picture the preview shows, on the direct path (whose native window no grab
// can see) as on the processed one.
TEST_P(PhotoPathTest, PhotoHoldsThePictureAsThePreviewShowsIt)
{
    const PhotoPathCase &c = GetParam();
    MainWindow *window = startWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    access().get(A::m_ptzMode) = false;
    access().get(A::m_panoramaMode) = false;
    for (int i = 0; i < c.turnsRight; ++i)
        access().rotateRight();
    if (c.mirrorH)
        access().toggleFlipHorizontal();
    if (c.mirrorV)
        access().toggleFlipVertical();
    window->setPreviewEnabled(true);
    if (c.direct) {
        QVideoWidget *direct = access().get(A::m_directVideoWidget);
        ASSERT_TRUE(direct->isVisible()) << "not on the direct path";
        ASSERT_TRUE(waitUntil([direct] { return direct->videoSink()->videoFrame().isValid(); }, 10000));
    } else {
        CameraVideoWidget *preview = access().get(A::m_videoWidget);
        ASSERT_TRUE(preview->isVisible()) << "not on the processed path";
        ASSERT_TRUE(waitUntil([preview] { return !preview->currentImage().isNull(); }, 10000));
    }
    window->takePhoto();
    const QStringList files = photos();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(showsTheMarks(QImage(QDir(picturesDir()).filePath(files.first())), c.mirrorH, c.mirrorV, c.turnsRight));
}

INSTANTIATE_TEST_SUITE_P(Paths, PhotoPathTest,
                         ::testing::Values(PhotoPathCase{"Direct", true, false, false, 0},
                                           PhotoPathCase{"TurnedAndMirrored", false, true, false, 1},
                                           PhotoPathCase{"UpsideDownMirror", false, false, true, 0}),
                         [](const ::testing::TestParamInfo<PhotoPathCase> &info) { return std::string(info.param.name); });

struct FallbackCase {
    const char *name;
    bool processedVisible;
    bool directVisible;
    // Whether a picture of the camera is saved; otherwise the user is told there is none.
    bool saved;
};

void PrintTo(const FallbackCase &c, std::ostream *os)
{
    *os << c.name;
}

class PhotoFallbackTest : public PhotoWindow, public ::testing::WithParamInterface<FallbackCase> {};

// The frames run to the processed preview here, so the direct one holds none and only grabs are
// left behind it, which see the empty panel: that is no photo.
TEST_P(PhotoFallbackTest, PhotoComesFromTheFirstSourceThatHoldsAPicture)
{
    const FallbackCase &c = GetParam();
    MainWindow *window = startWithPicture();
    access().get(A::m_videoWidget)->setVisible(c.processedVisible);
    access().get(A::m_directVideoWidget)->setVisible(c.directVisible);
    QString text;
    if (!c.saved)
        test::answerMessageBox(QMessageBox::Ok, [&text](QMessageBox *box) { text = box->text(); });
    window->takePhoto();
    const QStringList files = photos();
    if (c.saved) {
        ASSERT_EQ(files.size(), 1);
        EXPECT_TRUE(showsTheMarks(QImage(QDir(picturesDir()).filePath(files.first())), false, false, 0));
    } else {
        EXPECT_TRUE(files.isEmpty()) << files.join(QLatin1Char(',')).toStdString();
        ASSERT_TRUE(waitUntil([&text] { return !text.isEmpty(); }));
        EXPECT_EQ(text, QStringLiteral("当前无可用画面，请稍后再试。"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PhotoFallbackTest,
    ::testing::Values(FallbackCase{"processed", true, false, true}, FallbackCase{"directWithoutFrames", false, true, false},
                      FallbackCase{"container", false, false, false}),
    [](const ::testing::TestParamInfo<FallbackCase> &info) { return std::string(info.param.name); });

TEST_F(PhotoWindow, UnwritableFolderIsReported)
{
    MainWindow *window = startWithPicture();
    // A file where the folder should be: neither the folder nor the photo can be made.
    QDir().mkpath(QFileInfo(picturesDir()).path());
    QFile blocker(picturesDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&text](QMessageBox *box) { text = box->text(); });
    window->takePhoto();
    ASSERT_TRUE(waitUntil([&text] { return !text.isEmpty(); }));
    EXPECT_TRUE(text.startsWith(QStringLiteral("保存失败：") + picturesDir() + QLatin1Char('/'))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(".jpg\n无法创建照片文件：") + QString::fromLocal8Bit(std::strerror(ENOTDIR))))
        << text.toStdString();
}

struct PhotoFaultCase {
    const char *name;
    const char *language;
    int error;
    // The cause as the box says it; "%1" stands for the system's text of `error`.
    const char *cause;
};

void PrintTo(const PhotoFaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class PhotoFaultTest : public PhotoWindow, public ::testing::WithParamInterface<PhotoFaultCase> {
protected:
    void SetUp() override
    {
        PhotoWindow::SetUp();
        ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam().language)));
    }
    void TearDown() override
    {
        PhotoWindow::TearDown();
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
    }
};

// A photo the disk refuses is told with its cause, in the log and in the box, in the interface's
// language around the system's text; no half-written file stays behind.
TEST_P(PhotoFaultTest, ARefusedWriteNamesItsCause)
{
    const PhotoFaultCase &c = GetParam();
    const QDateTime held(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
    MainWindowServices services = MainWindowServices::defaults();
    services.now = [held] { return held; };
    services.photoFaults.writeWith = c.error;
    MainWindow::setServices(services);
    MainWindow *window = startWithPicture();
    test::MessageCapture log;
    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&text](QMessageBox *box) { text = box->text(); });
    window->takePhoto();
    ASSERT_TRUE(waitUntil([&text] { return !text.isEmpty(); }));

    const QString path = QDir(picturesDir()).filePath(QStringLiteral("24_03_05_14_07_09_042.jpg"));
    const QString system = QString::fromLocal8Bit(std::strerror(c.error));
    const bool english = QByteArray(c.language) == "en";
    const QString wanted = (english ? QStringLiteral("Could not save: %1\n") : QStringLiteral("保存失败：%1\n")).arg(path)
                           + QString::fromUtf8(c.cause).arg(system);
    EXPECT_EQ(text.toStdString(), wanted.toStdString());
    EXPECT_EQ(log.count(QStringLiteral("[MainWindow] 照片保存失败: ") + path + QLatin1Char(' ') + system), 1)
        << log.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(photos().isEmpty()) << photos().join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PhotoFaultTest,
    ::testing::Values(PhotoFaultCase{"diskFull", "zh", ENOSPC, "磁盘空间不足。"},
                      PhotoFaultCase{"diskFullEnglish", "en", ENOSPC, "The disk is full."},
                      PhotoFaultCase{"ioError", "zh", EIO, "照片无法写入：%1"},
                      PhotoFaultCase{"ioErrorEnglish", "en", EIO, "The photo could not be written: %1"}),
    [](const ::testing::TestParamInfo<PhotoFaultCase> &info) { return std::string(info.param.name); });

TEST_F(PhotoWindow, WithoutALiveRecordTheTransformPhotoAndMicrophoneActionsDoNothing)
{
    MainWindow *window = startWindow();
    access().get(A::m_scenes).clear();
    access().rotateLeft();
    access().rotateRight();
    access().toggleFlipHorizontal();
    access().toggleFlipVertical();
    access().toggleRecordWithAudio();
    window->takePhoto();
    EXPECT_TRUE(photos().isEmpty());
    EXPECT_EQ(access().get(A::m_videoWidget)->rotation(), 0);
}

} // namespace
