#include "mainwindow/MainWindow.h"

#include "mainwindow/CameraEffectId.h"
#include "mainwindow/CameraEffectWorker.h"
#include "mainwindow/EffectThrottle.h"
#include "mainwindow/IIpcServer.h"
#include "platform/ComRuntime.h"
#include "platform/PlatformServices.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <algorithm>

#include <memory>

namespace {

bool isPtz(int effectId)
{
    return effectId == CameraEffectId::Zoom || effectId == CameraEffectId::Tilt || effectId == CameraEffectId::Pan;
}

// The effect thread calls into COM objects that other threads created; it owns none and shows no
// windows, so it joins the process's multithreaded apartment for its whole life and leaves it
// when it ends, rather than running on whatever state the thread happened to start with.
void enterApartment(const std::shared_ptr<bool> &entered)
{
    const platform::HRESULT result = platform::com().CoInitializeEx(platform::COINIT_MULTITHREADED);
    *entered = result == platform::S_OK || result == platform::S_FALSE;
    if (!*entered)
        qWarning() << "[MainWindow] 效果线程进入 COM 套间失败:" << result;
}

void leaveApartment(const std::shared_ptr<bool> &entered)
{
    if (*entered)
        platform::com().CoUninitialize();
    *entered = false;
}

} // namespace

void MainWindow::initEffectWorker()
{
    qRegisterMetaType<CameraEffectRequest>("CameraEffectRequest");
    qRegisterMetaType<DeviceTask>("DeviceTask");

    m_effectThread = new QThread(this);
    m_effectThread->setObjectName(QStringLiteral("CameraEffectThread"));
    m_effectWorker = new CameraEffectWorker;
    m_effectWorker->moveToThread(m_effectThread);
    connect(m_effectThread, &QThread::finished, m_effectWorker, &QObject::deleteLater);

    // Both run on the effect thread itself: `started` and `finished` are emitted there.
    auto apartment = std::make_shared<bool>(false);
    connect(m_effectThread, &QThread::started, m_effectThread, [apartment] { enterApartment(apartment); },
            Qt::DirectConnection);
    connect(m_effectThread, &QThread::finished, m_effectThread, [apartment] { leaveApartment(apartment); },
            Qt::DirectConnection);

    m_effectThrottle = new EffectThrottle(10, this);
    connect(m_effectThrottle, &EffectThrottle::requestReady, this, &MainWindow::dispatchEffect);
    connect(m_effectWorker, &CameraEffectWorker::taskFinished, this, &MainWindow::onEffectTaskFinished);
    m_effectThread->start(QThread::InheritPriority);
}

int MainWindow::valueInProbedRange(int effectId, int value) const
{
    const auto range = m_probedRanges.constFind(effectId);
    return range == m_probedRanges.cend() ? value : std::clamp(value, range->first, range->second);
}

void MainWindow::noteProbedRanges(const SceneData &probe)
{
    m_probedRanges.clear();
    for (const UvcXuParam &entry : probe.uvcXuData) {
        const auto id = m_effectIdByName.constFind(QString::fromStdString(entry.proc));
        if (id != m_effectIdByName.cend() && entry.present && entry.min < entry.max)
            m_probedRanges.insert(*id, {entry.min, entry.max});
    }
}

int MainWindow::currentZoom() const
{
    return valueInProbedRange(CameraEffectId::Zoom, m_knownZoom);
}

void MainWindow::dispatchEffect(const CameraEffectRequest &request)
{
    const auto found = m_effectRegistry.constFind(request.effectId);
    if (found == m_effectRegistry.cend())
        return;
    const EffectDescriptor &row = found.value();
    const int id = request.effectId;
    const int value = valueInProbedRange(id, request.value);
    if (id == CameraEffectId::Zoom)
        m_knownZoom = value;
    const bool autoMode = request.autoMode;

    // The scene, the plug-in and the panel follow every value at once, also one that has to wait
    // for the camera below.
    setSceneParamEntry(row.name, value, autoMode);
    if (m_ipcServer)
        m_ipcServer->notifyPropertyValueChanged(m_ipcServer->apiNameForDisplayName(row.name), value);
    if (row.onDispatch)
        row.onDispatch(value, autoMode, id);
    if (row.updateUi)
        row.updateUi(value);
    if (!row.apply)
        return;

    // One write per control on its way: the newest value waits beside it and goes when the camera
    // has answered, so a slow control never piles up writes.
    if (m_inFlightEffects.contains(id)) {
        const bool replaced = m_deferredEffects.contains(id);
        m_deferredEffects.insert(id, request);
        if (isPtz(id))
            qDebug().noquote() << QStringLiteral("[PTZ-DIAG] dispatchEffect %1=%2 IN-FLIGHT, deferred %3, inFlightSet size=%4")
                                      .arg(row.name)
                                      .arg(value)
                                      .arg(replaced ? QStringLiteral("OVERWRITTEN") : QStringLiteral("queued"))
                                      .arg(m_inFlightEffects.size());
        return;
    }
    // Once the effect thread has ended there is nobody to write; the value stays in the scene.
    if (!m_effectWorker)
        return;
    m_inFlightEffects.insert(id);
    if (isPtz(id)) {
        m_ptzDispatchTimes.insert(id, QDateTime::currentMSecsSinceEpoch());
        qDebug().noquote() << QStringLiteral("[PTZ-DIAG] dispatchEffect %1=%2 → worker queue, inFlightSet size=%3")
                                  .arg(row.name)
                                  .arg(value)
                                  .arg(m_inFlightEffects.size());
    }
    // The task owns a copy of the row's write, so the worker never reads the window's tables.
    CameraEffectWorker *worker = m_effectWorker;
    postToEffectWorker([worker, apply = row.apply, id, value, autoMode] {
        worker->executeTask(id, [apply, value, autoMode] { apply(value, autoMode); });
    });
}

void MainWindow::onEffectTaskFinished(int effectId, bool success)
{
    if (isPtz(effectId)) {
        const auto queued = m_ptzDispatchTimes.constFind(effectId);
        if (queued != m_ptzDispatchTimes.cend()) {
            const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - queued.value();
            m_ptzDispatchTimes.erase(queued);
            qDebug().noquote() << QStringLiteral("[PTZ-DIAG] worker ack %1 success=%2 elapsed=%3ms")
                                      .arg(m_effectRegistry.value(effectId).name)
                                      .arg(success ? QStringLiteral("true") : QStringLiteral("false"))
                                      .arg(elapsed);
        }
    }
    // A failed write releases the control like a successful one: the newest value still goes.
    m_inFlightEffects.remove(effectId);
    const auto deferred = m_deferredEffects.constFind(effectId);
    if (deferred != m_deferredEffects.cend()) {
        const CameraEffectRequest next = deferred.value();
        m_deferredEffects.erase(deferred);
        dispatchEffect(next);
    }
}

void MainWindow::requestEffect(int value, int effectId, bool autoMode, bool immediate)
{
    if (!m_cameraReady)
        return;
    const CameraEffectRequest request{effectId, value, autoMode};
    if (immediate)
        dispatchEffect(request);
    else
        m_effectThrottle->submit(request);
}
