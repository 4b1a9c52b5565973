#include "mainwindow/MainWindow.h"

#include "mainwindow/CameraEffectId.h"
#include "mainwindow/CameraEffectWorker.h"
#include "mainwindow/ShutterTable.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/RoundedMessageBox.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

int MainWindow::defaultValueOf(const UvcXuParam &entry)
{
    // Scene files of older versions keep Km's default as a shutter position.
    if (entry.proc == "Km")
        return ShutterTable::storedToExposureUs(entry.defaultVal);
    return entry.defaultVal;
}

void MainWindow::resetAllParamsToDefault(QList<UvcXuParam> &params)
{
    for (UvcXuParam &entry : params)
        entry.value = defaultValueOf(entry);
}

void MainWindow::resetParamToDefault(int effectId, bool autoMode)
{
    if (effectId < CameraEffectId::Brightness || effectId > CameraEffectId::Pan)
        return;
    if (!m_cameraReady || m_currentSceneIndex < 0 || m_currentSceneIndex >= m_scenes.size())
        return;
    const auto row = m_effectRegistry.constFind(effectId);
    if (row == m_effectRegistry.constEnd())
        return;

    SceneData &scene = m_scenes[m_currentSceneIndex];
    // A control the scene lacks goes to 0, or to the end of its range nearer to 0.
    int value = valueInProbedRange(effectId, 0);
    const std::string proc = row->name.toStdString();
    for (UvcXuParam &entry : scene.uvcXuData) {
        if (entry.proc == proc) {
            value = valueInProbedRange(effectId, defaultValueOf(entry));
            if (effectId == CameraEffectId::Zoom)
                m_knownZoom = value;
            entry.value = value;
            entry.autoMode = autoMode;
            break;
        }
    }

    // The default goes to the camera now, from this thread. A value of this control still waiting
    // behind a running write would land after it and undo the reset, so it is dropped; and the
    // running write itself may reach the camera after ours, so the default follows it on the
    // effect thread too. That write releases no control when it is done (its id is none).
    m_deferredEffects.remove(effectId);
    if (row->apply) {
        row->apply(value, autoMode);
        if (m_inFlightEffects.contains(effectId) && m_effectWorker) {
            CameraEffectWorker *worker = m_effectWorker;
            postToEffectWorker([worker, apply = row->apply, value, autoMode] {
                worker->executeTask(-1, [apply, value, autoMode] { apply(value, autoMode); });
            });
        }
    }
    if (row->updateUi)
        row->updateUi(value);

    if (effectId == CameraEffectId::Zoom || effectId == CameraEffectId::Tilt || effectId == CameraEffectId::Pan)
        storeIntoSelectedPtzPosition(effectId, value);
}

