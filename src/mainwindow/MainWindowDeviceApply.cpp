#include "mainwindow/MainWindow.h"

#include "mainwindow/CameraEffectId.h"
#include "mainwindow/CameraEffectWorker.h"
#include "video/QueuedHandOff.h"
#include "widgets/CustomAdjustCameraCard.h"

#include <QDebug>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVideoSink>

#include <algorithm>
#include <memory>
#include <vector>

void MainWindow::setSceneParamEntry(const QString &name, int value, bool autoMode)
{
    if (name.isEmpty() || m_currentSceneIndex < 0 || m_currentSceneIndex >= m_scenes.size())
        return;
    const std::string proc = name.toStdString();
    for (UvcXuParam &entry : m_scenes[m_currentSceneIndex].uvcXuData) {
        if (entry.proc == proc) {
            entry.value = value;
            entry.autoMode = autoMode;
            return;
        }
    }
}

namespace {

// One write of a batch: the registry row's device call with the scene's value.
struct BatchTask {
    bool autoMode = false;
    int value = 0;
    std::function<void(int value, bool autoMode)> apply;
};

bool inList(const std::string &proc, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char *name) { return proc == name; });
}

bool isGroupA(const std::string &proc)
{
    return inList(proc, {"Exposure", "WhiteBalance", "Focus", "Hue"});
}

// Set aside while exposure runs automatically: the camera chooses them itself.
bool isGroupB(const std::string &proc)
{
    return inList(proc, {"Km", "ISO", "Gain", "BacklightCompensation", "Aj"});
}

// Set aside while white balance runs automatically.
bool isGroupC(const std::string &proc)
{
    return inList(proc, {"AWB", "Red", "Blue"});
}

bool isPanOrTilt(const std::string &proc)
{
    return proc == "Pan" || proc == "Tilt";
}

bool supportedInItsMode(const UvcXuParam &entry)
{
    return entry.autoMode ? entry.supportAuto : entry.supportManual;
}

bool lastAutoMode(const SceneData &scene, const char *proc)
{
    bool autoMode = false;
    for (const UvcXuParam &entry : scene.uvcXuData) {
        if (entry.proc == proc)
            autoMode = entry.autoMode;
    }
    return autoMode;
}

bool hasPresent(const SceneData &scene, const char *proc)
{
    return std::any_of(scene.uvcXuData.begin(), scene.uvcXuData.end(),
                       [proc](const UvcXuParam &entry) { return entry.proc == proc && entry.present; });
}

bool sameRange(const UvcXuParam &a, const UvcXuParam &b)
{
    return a.min == b.min && a.max == b.max && a.step == b.step && a.defaultVal == b.defaultVal
        && a.supportAuto == b.supportAuto && a.supportManual == b.supportManual;
}

void setCardEnabled(CustomAdjustCameraCard *card, bool enabled)
{
    if (card)
        card->setCardEnabled(enabled);
}

} // namespace

