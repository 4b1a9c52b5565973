/*
 * Runs recordings of pictures pushed in from outside. External frame mode builds the frame input
 * and a media recorder and ties them together in a session; start() then passes the settings to
 * that recorder, names the file and starts the clock, pushFrame() feeds it, and stop() returns
 * before the file is complete. The result comes later through onRecorderFinished, a break through
 * onRecorderErrorOccurred. One media recorder serves recording after recording until the mode is
 * set again; if it is still finishing a file then, it lives on in a list until done.
 */
#include "video/CameraRecorder.h"

#include "video/AudioInput.h"
#include "video/MediaRecorder.h"
#include "video/RecordFormat.h"
#include "video/RecordingEncoder.h"
#include "video/RecordingRemux.h"
#include "video/VideoFrameInput.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

CameraRecorder::CameraRecorder(QObject *parent, const RecorderEnvironment &environment)
    : QObject(parent), m_environment(environment), elapsed(environment.monotonic)
{
    format.setFileFormat(QMediaFormat::MPEG4);
    format.setVideoCodec(QMediaFormat::VideoCodec::H264);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    // The shown time is read from the stopwatch, not counted in ticks, so a coarse timer's drift
    // would now and then make the seconds jump.
    tickTimer.setTimerType(Qt::PreciseTimer);
    tickTimer.setInterval(1000);
    connect(&tickTimer, &QTimer::timeout, this, &CameraRecorder::onTimerTick);
}

CameraRecorder::~CameraRecorder()
{
    // Stopping needs the recorder, so it comes before the release. A recorder still finishing its
    // file is only moved to the list then, and goes with this object as its child.
    if (recording)
        stop();
    disableAudioInput();
    releaseRecorder();
}

bool CameraRecorder::finishPendingFiles(int timeoutMs)
{
    if (RecordingEncoder::waitForRetired(timeoutMs))
        return true;
    // A long recording's copy would outlast the wait: it is given up, which leaves its file whole
    // (fragmented) at once.
    abandonSingleIndexRewrites();
    return RecordingEncoder::waitForRetired(1000);
}

