#include "mainwindow/MainWindow.h"

#include "app/Configer.h"
#include "app/TranslationManager.h"
#include "camera/MicrophoneWatcher.h"
#include "mainwindow/CameraEffectWorker.h"
#include "mainwindow/IIpcServer.h"
#include "video/CameraRecorder.h"
#include "video/CameraVideoWidget.h"
#include "video/QueuedHandOff.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/BeautifyWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QMediaDevices>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

namespace {

MainWindow::IpcServerFactory &ipcServerFactory()
{
    static MainWindow::IpcServerFactory factory;
    return factory;
}

MainWindowServices &installedServices()
{
    static MainWindowServices services = MainWindowServices::defaults();
    return services;
}

// Quits the effect thread and waits a bounded time: a device call that hangs must not keep the
// window from closing. A thread still running after that is let go instead of destroyed, which
// would abort the process; the process ends right after the window anyway.
void stopEffectThread(QThread *&thread, CameraEffectWorker *&worker)
{
    if (!thread)
        return;
    thread->quit();
    const bool ended = thread->wait(3000);
    // Either the worker went with its thread, or it is stuck in a write: nothing more is posted.
    worker = nullptr;
    if (ended) {
        // The worker's destructor handed over everything the thread did.
        handoff::receive();
        return;
    }
    qWarning() << "[MainWindow] 效果线程 3000 ms 内未结束(设备写入未返回), 与窗口分离, 随进程结束";
    thread->setParent(nullptr);
    thread = nullptr;
}

} // namespace

void MainWindow::setIpcServerFactory(IpcServerFactory factory)
{
    ipcServerFactory() = std::move(factory);
}

void MainWindow::setServices(MainWindowServices services)
{
    installedServices() = std::move(services);
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), m_services(installedServices())
{
    initJsonFiles();
    initEffectRegistry();
    initEffectWorker();
    initUi();
    initListeners_TitleBar();
    initListeners_ContentArea();
    finishInit();
    qApp->installEventFilter(this);
    startIpcServer();
}

void MainWindow::startIpcServer()
{
    if (const IpcServerFactory &factory = ipcServerFactory()) {
        m_ipcServer = factory(this);
        if (m_ipcServer)
            m_ipcServer->start();
    }
}

MainWindow::~MainWindow()
{
    // The application filter reads members; the camera manager below is destroyed after them and
    // still emits while it closes its camera, so the filter goes first.
    qApp->removeEventFilter(this);
    qDebug() << "[MainWindow] 析构开始";
    // A device task still queued behind a hung write must find no window when it finally runs.
    m_effectTasks->windowAlive = false;
    finishRecordingForGood();
    disconnect(&m_cameraManager, nullptr, this, nullptr);
    stopEffectThread(m_effectThread, m_effectWorker);
    if (m_cameraManagerOwner.use_count() > 1) {
        // A hung write keeps the manager beyond the window: it must not feed the window's widgets.
        m_cameraManager.setVideoWidget(nullptr);
        m_cameraManager.setVideoOutput(nullptr);
    }
    qDebug() << "[MainWindow] 析构完成";
    // The effects panel has no parent, so nothing else would delete it.
    delete m_beautifyWidget.data();
}

void MainWindow::finishRecordingForGood()
{
    if (!m_recorder)
        return;
    // As a child the recorder would outlive the window's members, and stopping in its destructor
    // would still report the running time and any fault to them. It is ended here instead, while
    // the window is whole: the recording stops as at a close and its file is finished on its own.
    disconnect(m_recorder, nullptr, this, nullptr);
    endRecordingFeed();
    if (m_recorder->isRecording())
        m_recorder->stop();
    m_isRecording = false;
    delete m_recorder;
    m_recorder = nullptr;
}

