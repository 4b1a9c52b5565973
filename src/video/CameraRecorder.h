#pragma once

#include "camera/MicrophoneVolume.h"
#include "video/RecorderEnvironment.h"
#include "video/RecordingFault.h"
#include "video/RecordingSession.h"

#include <QImage>
#include <QList>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QTimer>

class AudioInput;
class MediaRecorder;
class QMediaCaptureSession;
class VideoFrameInput;

// Writes the processed picture, with or without microphone sound, to a video file named by the
// time of its start; reports the running time once a second and, after stopping, the file that was
// actually written.
class CameraRecorder : public QObject {
    Q_OBJECT
public:
    explicit CameraRecorder(QObject *parent = nullptr, const RecorderEnvironment &environment = RecorderEnvironment());
    ~CameraRecorder() override;

    // A null device means the system's default input.
    void setAudioDevice(const MicrophoneInfo &device);
    void setAudioEnabled(bool enabled);
    void setVolume(float volume);
    void setExternalFrameMode(bool enabled);
    void setMediaFormat(const QMediaFormat &format);
    void setOutputDirectory(const QString &directory);
    void setFileExtension(const QString &extension);
    // The capture format's rate, for the recordings started from now on: a camera faster than the
    // recording's rate records at its own. 0 (not known) measures it on the pictures.
    void setSourceFrameRate(double fps);
    double sourceFrameRate() const { return sourceFps; }

    static QString formatElapsed(qint64 ms);

    // The fault that broke the last recording off or refused its start, the system's text for it
    // and the file it concerns, for a window that words it in its own language; None when the last
    // recording met none (or was refused for a reason only recordingError's text tells).
    RecordingFault::Kind lastFault() const { return m_lastFault; }
    QString lastFaultText() const { return m_lastFaultText; }
    QString lastFaultPath() const { return m_lastFaultPath; }
    // The file that holds what the last recording took before it broke off, whole and playable;
    // empty when it did not break off or nothing of it could be kept.
    QString lastKeptPart() const { return m_lastKeptPart; }

    // Pictures refused because the encoder was behind or left out by the frame grid, over the
    // recorder's life.
    int droppedFrameCount() const;
    // Pictures the running recording refused so far because the encoder was behind; it changes
    // only inside pushFrame, so a caller sees whether the picture it pushed was taken.
    int refusedFrameCount() const;

    // Lets the files of stopped recordings be finished before the process ends: waits up to
    // `timeoutMs`, then gives up the copies that would put an index in front (those files stay as
    // they are, whole and playable) and waits up to a second more. False when some file was not
    // finished even then.
    static bool finishPendingFiles(int timeoutMs);

public slots:
    void pushFrame(const QImage &image, qint64 frameStartTimeUs = -1);
    // A picture of the running recording was lost before it reached the recorder (the frame path
    // was behind): counted with the dropped ones and told when the recording stops.
    void countLostFrame();
    bool start();
    QString stop();
    bool isRecording();
    qint64 elapsedMs();
    QString elapsedText();

signals:
    void recordingStarted();
    void recordingStopped(const QString &filePath);
    // The file of a stopped recording is complete (kept), or was removed; comes after stop() has
    // returned, and possibly after the next recording has started. `fault` is one met while the
    // file was being finished (a full disk), `faultText` the system's text for it: what was kept
    // then is only the part before it. A recording that broke off reports here too, its fault
    // having gone to recordingError.
    void recordingFinished(const QString &filePath, bool kept, RecordingFault::Kind fault, const QString &faultText);
    void timerUpdated(const QString &text);
    void recordingError(const QString &error);

private slots:
    void onTimerTick();
    void onRecorderErrorOccurred(QMediaRecorder::Error error, const QString &errorString);
    void onRecorderFinished(const QString &path, bool kept, RecordingFault::Kind fault, const QString &faultText);

private:
    // The running time on the recorder's clock, read like an elapsed timer.
    class Stopwatch {
    public:
        explicit Stopwatch(platform::MonotonicClock clock) : m_clock(std::move(clock)) {}
        void start() { m_startUs = m_clock(); }
        qint64 elapsed() const { return (m_clock() - m_startUs) / 1000; }

    private:
        platform::MonotonicClock m_clock;
        qint64 m_startUs = 0;
    };

    void ensureRecorder();
    // Gives up the media recorder; one still finishing a file is kept until it has.
    void releaseRecorder();
    void enableAudioInput();
    void disableAudioInput();
    RecordingSession *activeSession();
    bool failStart(const QString &error);

    const RecorderEnvironment m_environment;

    QMediaCaptureSession *captureSession = nullptr;
    RecordingSession ownSession;
    VideoFrameInput *videoInput = nullptr;
    bool externalFrameMode = false;
    MediaRecorder *recorder = nullptr;
    AudioInput *audioInput = nullptr;
    QMutex mutex;
    QTimer tickTimer;
    Stopwatch elapsed;
    qint64 lastElapsedMs = 0;
    QString outputDir;
    QMediaFormat format;
    QString extension;
    QSize resolution;
    double fps = 30.0;
    double sourceFps = 0.0;
    QMediaRecorder::Quality quality = QMediaRecorder::HighQuality;
    bool audioEnabled = false;
    MicrophoneInfo audioDevice;
    float volume = 1.0f;
    bool muted = false;
    bool recording = false;
    QString currentFile;
    int droppedBefore = 0;
    // Pictures lost before they reached the recorder: over its life, and in the running recording.
    int lostFrames = 0;
    int lostThisRecording = 0;
    // Media recorders given up while a file of theirs was still being finished.
    QList<MediaRecorder *> finishingRecorders;
    RecordingFault::Kind m_lastFault = RecordingFault::Kind::None;
    QString m_lastFaultText;
    QString m_lastFaultPath;
    QString m_lastKeptPart;
};