QString CameraRecorder::formatElapsed(qint64 ms)
{
    // Part seconds are cut off and negative times count as 0. 3725999 ms gives 3725 s: 1 hour, 125
    // / 60 = 2 minutes, 5 seconds, so 01:02:05. From 100 hours on the first field grows wider
    // instead of wrapping.
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

int CameraRecorder::droppedFrameCount() const
{
    // Each media recorder is counted in one place at a time: as the current one, then in the
    // finishing list, and once it is given up for good, in droppedBefore.
    int dropped = droppedBefore + lostFrames + (recorder ? recorder->droppedFrames() : 0);
    for (const MediaRecorder *old : finishingRecorders)
        dropped += old->droppedFrames();
    return dropped;
}

int CameraRecorder::refusedFrameCount() const
{
    return recorder ? recorder->refusedFrames() : 0;
}

void CameraRecorder::releaseRecorder()
{
    if (!recorder)
        return;
    MediaRecorder *old = recorder;
    recorder = nullptr;
    if (ownSession.recorder() == old)
        ownSession.setRecorder(nullptr);
    // Only the error signal is cut. The finished signal stays connected to onRecorderFinished, so
    // the file of a recorder given up is still reported.
    disconnect(old, &MediaRecorder::errorOccurred, this, &CameraRecorder::onRecorderErrorOccurred);
    if (!old->isFinishing()) {
        droppedBefore += old->droppedFrames();
        delete old;
        return;
    }
    // Its file is still being finished: the recorder stays to say when, and goes then.
    finishingRecorders.append(old);
    // The signal may come for one file while another is still being finished, hence the first
    // check; the second keeps a repeated signal from adding the drops twice.
    connect(old, &MediaRecorder::finished, this, [this, old] {
        if (old->isFinishing() || !finishingRecorders.contains(old))
            return;
        finishingRecorders.removeAll(old);
        droppedBefore += old->droppedFrames();
        // The recorder is in the middle of emitting its own signal here, so it must not be deleted
        // directly.
        old->deleteLater();
    });
}

RecordingSession *CameraRecorder::activeSession()
{
    // A bound capture session would be recorded from when external frames are off; this recorder
    // records only pictures pushed to it, so that road has no session of ours.
    return externalFrameMode ? &ownSession : nullptr;
}

void CameraRecorder::ensureRecorder()
{
    // An existing recorder is kept, so start() can call this each time without connecting the
    // signals twice.
    if (recorder)
        return;
    recorder = new MediaRecorder(m_environment, this);
    if (externalFrameMode)
        ownSession.setRecorder(recorder);
    connect(recorder, &MediaRecorder::errorOccurred, this, &CameraRecorder::onRecorderErrorOccurred);
    connect(recorder, &MediaRecorder::finished, this, &CameraRecorder::onRecorderFinished);
}

void CameraRecorder::setExternalFrameMode(bool enabled)
{
    if (recording) {
        qWarning() << "[CameraRecorder] 正在录制，禁止切换视频源模式";
        return;
    }
    // Set before anything is rebuilt: ensureRecorder() and enableAudioInput() read the flag to
    // decide whether there is a session to attach to. Setting the mode it already has still
    // rebuilds the recorder and the inputs.
    externalFrameMode = enabled;
    disableAudioInput();
    releaseRecorder();
    delete videoInput;
    videoInput = nullptr;
    if (enabled) {
        videoInput = new VideoFrameInput(this);
        ownSession.setVideoFrameInput(videoInput);
        ensureRecorder();
        if (audioEnabled)
            enableAudioInput();
    }
}

void CameraRecorder::enableAudioInput()
{
    RecordingSession *session = activeSession();
    if (!session)
        return;
    // An input already there is replaced, not reused. When no microphone is found below, none is
    // left, but audioEnabled stays set, so the next start() looks again.
    disableAudioInput();
    const MicrophoneInfo device = audioDevice.isNull() ? defaultMicrophone() : audioDevice;
    if (device.isNull()) {
        qWarning() << "[CameraRecorder] 未找到可用麦克风, 音频录制不可用";
        return;
    }
    audioInput = new AudioInput(device, this);
    // The levels are set before the session gets the input, so no sound is read at the input's own
    // defaults of full volume and unmuted.
    audioInput->setVolume(volume);
    audioInput->setMuted(muted);
    session->setAudioInput(audioInput);
    qDebug() << "[CameraRecorder] 音频输入已启用:" << device.description;
}

void CameraRecorder::disableAudioInput()
{
    if (!audioInput)
        return;
    if (ownSession.audioInput() == audioInput)
        ownSession.setAudioInput(nullptr);
    delete audioInput;
    audioInput = nullptr;
}

void CameraRecorder::setAudioDevice(const MicrophoneInfo &device)
{
    audioDevice = device;
    // The input object stays and only its microphone changes, so a running recording goes on with
    // the new one.
    if (audioInput)
        audioInput->setDevice(device.isNull() ? defaultMicrophone() : device);
}

void CameraRecorder::setAudioEnabled(bool enabled)
{
    // Without this return, enabling twice would delete the input of a running recording and make a
    // new one.
    if (enabled == audioEnabled)
        return;
    audioEnabled = enabled;
    if (enabled)
        enableAudioInput();
    else
        disableAudioInput();
}

void CameraRecorder::setVolume(float value)
{
    // Kept even when there is no input, for the next one to start with; 1.5 becomes 1.0 and -0.2
    // becomes 0.
    volume = std::clamp(value, 0.0f, 1.0f);
    if (audioInput)
        audioInput->setVolume(volume);
}

void CameraRecorder::setMediaFormat(const QMediaFormat &value)
{
    // Handed to the media recorder only in start(), so a running recording keeps the format it
    // began with.
    format = value;
}

void CameraRecorder::setOutputDirectory(const QString &directory)
{
    outputDir = directory;
    if (!directory.isEmpty() && !QDir(directory).exists())
        QDir().mkpath(directory);
}

void CameraRecorder::setFileExtension(const QString &value)
{
    // Given without a dot, as start() puts one before it: " MP4 " becomes "mp4". When empty, the
    // container's own extension is used.
    extension = value.trimmed().toLower();
}

void CameraRecorder::setSourceFrameRate(double value)
{
    // Negative rates and NaN fail the comparison and count as not known.
    sourceFps = value > 0 ? value : 0.0;
}

bool CameraRecorder::failStart(const QString &error)
{
    // start() has cleared the last fault by now and none is set here, so only the signal's text
    // tells the reason.
    qWarning().noquote() << "[CameraRecorder]" << error;
    emit recordingError(error);
    return false;
}

bool CameraRecorder::start()
{
    if (recording) {
        qWarning() << "[CameraRecorder] 已在录制中, 忽略重复 start";
        return false;
    }
    // Cleared ahead of the checks that can refuse the start, so that a refusal does not show the
    // fault of an earlier recording. lostFrames is left alone, as it counts over the recorder's
    // life.
    m_lastFault = RecordingFault::Kind::None;
    m_lastFaultText.clear();
    m_lastFaultPath.clear();
    m_lastKeptPart.clear();
    lostThisRecording = 0;
    ensureRecorder();
    if (externalFrameMode) {
        if (!videoInput)
            return failStart(QStringLiteral("外部帧模式未初始化 video input"));
    } else if (!captureSession) {
        return failStart(QStringLiteral("未绑定 capture session"));
    }
    if (outputDir.isEmpty())
        return failStart(QStringLiteral("输出目录未设置"));
    // The folder may have gone while the program ran (deleted, or a file in its place removed).
    // One that cannot be made is left to the file's creation below, which says why.
    QDir().mkpath(outputDir);
    // What a finishing cut short (the process ended, a crash) left behind.
    removeStaleRewrites(outputDir);

    // Catches up when sound was switched on but no microphone was found at that time.
    if (audioEnabled && !audioInput)
        enableAudioInput();
    else if (!audioEnabled && audioInput)
        disableAudioInput();

    // The audio codec is taken out of a copy, so format still has it when sound is switched on
    // again.
    QMediaFormat recorderFormat = format;
    if (!audioEnabled)
        recorderFormat.setAudioCodec(QMediaFormat::AudioCodec::Unspecified);
    recorder->setMediaFormat(recorderFormat);
    recorder->setQuality(quality);
    recorder->setVideoFrameRate(fps);
    recorder->setSourceFrameRate(sourceFps);
    if (resolution.isValid())
        recorder->setVideoResolution(resolution);

    const QString ext = extension.isEmpty() ? extensionForContainer(format.fileFormat()) : extension;
    // The fields run from year to millisecond at fixed widths, so names sort by start time. The
    // wall clock can be set back, so a name may turn up twice; the loop below then tries name_1,
    // name_2 and so on until one is free.
    const QString name = m_environment.wallClock().toString(QStringLiteral("yy_MM_dd_HH_mm_ss_zzz"));
    currentFile = QDir(outputDir).filePath(name + QLatin1Char('.') + ext);
    // A file of that name may still be being finished (a recording started in the millisecond of
    // the one before): it keeps its name, and this one gets a counter.
    for (int n = 1; QFileInfo::exists(currentFile); ++n)
        currentFile = QDir(outputDir).filePath(QStringLiteral("%1_%2.%3").arg(name).arg(n).arg(ext));
    recorder->setOutputLocation(QUrl::fromLocalFile(currentFile));

    qDebug() << "[CameraRecorder] 开始录制:" << currentFile << (audioEnabled ? "(视频+音频)" : "(仅视频)");
    lastElapsedMs = 0;
    emit timerUpdated(QStringLiteral("00:00:00"));

    recorder->record();
    // Only a recorder that is both stopped and holding an error counts as a failed start.
    if (recorder->recorderState() != QMediaRecorder::StoppedState || recorder->error() == QMediaRecorder::NoError) {
        recording = true;
        // The clock starts before the signal, so a slot that asks for the elapsed time gets this
        // recording's.
        elapsed.start();
        tickTimer.start();
        emit recordingStarted();
        return true;
    }
    const QString error = recorder->errorString();
    qWarning() << "[CameraRecorder] 启动录制失败:" << error;
    m_lastFault = recorder->fault();
    m_lastFaultText = recorder->faultText();
    m_lastFaultPath = currentFile;
    emit recordingError(error);
    return false;
}

void CameraRecorder::pushFrame(const QImage &image, qint64 frameStartTimeUs)
{
    // Pictures that come outside a recording are ignored and not counted as dropped.
    if (!externalFrameMode || !videoInput || !recording || image.isNull())
        return;
    QMutexLocker lock(&mutex);
    // A frame the input does not take (the encoder is behind) is dropped without notice.
    videoInput->sendVideoFrame({image, frameStartTimeUs >= 0 ? frameStartTimeUs : -1});
}

void CameraRecorder::countLostFrame()
{
    if (!recording)
        return;
    ++lostFrames;
    ++lostThisRecording;
}

void CameraRecorder::onTimerTick()
{
    if (recording)
        emit timerUpdated(formatElapsed(elapsed.elapsed()));
}

QString CameraRecorder::stop()
{
    if (!recording) {
        qWarning() << "[CameraRecorder] 未在录制中, 忽略 stop";
        return QString();
    }
    tickTimer.stop();
    // Read before the recorder stops, so the time stopping takes is not counted; elapsedMs()
    // returns this value until the next start.
    lastElapsedMs = elapsed.elapsed();
    recorder->stop();
    // Cleared before the signals below, so their slots see the recording as ended and may start
    // the next one.
    recording = false;

    const QString text = formatElapsed(lastElapsedMs);
    emit timerUpdated(text);
    qDebug() << "[CameraRecorder] 录制停止, 时长:" << text << ", 文件:" << currentFile;
    if (lostThisRecording > 0)
        qWarning().noquote() << QStringLiteral("[CameraRecorder] 录制期间画面处理来不及, %1 帧画面未送到录制: %2")
                                    .arg(lostThisRecording)
                                    .arg(currentFile);

    // The file is finished on the encoder's thread; whether it was kept is known then (see
    // onRecorderFinished), not here.
    const QString path = currentFile;
    // The copy matters: a slot that starts the next recording here replaces currentFile, while the
    // return value must still name this one.
    emit recordingStopped(path);
    return path;
}

bool CameraRecorder::isRecording()
{
    return recording;
}

qint64 CameraRecorder::elapsedMs()
{
    return recording ? elapsed.elapsed() : lastElapsedMs;
}

QString CameraRecorder::elapsedText()
{
    return formatElapsed(elapsedMs());
}

void CameraRecorder::onRecorderFinished(const QString &path, bool kept, RecordingFault::Kind fault,
                                        const QString &faultText)
{
    // The next recording may be running already, so this goes by the path it is given and leaves
    // currentFile and the recording flag alone.
    if (!kept)
        qWarning() << "[CameraRecorder] 录制文件可能未生成:" << path;
    emit recordingFinished(path, kept, fault, faultText);
}

void CameraRecorder::onRecorderErrorOccurred(QMediaRecorder::Error, const QString &errorString)
{
    qWarning() << "[CameraRecorder] 录制错误:" << errorString;
    // The fault is stored before the signal goes out, so a slot of recordingError can already ask
    // for it.
    m_lastFault = recorder ? recorder->fault() : RecordingFault::Kind::None;
    m_lastFaultText = recorder ? recorder->faultText() : QString();
    m_lastFaultPath = currentFile;
    // The encoder has finished with the file before it reports the break: what it kept is known.
    m_lastKeptPart = recorder ? recorder->actualLocation().toLocalFile() : QString();
    emit recordingError(errorString);
    // Checked only after the signal, as a slot may have called stop() in it and ended the
    // recording already.
    if (recording) {
        tickTimer.stop();
        recording = false;
    }
}
