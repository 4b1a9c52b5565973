#include "mainwindow/MainWindow.h"

#include "app/Configer.h"
#include "mainwindow/CaptureFormats.h"
#include "platform/media/VideoInputSource.h"
#include "video/CameraVideoWidget.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/ToggleSwitch.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDebug>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>
#include <QVideoWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Two cameras of one model share a description; a short digest of the id tells them apart.
QString deviceLabel(const CameraDeviceInfo &camera)
{
    const QByteArray digest = QCryptographicHash::hash(camera.id, QCryptographicHash::Sha1).toHex().toUpper();
    return camera.description + QLatin1Char('_') + QString::fromLatin1(digest.left(6));
}

// The first camera the test accepts; -1 when none does.
template <typename Test>
int indexWhere(const QList<CameraDeviceInfo> &cameras, Test test)
{
    const auto it = std::find_if(cameras.begin(), cameras.end(), test);
    return it == cameras.end() ? -1 : int(it - cameras.begin());
}

int indexOfId(const QList<CameraDeviceInfo> &cameras, const QByteArray &id)
{
    return id.isEmpty() ? -1 : indexWhere(cameras, [&](const CameraDeviceInfo &c) { return c.id == id; });
}

int indexOfDescription(const QList<CameraDeviceInfo> &cameras, const QString &description)
{
    return description.isEmpty()
        ? -1
        : indexWhere(cameras, [&](const CameraDeviceInfo &c) { return c.description == description; });
}

// Fills the format list with the preset sizes the open camera offers, at each preferred rate it
// streams at (the top of a rate span: a rate below it would be named and not delivered); a size
// without any of them is offered at the highest rate the camera reports for it.
void fillFormatCombo(QComboBox *combo, const UvcCameraManager &camera)
{
    const QSignalBlocker blocker(combo);
    combo->clear();
    const QList<ResolutionEntry> sizes = camera.getSupportedResolutions();
    auto add = [combo](const CaptureFormats::Preset &preset, int rate) {
        const QString data = MainWindow::formatResolutionFps(preset.width, preset.height, rate);
        if (MainWindow::findComboIndexByData(combo, data) >= 0)
            return;
        combo->addItem(QStringLiteral("%1 %2FPS").arg(QLatin1String(preset.label)).arg(rate), data);
    };
    for (const CaptureFormats::Preset &preset : CaptureFormats::kPresets) {
        const QSize size(preset.width, preset.height);
        const auto entry = std::find_if(sizes.begin(), sizes.end(),
                                        [&](const ResolutionEntry &e) { return e.resolution == size; });
        if (entry == sizes.end())
            continue;
        bool offered = false;
        for (int rate : CaptureFormats::kPreferredRates) {
            if (camera.streamsAt(size, rate)) {
                add(preset, rate);
                offered = true;
            }
        }
        if (offered)
            continue;
        const int reported = int(std::lround(entry->maxFps));
        if (reported >= 1) {
            add(preset, reported);
            qWarning() << "[RES-COMBO] 分辨率" << preset.label << "无 30/60/15 档, 按上报 maxFps 兜底补:" << reported
                       << "FPS";
        }
    }
}

} // namespace

void MainWindow::runStartupTask()
{
    Configer *config = Configer::instance();
    m_savedVid = quint16(config->getInt(QStringLiteral("CameraConfig/VID"), 0));
    m_savedPid = quint16(config->getInt(QStringLiteral("CameraConfig/PID"), 0));

    // The window always starts without a scene: the last one is not restored.
    m_currentSceneIndex = 0;
    m_pendingSceneIndex = 0;
    m_pendingSceneFlag = true;
    m_sceneRestorePending = false;
    m_sceneActive = false;

    if (m_scenesNeedLoading) {
        m_scenesNeedLoading = false;
        loadSceneDataFromJson();
        refreshSceneSlotButtons();
    }
    waitForVideoDevices();
}