void MainWindow::applyAllDeviceParamsAsync(const SceneData &scene)
{
    if (!scene.probeOk) {
        // An unread probe holds zeros; writing them would wreck the camera's real settings.
        qWarning() << "[CAM-DIAG] applyAllDeviceParamsAsync: 能力探测无效, 跳过设备参数下发(避免把 0 写回相机)";
        return;
    }
    const int generation = ++m_applyGeneration;
    const bool exposureAuto = lastAutoMode(scene, "Exposure");
    const bool whiteBalanceAuto = lastAutoMode(scene, "WhiteBalance");

    auto batch = std::make_shared<std::vector<BatchTask>>();
    const auto take = [this, batch](const UvcXuParam &stored, bool dispatchStep) {
        UvcXuParam entry = stored;
        const auto id = m_effectIdByName.constFind(QString::fromStdString(entry.proc));
        if (id == m_effectIdByName.constEnd())
            return;
        entry.value = valueInProbedRange(*id, entry.value);
        if (*id == CameraEffectId::Zoom)
            m_knownZoom = entry.value;
        const auto row = m_effectRegistry.constFind(*id);
        if (row == m_effectRegistry.constEnd())
            return;
        setSceneParamEntry(row->name, entry.value, entry.autoMode);
        if (dispatchStep) {
            if (row->onDispatch)
                row->onDispatch(entry.value, entry.autoMode, *id);
        } else if (row->updateUi) {
            row->updateUi(entry.value);
        }
        if (row->apply)
            batch->push_back({entry.autoMode, entry.value, row->apply});
    };

    // The modes first: a manual value is only taken once the camera has left automatic mode.
    for (const UvcXuParam &entry : scene.uvcXuData) {
        if (isGroupA(entry.proc))
            take(entry, false);
    }
    for (const UvcXuParam &entry : scene.uvcXuData) {
        if (isGroupA(entry.proc) || isPanOrTilt(entry.proc))
            continue;
        if (entry.proc == "Zoom" && !supportedInItsMode(entry))
            continue;
        if ((exposureAuto && isGroupB(entry.proc)) || (whiteBalanceAuto && isGroupC(entry.proc)))
            continue;
        take(entry, false);
    }
    // Pan and tilt last: moving the head is the slowest write and nothing waits on it.
    for (const UvcXuParam &entry : scene.uvcXuData) {
        if (isPanOrTilt(entry.proc) && supportedInItsMode(entry))
            take(entry, true);
    }

    // What is set aside above (left to automatic exposure or white balance, or a mode the camera
    // lacks) is not written, but its value stays in the live scene, where the plug-in reads it
    // and a later switch to manual writes it: it has to lie inside the camera's range too, also
    // when a scene file of an earlier version stored it outside.
    if (m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size()) {
        for (UvcXuParam &entry : m_scenes[m_currentSceneIndex].uvcXuData) {
            const auto id = m_effectIdByName.constFind(QString::fromStdString(entry.proc));
            if (id != m_effectIdByName.constEnd())
                entry.value = valueInProbedRange(*id, entry.value);
        }
    }

    for (const UvcXuParam &entry : scene.uvcXuData) {
        if (entry.proc == "PowerLineFrequency") {
            m_cameraManager.setPowerLineFrequency(entry.value);
            break;
        }
    }

    if (!batch->empty()) {
        postToEffectWorker([state = m_effectTasks, batch, generation] {
            for (const BatchTask &task : *batch) {
                // A newer batch takes over between two writes, and a window that has gone ends it.
                if (state->applyGeneration.load() != generation || !state->windowAlive.load())
                    return;
                if (!task.apply)
                    continue;
                try {
                    task.apply(task.value, task.autoMode);
                } catch (...) {
                    qWarning() << "[CAM-DIAG] applyAllDeviceParamsAsync: 设备写入异常, 继续下一项";
                }
            }
        });
    }

    setCardEnabled(m_exposureCard, !exposureAuto);
    const bool exposureXu = !exposureAuto && m_xuAvailable;
    setCardEnabled(m_kmCard, exposureXu);
    setCardEnabled(m_gainCard, exposureXu);
    setCardEnabled(m_isoCard, exposureXu);
    setCardEnabled(m_ajCard, exposureXu);
    setCardEnabled(m_backlightCompensationCard, !exposureAuto && m_backlightCompensationSupported);
    if (m_exposureResetButton)
        m_exposureResetButton->setEnabled(!exposureAuto);
    setCardEnabled(m_whiteBalanceCard, !whiteBalanceAuto);
    const bool whiteBalanceXu = !whiteBalanceAuto && m_xuAvailable;
    setCardEnabled(m_awbCard, whiteBalanceXu);
    setCardEnabled(m_redCard, whiteBalanceXu);
    setCardEnabled(m_blueCard, whiteBalanceXu);
    if (m_whiteBalanceResetButton)
        m_whiteBalanceResetButton->setEnabled(!whiteBalanceAuto);
}

void MainWindow::postToEffectWorker(std::function<void()> task)
{
    if (!m_effectWorker)
        return;
    // Held until the post has returned, so the task also never starts before this thread has let
    // go of its own reference to it: the effect thread is always the one that destroys it.
    handoff::Send send;
    // The task holds the camera manager and the shared state, never the window: when the close
    // gives up on a hung write, the window may be destroyed before this runs or returns.
    QMetaObject::invokeMethod(
        m_effectWorker,
        [task = std::move(task), camera = m_cameraManagerOwner, state = m_effectTasks] {
            handoff::receive();
            if (state->windowAlive.load())
                task();
        },
        Qt::QueuedConnection);
}

std::shared_ptr<UvcCameraManager> MainWindow::makeCameraManager()
{
    return std::shared_ptr<UvcCameraManager>(new UvcCameraManager(nullptr), [](UvcCameraManager *manager) {
        // The last holder may be a task on the effect thread; the manager's timers and children
        // belong to the GUI thread and go there.
        if (manager->thread() == QThread::currentThread())
            delete manager;
        else
            manager->deleteLater();
    });
}

void MainWindow::onFirstFrameApplyDeviceParams(const QString &deviceId, int generation)
{
    disconnect(m_firstFrameConnection);
    m_firstFrameConnection = QMetaObject::Connection();
    m_waitingFirstFrame = false;
    if (generation != m_sceneApplyGeneration || m_cameraManager.getCurrentDevicePath() != deviceId)
        return;
    if (const SceneData *scene = currentLiveScene())
        applyAllDeviceParamsAsync(*scene);
    m_initialApplyPending = false;
}

void MainWindow::onDelayedApplyDeviceParams(int generation)
{
    if (generation != m_sceneApplyGeneration)
        return;
    if (const SceneData *scene = currentLiveScene())
        applyAllDeviceParamsAsync(*scene);
    m_initialApplyPending = false;
}