void MainWindow::onResetButtonClicked()
{
    QElapsedTimer clock;
    clock.start();
    const auto elapsed = [&clock] { return QStringLiteral("%1ms").arg(clock.elapsed()); };
    qDebug() << "[CAM-DIAG] ResetBtn: >>> clicked";

    const auto inform = [this](const QString &text) {
        showRoundedInformationAbove(this, m_resetCameraButton, tr("提示"), text, QMessageBox::Ok);
    };

    if (!m_cameraReady) {
        qWarning() << "[CAM-DIAG] ResetBtn: 摄像头未连接, 拒绝重置";
        inform(tr("摄像头未连接，请先连接摄像头再重置。"));
        return;
    }

    const bool hadScene = m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size();
    const SceneData old = hadScene ? m_scenes[m_currentSceneIndex] : SceneData();

    qDebug().noquote() << "[CAM-DIAG] ResetBtn: 关闭美化 开始, elapsed=" + elapsed();
    if (m_beautifyWidget)
        m_beautifyWidget->resetAllEffectsToOff();
    m_beautyOn = false;
    m_filterPresetOn = false;
    m_filterLutOn = false;
    m_greenOn = false;
    m_blurOn = false;
    m_replaceOn = false;
    m_cameraManager.setEffect(0);
    m_cameraManager.setFilterPresetIntensity(0);
    m_cameraManager.setFilterLutIntensity(0);
    m_cameraManager.clearFilterLut();
    m_cameraManager.setBeautySmooth(0);
    m_cameraManager.setBeautyWhitening(0);
    m_cameraManager.setBeautySlimFace(0);
    m_cameraManager.setBeautyBigEye(0);
    m_cameraManager.setBeautyLipstickStrength(0);
    m_cameraManager.setBeautyBlusherStrength(0);
    if (m_beautifyButton) {
        m_beautifyButton->setObjectName(QStringLiteral("normal"));
        m_beautifyButton->style()->unpolish(m_beautifyButton);
        m_beautifyButton->style()->polish(m_beautifyButton);
    }
    updateEffectPipeline();
    qDebug().noquote() << "[CAM-DIAG] ResetBtn: 关闭美化 完成, elapsed=" + elapsed();

    qDebug().noquote() << "[CAM-DIAG] ResetBtn: queryUvcAndXu 开始, elapsed=" + elapsed();
    SceneData record = queryUvcAndXu();
    qDebug().noquote() << QStringLiteral("[CAM-DIAG] ResetBtn: queryUvcAndXu 完成 caps_probe_ok=%1 elapsed=%2")
                              .arg(record.probeOk ? QStringLiteral("true") : QStringLiteral("false"), elapsed());
    if (!record.probeOk) {
        qWarning() << "[CAM-DIAG] ResetBtn: 能力探测无效, 放弃本次重置";
        inform(tr("相机繁忙，请稍后再试重置。"));
        return;
    }

    // A PTZ axis that could not be read this time keeps the range it had: a busy camera must not
    // take the joystick away.
    for (UvcXuParam &entry : record.uvcXuData) {
        if (entry.present)
            continue;
        for (const UvcXuParam &previous : old.uvcXuData) {
            if (previous.proc != entry.proc)
                continue;
            if (previous.supportManual || previous.supportAuto || previous.min != previous.max) {
                qWarning() << "[CAM-DIAG] ResetBtn: 粘性保留旧能力 proc=" << QString::fromStdString(entry.proc);
                entry.min = previous.min;
                entry.max = previous.max;
                entry.step = previous.step;
                entry.defaultVal = previous.defaultVal;
                entry.supportAuto = previous.supportAuto;
                entry.supportManual = previous.supportManual;
            }
            break;
        }
    }

    resetAllParamsToDefault(record.uvcXuData);
    for (UvcXuParam &entry : record.uvcXuData) {
        if (entry.proc == "Exposure" || entry.proc == "WhiteBalance" || entry.proc == "Focus" || entry.proc == "Hue")
            entry.autoMode = entry.supportAuto;
    }

    record.valid = old.valid;
    record.name = old.name;
    record.devicePreview = old.devicePreview;
    record.recordWithAudio = old.recordWithAudio;
    record.widgetFullscreen = old.widgetFullscreen;
    record.beforeFullscreen = old.beforeFullscreen;
    record.beforeClosePreview = old.beforeClosePreview;
    record.deviceResolution = old.deviceResolution;
    record.hMirror = false;
    record.vMirror = false;
    record.rotateAngle = 0;

    // The probe runs a loop of its own; the scene list may have changed under it.
    if (m_currentSceneIndex < 0 || m_currentSceneIndex >= m_scenes.size())
        return;
    m_scenes[m_currentSceneIndex] = record;
    m_resetInProgress = true;
    qDebug().noquote() << "[CAM-DIAG] ResetBtn: updateUIAndDeviceData 开始, elapsed=" + elapsed();
    updateUIAndDeviceData(m_scenes[m_currentSceneIndex]);
    qDebug().noquote() << "[CAM-DIAG] ResetBtn: updateUIAndDeviceData 完成, elapsed=" + elapsed();
    m_resetInProgress = false;
    updatePreviewPath();
    qDebug().noquote() << "[CAM-DIAG] ResetBtn: <<< 总耗时=" + elapsed();

    inform(tr("重置完成！"));
}