void MainWindow::waitForVideoDevices()
{
    m_videoDeviceWaitClock.start();
    m_videoDevicePollTimedOut = false;

    if (!m_videoDevices) {
        m_videoDevices = platform::videoInputSource();
        // Both stay for the whole run, so a camera plugged in after the wait gave up still opens.
        connect(&m_cameraManager, &UvcCameraManager::cameraDeviceListChanged, this,
                [this] { pollVideoDevices("UvcCameraManager::cameraDeviceListChanged"); });
        connect(m_videoDevices.get(), &platform::VideoInputSource::videoInputsChanged, this,
                [this] { pollVideoDevices("QMediaDevices::videoInputsChanged"); });
    }

    pollVideoDevices("immediate");
    if (m_cameraReady)
        return;

    if (m_initialApplyPending) {
        m_initialApplyPending = false;
        setPreviewEnabled(false);
    }
    if (!m_videoDevicePollTimer) {
        m_videoDevicePollTimer = new QTimer(this);
        m_videoDevicePollTimer->setInterval(kVideoDevicePollIntervalMs);
        connect(m_videoDevicePollTimer, &QTimer::timeout, this, [this] { pollVideoDevices("polling"); });
    }
    m_videoDevicePollTimer->start();
    qDebug() << "[CAM-DIAG] waitForVideoDevices: 暂未枚举到摄像头, 信号订阅永久生效, polling 最长 30s";
}

void MainWindow::pollVideoDevices(const char *trigger)
{
    // An open reports through signals while it runs; a poll started from inside it must not open
    // a second time.
    if (m_cameraReady || m_openingCamera)
        return;

    const QList<platform::CameraReference> inputs =
        m_videoDevices ? m_videoDevices->videoInputs() : QList<platform::CameraReference>();
    const qint64 waited = m_videoDeviceWaitClock.isValid() ? m_videoDeviceWaitClock.elapsed() : 0;

    if (!inputs.isEmpty()) {
        qDebug() << "[CAM-DIAG] waitForVideoDevices: 枚举完成 trigger=" << trigger << "size=" << inputs.size()
                 << "等待=" << waited << "ms";
        if (m_videoDevicePollTimer)
            m_videoDevicePollTimer->stop();
        m_openingCamera = true;
        m_cameraManager.openCamera();
        m_openingCamera = false;
        return;
    }

    if (!m_videoDevicePollTimedOut && waited > m_videoDeviceWaitLimitMs) {
        qWarning() << "[CAM-DIAG] waitForVideoDevices: polling 超时" << waited
                   << "ms 仍未枚举到摄像头, 停止轮询; 信号订阅保留, 等待 PnP 事件";
        m_videoDevicePollTimedOut = true;
        if (m_videoDevicePollTimer)
            m_videoDevicePollTimer->stop();
    }
}

void MainWindow::refreshDeviceList()
{
    qDebug() << "refreshDeviceList front";
    const int previousCount = m_deviceCombo->count();
    const QByteArray previousSelection = m_deviceCombo->currentData().toByteArray();
    const QByteArray openId = m_cameraManager.getCurrentDevicePath().toUtf8();
    const QString openName = m_cameraManager.getCurrentDeviceName();
    const QList<CameraDeviceInfo> cameras = m_cameraManager.getCameraList();

    const int byId = indexOfId(cameras, openId);
    const int byName = byId >= 0 ? -1 : indexOfDescription(cameras, openName);
    const bool openFound = byId >= 0 || byName >= 0;
    {
        // Choosing the selection here must not read as the user switching cameras.
        const QSignalBlocker blocker(m_deviceCombo);
        m_deviceCombo->setUpdatesEnabled(false);
        m_deviceCombo->clear();
        for (const CameraDeviceInfo &camera : cameras)
            m_deviceCombo->addItem(deviceLabel(camera), camera.id);
        int selection = byId >= 0 ? byId : byName;
        if (selection < 0)
            selection = indexOfId(cameras, previousSelection);
        if (selection < 0 && !cameras.isEmpty())
            selection = 0;
        m_deviceCombo->setCurrentIndex(selection);
        m_deviceCombo->setUpdatesEnabled(true);
    }

    const bool openVanished = !openId.isEmpty() && !openFound && cameras.size() < previousCount;
    if (openVanished && m_deviceCombo->currentIndex() >= 0) {
        switchToDevice(m_deviceCombo->currentData().toByteArray());
    } else {
        invalidateDeviceCapsCache();
        if (openVanished) {
            // No camera left to move to. This platform does not report the loss of a camera by
            // itself, so the window closes it: the camera is then not ready, and the device
            // signals open the next one that appears, the same one plugged back in included.
            qWarning() << "[device switch] 当前设备已移除, 关闭:" << openId;
            m_cameraManager.closeCamera();
        }
    }

    installWidePopupFilter(m_deviceCombo, "_kDeviceListWidePopupFilter");
    qDebug() << "refreshDeviceList end";
}