void MainWindow::onFirstFrameScheduleSceneReapply(const SceneReapplyTarget &target, int generation)
{
    if (generation != m_sceneApplyGeneration)
        return;
    // The first picture of a restarted stream comes before the camera takes writes reliably.
    QTimer::singleShot(300, this, [target] { reapplySceneIfStillCurrent(target); });
}

void MainWindow::onDelayedSceneReapply(const SceneReapplyTarget &target, int generation)
{
    if (generation != m_sceneApplyGeneration)
        return;
    reapplySceneIfStillCurrent(target);
}

void MainWindow::onDelayedApplySceneCopy(const SceneData &scene, int generation)
{
    if (generation != m_sceneApplyGeneration)
        return;
    applyAllDeviceParamsAsync(scene);
}

void MainWindow::reapplySceneIfStillCurrent(const SceneReapplyTarget &target)
{
    MainWindow *window = target.window;
    if (!window || window->m_previewApplyGeneration != target.previewGeneration)
        return;
    if (window->m_cameraManager.getCurrentDevicePath() != target.deviceId)
        return;
    if (window->m_currentSceneIndex != target.sceneIndex)
        return;
    const SceneData *scene = window->currentLiveScene();
    if (!scene || !scene->devicePreview)
        return;
    window->applyAllDeviceParamsAsync(*scene);
}

bool MainWindow::mergeProbeIntoLiveScene(const SceneData &probe)
{
    SceneData *current = currentLiveScene();
    if (!current)
        return false;
    SceneData &live = *current;
    bool changed = false;
    for (const UvcXuParam &found : probe.uvcXuData) {
        if (!found.present)
            continue;
        const auto entry = std::find_if(live.uvcXuData.begin(), live.uvcXuData.end(),
                                        [&](const UvcXuParam &e) { return e.proc == found.proc; });
        if (entry == live.uvcXuData.end()) {
            live.uvcXuData.append(found);
            changed = true;
            continue;
        }
        if (sameRange(*entry, found))
            continue;
        entry->min = found.min;
        entry->max = found.max;
        entry->step = found.step;
        entry->defaultVal = found.defaultVal;
        entry->supportAuto = found.supportAuto;
        entry->supportManual = found.supportManual;
        if (entry->min < entry->max && (entry->value < entry->min || entry->value > entry->max))
            entry->value = std::clamp(entry->defaultVal, entry->min, entry->max);
        changed = true;
    }
    return changed;
}

void MainWindow::doPostOpenReprobeAndWake(int attempt, int generation, const QString &deviceKey, int sceneIndex)
{
    if (generation != m_reprobeGeneration || m_cameraManager.getCurrentDevicePath() != deviceKey
        || sceneIndex != m_currentSceneIndex || !currentLiveScene() || !m_cameraReady)
        return;

    invalidateDeviceCapsCache();
    const SceneData probe = queryUvcAndXu();

    // Right after opening, some cameras report zoom before their pan and tilt are readable.
    const bool ptzLate = hasPresent(probe, "Zoom") && !hasPresent(probe, "Pan") && !hasPresent(probe, "Tilt");
    if ((!probe.probeOk || ptzLate) && attempt < 2) {
        QTimer::singleShot(300, this, [this, attempt, generation, deviceKey, sceneIndex] {
            doPostOpenReprobeAndWake(attempt + 1, generation, deviceKey, sceneIndex);
        });
        return;
    }
    if (!probe.probeOk)
        return;

    const bool changed = mergeProbeIntoLiveScene(probe);
    if (changed)
        refreshSceneSlotButtons();

    if (!m_sceneActive) {
        showProbeOnPanel(probe);
    } else if (changed) {
        const SceneData shown = m_scenes[m_currentSceneIndex];
        updateUIFromSceneData(shown);
    }

    // A head that was moved while the camera was closed may not report its position until it
    // has moved once; one step out and back wakes it without visibly moving the picture.
    for (UvcXuParam &entry : m_scenes[m_currentSceneIndex].uvcXuData) {
        if (entry.proc == "Pan")
            wakePtzAxis(entry, [camera = &m_cameraManager](int value, bool autoMode) { camera->setPan(value, autoMode); });
        else if (entry.proc == "Tilt")
            wakePtzAxis(entry, [camera = &m_cameraManager](int value, bool autoMode) { camera->setTilt(value, autoMode); });
    }
}

void MainWindow::wakePtzAxis(UvcXuParam &entry, const std::function<void(int value, bool autoMode)> &setter)
{
    if (!entry.supportManual || entry.min >= entry.max)
        return;
    const int current = std::clamp(entry.value, entry.min, entry.max);
    const int step = entry.step > 0 ? entry.step : 1;
    const qint64 up = qint64(current) + step;
    const qint64 target = up > entry.max ? qint64(current) - step : up;
    if (target < entry.min || target == current)
        return;
    const int to = int(target);
    postToEffectWorker([setter, current, to] {
        setter(current, false);
        setter(to, false);
        setter(current, false);
    });
}