void MainWindow::finishInit()
{
    QTimer::singleShot(100, this, &MainWindow::runStartupTask);

    {
        const QSignalBlocker blocker(m_languageCombo);
        const QString language = TranslationManager::instance().language();
        for (int i = 0; i < m_languageCombo->count(); ++i) {
            if (m_languageCombo->itemData(i).toString() == language) {
                m_languageCombo->setCurrentIndex(i);
                break;
            }
        }
    }

    m_recordFormat = Configer::instance()
                         ->getString(QStringLiteral("CameraConfig/RecordFileFormat"), QStringLiteral("mp4"))
                         .trimmed()
                         .toLower();
    {
        const QSignalBlocker blocker(m_recordFormatCombo);
        int index = 0;
        for (int i = 0; i < m_recordFormatCombo->count(); ++i) {
            if (m_recordFormatCombo->itemData(i).toString().trimmed().toLower() == m_recordFormat) {
                index = i;
                break;
            }
        }
        m_recordFormatCombo->setCurrentIndex(index);
        // A stored value that names no container falls back to the first item; the setting itself
        // is left as the user wrote it.
        m_recordFormat = m_recordFormatCombo->currentData().toString().trimmed().toLower();
    }

    m_audioInputDeviceId =
        Configer::instance()->getString(QStringLiteral("CameraConfig/AudioInputDeviceId"), QString());
    refreshAudioInputCombo();
    refreshMicVolumeFromSystem();

    if (!m_audioDevices) {
        m_audioDevices = new MicrophoneWatcher(this);
        connect(m_audioDevices, &MicrophoneWatcher::microphonesChanged, this, &MainWindow::scheduleAudioInputsRefresh);
    }

    // Made here, before it is first switched on, so plug-in commands and the switch find it.
    m_virtualCamera = new VirtualCameraOutput(this);
    m_virtualCamera->setResolution(1920, 1080);
    m_virtualCamera->setFps(30);
    if (m_videoWidget)
        m_videoWidget->setVirtualCameraOutput(m_virtualCamera);
    connect(m_virtualCamera, &VirtualCameraOutput::errorOccurred, this, &MainWindow::onVirtualCameraError);
    connect(m_virtualCamera, &VirtualCameraOutput::sendRefused, this, &MainWindow::onVirtualCameraSendRefused,
            Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    runCloseSequence();
    qDebug() << "[MainWindow] closeEvent 完成, 即将调用 QMainWindow::closeEvent";
    QMainWindow::closeEvent(event);
    event->accept();
    qDebug() << "[MainWindow] QMainWindow::closeEvent 返回";
}

void MainWindow::runCloseSequence()
{
    // A second close (the button after a signal, say) finds everything already let go.
    if (m_closeSequenceDone)
        return;
    m_closeSequenceDone = true;
    qDebug() << "[MainWindow] closeEvent 进入";
    // The effects panel is a window of its own: left open it would keep the program running.
    if (m_beautifyWidget) {
        m_beautifyWidget->hide();
        m_beautifyWidget->deleteLater();
    }
    if (m_currentSceneIndex >= 0 && m_currentSceneIndex < m_sceneSlotCount)
        Configer::instance()->setInt(QStringLiteral("UIConfig/LastSceneIndex"), m_currentSceneIndex);
    if (m_recorder && m_recorder->isRecording())
        m_recorder->stop();
    stopMicLevelMonitor();
    if (m_fpsTimer)
        m_fpsTimer->stop();
    if (m_virtualCameraOn) {
        m_virtualCameraOn = false;
        if (m_virtualCamera)
            m_virtualCamera->stop();
        if (m_videoWidget)
            m_videoWidget->setVirtualCameraOutputEnabled(false);
    }
    m_cameraManager.setCameraActive(false);
    m_cameraManager.setVideoWidget(nullptr);
    m_cameraManager.setVideoOutput(nullptr);
    m_cameraManager.closeCamera();
    stopEffectThread(m_effectThread, m_effectWorker);
    if (m_virtualCamera) {
        // The preview widget holds the output by a plain pointer; it must not outlive it there.
        if (m_videoWidget)
            m_videoWidget->setVirtualCameraOutput(nullptr);
        m_virtualCamera->deleteLater();
    }
}

void MainWindow::paintEvent(QPaintEvent *)
{
    // The background stays translucent; the rounded panels paint themselves.
}