bool MainWindow::switchToDevice(const QByteArray &id)
{
    const QList<platform::CameraReference> cameras = m_cameraManager.getAvailableCameras();
    const auto target = std::find_if(cameras.begin(), cameras.end(),
                                     [&](const platform::CameraReference &camera) { return camera.id == id; });
    if (target == cameras.end()) {
        qWarning() << "[device switch] 未找到匹配的设备 id:" << id;
        return false;
    }
    if (!m_currentDevice.isNull() && m_currentDevice.id == id)
        return true;

    m_deviceSwitching = true;
    m_currentDevice = *target;
    invalidateDeviceCapsCache();
    if (m_videoWidget)
        m_videoWidget->setSuspended(true);
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    if (m_cameraManager.getDeviceVidPid(*target, vid, pid)) {
        Configer::instance()->setInt(QStringLiteral("CameraConfig/VID"), vid);
        Configer::instance()->setInt(QStringLiteral("CameraConfig/PID"), pid);
    }

    m_pendingSceneIndex = m_currentSceneIndex;
    m_pendingSceneFlag = m_previewSwitch ? m_previewSwitch->isChecked() : false;
    m_sceneRestorePending = false;
    // A scene belongs to the camera it was made on.
    if (m_sceneActive) {
        m_sceneActive = false;
        refreshSceneSlotButtons();
    }
    return m_cameraManager.openCamera(*target);
}

