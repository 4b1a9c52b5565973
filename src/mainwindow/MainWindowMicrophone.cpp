/*
 * Keeps the chosen microphone, its volume card and its level bars in step with the system and the
 * current scene. The saved choice is an id, with an empty one standing for automatic, and
 * resolveMicrophone turns it into a device afresh on each call. While the scene has both its
 * preview and its sound switched on, a timer reads the open stream ten times a second and turns
 * the loudest sample into a bar level from 0 to 100. Starting does nothing while a stream is held,
 * so a change of device has to stop the monitor before updateMicLevelState can start it again.
 */
#include "mainwindow/MainWindow.h"

#include "app/Configer.h"
#include "camera/MicrophoneWatcher.h"
#include "mainwindow/AudioLevelBarsWidget.h"
#include "mainwindow/AudioStreamDevice.h"
#include "mainwindow/MicrophoneChoice.h"
#include "widgets/CustomAdjustCameraCard.h"

#include <QComboBox>
#include <QDebug>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char kAudioInputKey[] = "CameraConfig/AudioInputDeviceId";

// How much of the newest sound one poll looks at, and how sparsely: enough for a meter.
constexpr qint64 kPollWindowBytes = 2048;
// Counted in samples, not bytes: with Int16 the 2048-byte window holds 1024 samples, of which 256
// are looked at.
constexpr int kSampleStride = 4;
// A peak up to this value counts as silence for the warning, yet the bars still react to anything
// above zero.
constexpr float kSilencePeak = 0.0001f;
// At one poll every 100 ms, 30 polls make the three seconds the warning speaks of.
constexpr int kSilentPollsBeforeWarning = 30;

// The loudest of every fourth sample, as a fraction of full scale.
float peakOf(const QByteArray &bytes, QAudioFormat::SampleFormat format)
{
    // Stays 0 for empty input and for a format without a case below, which the poll then takes for
    // silence.
    float peak = 0.0f;
    switch (format) {
    case QAudioFormat::Int16: {
        const qsizetype count = bytes.size() / 2;
        for (qsizetype i = 0; i < count; i += kSampleStride) {
            qint16 s;
            std::memcpy(&s, bytes.constData() + i * 2, sizeof s);
            // Converting to float before taking the absolute value lets -32768 come out as exactly
            // 1.0; 8192 gives 0.25.
            peak = std::max(peak, std::abs(float(s)) / 32768.0f);
        }
        break;
    }
    case QAudioFormat::UInt8:
        // Unsigned samples rest at 128, so 128 gives 0 and 0 gives 1.0.
        for (qsizetype i = 0; i < bytes.size(); i += kSampleStride)
            peak = std::max(peak, std::abs(int(quint8(bytes[i])) - 128) / 128.0f);
        break;
    case QAudioFormat::Float: {
        const qsizetype count = bytes.size() / 4;
        for (qsizetype i = 0; i < count; i += kSampleStride) {
            float x;
            std::memcpy(&x, bytes.constData() + i * 4, sizeof x);
            // An infinite sample would drive the meter to full, so non-finite values are skipped.
            if (std::isfinite(x))
                peak = std::max(peak, std::abs(x));
        }
        break;
    }
    default:
        break;
    }
    return peak;
}

} // namespace

MicrophoneInfo MainWindow::resolveMicrophone() const
{
    return chooseMicrophone(availableMicrophones(), m_audioInputDeviceId, m_cameraManager.getCurrentDeviceName(),
                            defaultMicrophone());
}

void MainWindow::refreshAudioInputCombo()
{
    if (!m_audioInputCombo)
        return;
    // Refilling changes the current row; the flag makes onAudioInputChanged ignore that, so it is
    // not saved as a choice of the user.
    m_audioComboFilling = true;
    {
        const QSignalBlocker blocker(m_audioInputCombo);
        m_audioInputCombo->clear();
        // Row 0 carries an empty id, so picking it stores the automatic setting.
        m_audioInputCombo->addItem(tr("自动(跟随摄像头)"), QString());
        const QList<MicrophoneInfo> inputs = availableMicrophones();
        for (const MicrophoneInfo &input : inputs)
            m_audioInputCombo->addItem(input.description, input.id);
        const int row = microphoneComboRow(inputs, m_audioInputDeviceId);
        // A saved microphone that is gone is forgotten, so the choice follows the camera again.
        if (!m_audioInputDeviceId.isEmpty() && row == 0) {
            m_audioInputDeviceId.clear();
            Configer::instance()->setString(QLatin1String(kAudioInputKey), QString());
        }
        m_audioInputCombo->setCurrentIndex(row);
    }
    m_audioComboFilling = false;
    installAudioComboPopupFilter();
}

