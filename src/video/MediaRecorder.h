#pragma once

#include "video/FrameTimeline.h"
#include "video/RecordingEncoder.h"
#include "video/RecorderEnvironment.h"

#include <QMediaFormat>
#include <QMediaRecorder>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <map>
#include <memory>

class AudioInput;
class AudioTap;
class RecordingSession;
struct RecorderVideoFrame;

// Records the pictures and sound of the session it is attached to into a file, like the media
// stack's recorder, on FFmpeg's encoders and muxers. The container of the media format picks the
// muxer (MPEG-4, QuickTime or Matroska); the video is H.264, the sound AAC when the format asks
// for it and the session has an audio input.
class MediaRecorder : public QObject {
    Q_OBJECT
public:
    explicit MediaRecorder(const RecorderEnvironment &environment, QObject *parent = nullptr);
    ~MediaRecorder() override;

    QMediaFormat mediaFormat() const { return m_format; }
    void setMediaFormat(const QMediaFormat &format) { m_format = format; }
    QMediaRecorder::Quality quality() const { return m_quality; }
    void setQuality(QMediaRecorder::Quality quality) { m_quality = quality; }
    qreal videoFrameRate() const { return m_fps; }
    void setVideoFrameRate(qreal fps) { m_fps = fps; }
    // The camera's rate, for recordings started from now on; 0 when it is not known.
    qreal sourceFrameRate() const { return m_sourceFps; }
    void setSourceFrameRate(qreal fps) { m_sourceFps = fps; }
    QSize videoResolution() const { return m_resolution; }
    void setVideoResolution(const QSize &size) { m_resolution = size; }
    QUrl outputLocation() const { return m_outputLocation; }
    void setOutputLocation(const QUrl &location) { m_outputLocation = location; }
    // The file of the last recording once it has been finished; empty when none was kept (or it is
    // still being finished).
    QUrl actualLocation() const { return m_actualLocation; }

    QMediaRecorder::RecorderState recorderState() const { return m_state; }
    QMediaRecorder::Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    // The fault that broke the last recording off or refused its start, and the system's text for
    // it; None when none did.
    RecordingFault::Kind fault() const { return m_fault; }
    QString faultText() const { return m_faultText; }

    // Starts recording; on failure the state stays stopped and error() tells why.
    void record();
    // Ends the recording at once; the file is finished on the encoder's thread, and finished()
    // tells when it is complete.
    void stop();
    // A file of this recorder is still being finished.
    bool isFinishing() const { return !m_finishingDrops.empty(); }

    RecordingSession *captureSession() const { return m_session; }
    // Pictures refused because the encoder was behind, or left out by the frame grid, since
    // construction.
    int droppedFrames() const;
    // Pictures the running recording's encoder refused so far (its queue was full): counted as
    // they are offered, unlike those the grid leaves out later.
    int refusedFrames() const;

signals:
    void errorOccurred(QMediaRecorder::Error error, const QString &errorString);
    void recorderStateChanged(QMediaRecorder::RecorderState state);
    // A recording's file is complete (kept) or was removed (nothing recorded, or a fault). The
    // fault is the one met while the file was being finished after its stop, with the system's
    // text for it; one that broke the recording off went to errorOccurred and is not repeated here.
    void finished(const QString &path, bool kept, RecordingFault::Kind fault, const QString &faultText);

private:
    friend class RecordingSession;
    friend class VideoFrameInput;
    bool takeVideoFrame(const RecorderVideoFrame &frame);
    void audioInputChanged();
    void attachAudio();
    // Lets the encoder go on without the tap. `keepRest`: what the microphone heard and the encoder
    // has not taken yet stays for it to take (the recording goes on), rather than being dropped.
    void detachAudio(bool keepRest = false);
    void setState(QMediaRecorder::RecorderState state);
    void setError(QMediaRecorder::Error error, const QString &text);
    void encoderDone(quint64 serial, const QString &path, const RecordingEncoder::Outcome &outcome);
    void retireEncoder();

    RecorderEnvironment m_environment;
    RecordingSession *m_session = nullptr;
    QMediaFormat m_format;
    QMediaRecorder::Quality m_quality = QMediaRecorder::NormalQuality;
    qreal m_fps = 0;
    qreal m_sourceFps = 0;
    QSize m_resolution;
    QUrl m_outputLocation;
    QUrl m_actualLocation;
    QMediaRecorder::RecorderState m_state = QMediaRecorder::StoppedState;
    QMediaRecorder::Error m_error = QMediaRecorder::NoError;
    QString m_errorString;
    RecordingFault::Kind m_fault = RecordingFault::Kind::None;
    QString m_faultText;

    std::unique_ptr<RecordingEncoder> m_encoder;
    // What the encoders still finishing had dropped when they were let go, by recording.
    std::map<quint64, int> m_finishingDrops;
    std::unique_ptr<FrameTimeline> m_timeline;
    std::shared_ptr<AudioTap> m_tap;
    QPointer<AudioInput> m_tapInput; // whose tap m_tap is
    bool m_audioTrack = false;
    qint64 m_originUs = 0;
    int m_droppedDone = 0; // of the recordings whose files are finished
    quint64 m_serial = 0; // of the recording the encoder writes
};