void MainWindow::onCameraConnected(bool connected)
{
    qDebug() << "[CAM-DIAG] MainWindow cameraConnected slot 入口, connected=" << connected;
    {
        const QSignalBlocker blocker(m_deviceCombo);
        m_deviceCombo->clear();
    }

    if (!connected) {
        m_cameraReady = false;
        disconnect(m_formatSyncConnection);
        m_formatSyncConnection = QMetaObject::Connection();
        m_initialApplyPending = false;
        setPreviewEnabled(false);
        return;
    }

    if (m_videoWidget)
        m_videoWidget->markSinkReset();
    refreshDeviceList();
    fillFormatCombo(m_formatCombo, m_cameraManager);

    m_cameraManager.setVideoWidget(m_videoWidget);
    m_cameraManager.setVideoOutput(m_directVideoWidget);
    if (m_videoWidget)
        m_videoWidget->preloadModels();
    if (m_beautifyWidget)
        m_beautifyWidget->applyLowLatencyMode(true);
    updateEffectPipeline();
    updatePreviewPath();
    m_cameraReady = true;

    if (!m_reopenBySavedIdsDone && m_savedVid != 0 && m_savedPid != 0) {
        m_reopenBySavedIdsDone = true;
        std::uint16_t vid = 0;
        std::uint16_t pid = 0;
        const bool openIsRemembered =
            m_cameraManager.getCurrentVidPid(vid, pid) && vid == m_savedVid && pid == m_savedPid;
        if (!openIsRemembered) {
            for (const platform::CameraReference &camera : m_cameraManager.getAvailableCameras()) {
                if (m_cameraManager.getDeviceVidPid(camera, vid, pid) && vid == m_savedVid && pid == m_savedPid) {
                    m_deviceSwitching = true;
                    m_currentDevice = camera;
                    m_sceneRestorePending = m_sceneActive;
                    // The rest of this handler runs when the remembered camera has connected.
                    m_cameraManager.openCamera(camera);
                    return;
                }
            }
        }
    }

    const bool haveLiveScene = m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size();
    // A camera can be lost and another opened without a switch (the loss reported before the list
    // changed); a scene of the lost camera must not stay active, or edits and the next save would
    // land in it with the new camera's identity. A pending restore belongs to this camera.
    if (m_sceneActive && !m_sceneRestorePending && haveLiveScene
        && !sceneBelongsToCurrentDevice(m_scenes[m_currentSceneIndex])) {
        m_sceneActive = false;
        refreshSceneSlotButtons();
    }

    if (m_sceneRestorePending) {
        m_sceneRestorePending = false;
        loadScene(m_pendingSceneIndex, m_pendingSceneFlag);
    } else {
        if (!m_sceneActive) {
            const SceneData probe = queryUvcAndXu();
            // The live record takes the camera's controls now rather than at the re-probe: a
            // change made before that (or on a camera the re-probe never trusts) would find no
            // entry to land in, and a scene saved from it would lack the control.
            if (probe.probeOk)
                mergeProbeIntoLiveScene(probe);
            showProbeOnPanel(probe);
        }
        const bool livePreview = m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size()
            && m_scenes[m_currentSceneIndex].devicePreview;
        setPreviewEnabled(livePreview);
    }

    refreshSceneSlotButtons();

    if (m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size()) {
        const QString stored = QString::fromStdString(m_scenes[m_currentSceneIndex].deviceResolution).trimmed();
        int width = 0;
        int height = 0;
        int storedRate = 0;
        if (parseResolutionFps(stored, width, height, storedRate)) {
            const QSize size(width, height);
            const int rate = rateForStoredFormat(width, height, storedRate);
            const int item = findComboIndexByData(m_formatCombo, formatResolutionFps(width, height, rate));
            if (item >= 0 && item != m_formatCombo->currentIndex()) {
                const QSignalBlocker blocker(m_formatCombo);
                m_formatCombo->setCurrentIndex(item);
            }
            m_cameraManager.switchCameraConfig(size, rate);
            m_captureFps = rate;
            if (!m_scenes[m_currentSceneIndex].devicePreview && !m_virtualCameraOn)
                m_cameraManager.setCameraActive(false);
            if (m_virtualCamera) {
                m_virtualCamera->setResolution(width, height);
                m_virtualCamera->setFps(rate);
            }
        }
    }

    QTimer::singleShot(260, this, &MainWindow::resumePreviewAndRaiseFpsBadge);
    QTimer::singleShot(420, this, &MainWindow::raiseFpsBadge);
    if (m_deviceSwitching) {
        m_deviceSwitching = false;
        QTimer::singleShot(350, this, &MainWindow::trimMemory);
        QTimer::singleShot(1800, this, &MainWindow::trimMemory);
    } else if (!m_firstConnectHandled) {
        m_firstConnectHandled = true;
        QTimer::singleShot(2200, this, &MainWindow::trimMemory);
        QTimer::singleShot(3800, this, &MainWindow::trimMemory);
    }

    const int generation = ++m_reprobeGeneration;
    const QString path = m_cameraManager.getCurrentDevicePath();
    if (!path.isEmpty()) {
        const int scene = m_currentSceneIndex;
        QTimer::singleShot(2400, this,
                           [this, generation, path, scene] { doPostOpenReprobeAndWake(0, generation, path, scene); });
    }
}