void MainWindow::onAudioInputChanged(int index)
{
    if (m_audioComboFilling || !m_audioInputCombo || index < 0 || index >= m_audioInputCombo->count())
        return;
    m_audioInputDeviceId = m_audioInputCombo->itemData(index).toString();
    Configer::instance()->setString(QLatin1String(kAudioInputKey), m_audioInputDeviceId);
    applyRecorderAudioDevice();
    // Without this stop the bars would go on showing the previous microphone, because
    // startMicLevelMonitor returns at once while m_micIo is set.
    stopMicLevelMonitor();
    updateMicLevelState();
    refreshMicVolumeFromSystem();
}

void MainWindow::scheduleAudioInputsRefresh()
{
    if (m_audioRefreshPending)
        return;
    m_audioRefreshPending = true;
    // Plugging one device often reports several changes; they are taken together.
    QTimer::singleShot(150, this, [this] {
        // Cleared before the work, so a report that comes in meanwhile can schedule another
        // refresh.
        m_audioRefreshPending = false;
        onAudioInputsChanged();
    });
}

void MainWindow::onAudioInputsChanged()
{
    if (!m_audioInputCombo)
        return;
    const QString before = resolveMicrophone().id;
    const bool running = m_micIo != nullptr;
    // Has to run between the two lookups: it may drop the saved id, and that can change the
    // answer.
    refreshAudioInputCombo();
    const QString after = resolveMicrophone().id;
    refreshMicVolumeFromSystem();
    if (before != after) {
        applyRecorderAudioDevice();
        if (running) {
            stopMicLevelMonitor();
            updateMicLevelState();
        }
    }
}

void MainWindow::setMicVolume(int value)
{
    // The limited value is kept even when no microphone is found; 45 is passed to the system as
    // 0.45.
    const int v = std::clamp(value, 0, 100);
    m_micVolume = v;
    if (m_micVolumeCard) {
        const QSignalBlocker blocker(m_micVolumeCard);
        m_micVolumeCard->setValue(v);
    }
    const MicrophoneInfo mic = resolveMicrophone();
    if (!mic.isNull())
        setCaptureEndpointVolume(mic.id, mic.description, float(v / 100.0));
}

void MainWindow::refreshMicVolumeFromSystem()
{
    if (!m_micVolumeCard)
        return;
    const MicrophoneInfo mic = resolveMicrophone();
    if (mic.isNull())
        return;
    const float x = getCaptureEndpointVolume(mic.id, mic.description);
    // Written as a negation so that NaN is turned away along with negative results; the card then
    // keeps its last value.
    if (!(x >= 0.0f))
        return;
    // Rounded, not cut: 0.456 becomes 46.
    const int v = std::clamp(int(std::lround(x * 100.0)), 0, 100);
    m_micVolume = v;
    const QSignalBlocker blocker(m_micVolumeCard);
    m_micVolumeCard->setValue(v);
}

void MainWindow::updateMicLevelState()
{
    // An index outside the list counts as no scene, which hides the bars and stops the monitor.
    const bool hasScene = m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size();
    const bool visible = hasScene && m_scenes[m_currentSceneIndex].devicePreview;
    const bool enabled = hasScene && m_scenes[m_currentSceneIndex].recordWithAudio;
    if (m_audioLevelBars) {
        m_audioLevelBars->setVisible(visible);
        m_audioLevelBars->setEnabled(enabled);
    }
    if (visible && enabled)
        startMicLevelMonitor();
    else
        stopMicLevelMonitor();
}

void MainWindow::startMicLevelMonitor()
{
    if (!m_audioLevelBars || m_micIo)
        return;
    const MicrophoneInfo mic = resolveMicrophone();
    if (mic.isNull()) {
        qWarning() << "[MIC] 未解析到可用音频输入设备, 音浪不显示";
        m_audioLevelBars->hide();
        return;
    }
    std::unique_ptr<platform::AudioCaptureStream> stream = mic.open();
    if (!stream) {
        qWarning().noquote() << "[MIC] QAudioSource::start() 返回空, state=StoppedState error=OpenError";
        stopMicLevelMonitor();
        return;
    }
    auto *device = new AudioStreamDevice(std::move(stream), this);
    const QAudioFormat format = device->format();
    qDebug().noquote().nospace() << "[MIC] 启动音浪监测 device=\"" << mic.description << "\" rate="
                                 << format.sampleRate() << " ch=" << format.channelCount()
                                 << " sampleFormat=" << format.sampleFormat();
    // A set m_micIo marks the monitor as running. The format is kept beside it because the polls
    // need the sample type to read the raw bytes.
    m_micIo = device;
    m_micFormat = format;
    m_micSilentPolls = 0;
    // Created once and reused by later starts, so the timeout is connected a single time.
    if (!m_micPollTimer) {
        m_micPollTimer = new QTimer(this);
        m_micPollTimer->setInterval(100);
        connect(m_micPollTimer, &QTimer::timeout, this, &MainWindow::pollMicLevel);
    }
    m_micLevel = 0.0f;
    m_audioLevelBars->show();
    m_micPollTimer->start();
}

void MainWindow::stopMicLevelMonitor()
{
    // This may be called when nothing is running, so timer, stream and bars are tested before they
    // are touched.
    if (m_micPollTimer)
        m_micPollTimer->stop();
    if (m_micIo) {
        m_micIo->close();
        // The poll that stops it may be running inside a read of it.
        m_micIo->deleteLater();
        m_micIo = nullptr;
    }
    m_micFormat = QAudioFormat();
    m_micLevel = 0.0f;
    m_micSilentPolls = 0;
    if (m_audioLevelBars && m_audioLevelBars->level != 0) {
        m_audioLevelBars->level = 0;
        m_audioLevelBars->update();
    }
}

void MainWindow::pollMicLevel()
{
    if (!m_audioLevelBars)
        return;
    float peak = 0.0f;
    if (m_micIo) {
        QByteArray bytes = m_micIo->readAll();
        // Older sound is dropped, so a backlog cannot make the meter show what was heard a while
        // ago.
        if (bytes.size() > kPollWindowBytes)
            bytes = bytes.right(kPollWindowBytes);
        peak = peakOf(bytes, m_micFormat.sampleFormat());
    }

    // The counter climbs to 30, then parks at -1 so the warning is logged once per silent stretch;
    // a louder poll sets it back to 0.
    if (peak <= kSilencePeak && m_micSilentPolls >= 0) {
        if (++m_micSilentPolls >= kSilentPollsBeforeWarning) {
            qWarning() << "[MIC] 已连续约 3 秒读到静音(峰值恒为 0): 检查麦克风是否被静音/选错设备/系统权限";
            m_micSilentPolls = -1;
        }
    } else if (peak > kSilencePeak && m_micSilentPolls != 0) {
        m_micSilentPolls = 0;
    }

    if (peak > 0.0f) {
        // The square root lifts quiet sound: a peak of 0.25 gives 0.5 * 1.7 = 0.85, and peaks from
        // about 0.35 up fill the bars.
        const float target = std::min(1.0f, std::max(0.0f, std::sqrt(peak) * 1.7f));
        // The level rises at once but falls by at most a fifth per poll, so from 0.85 it drops to
        // 0.68 when a much quieter poll follows.
        m_micLevel = std::max(m_micLevel * 0.8f, target);
    } else {
        m_micLevel *= 0.85f;
        if (m_micLevel < 0.01f)
            m_micLevel = 0.0f;
    }

    const int p = std::clamp(int(m_micLevel * 100.0f), 0, 100);
    if (p != m_audioLevelBars->level) {
        m_audioLevelBars->level = p;
        m_audioLevelBars->update();
    }
}
