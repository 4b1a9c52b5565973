#include "video/MediaRecorder.h"

#include "video/AudioInput.h"
#include "video/AudioTap.h"
#include "video/QueuedHandOff.h"
#include "video/RecordingEncoder.h"
#include "video/RecordingSession.h"
#include "video/VideoFrameInput.h"

#include <QDebug>

namespace {

QString muxerFor(QMediaFormat::FileFormat container)
{
    switch (container) {
    case QMediaFormat::MPEG4: return QStringLiteral("mp4");
    case QMediaFormat::QuickTime: return QStringLiteral("mov");
    case QMediaFormat::Matroska: return QStringLiteral("matroska");
    default: return QString();
    }
}

} // namespace

MediaRecorder::MediaRecorder(const RecorderEnvironment &environment, QObject *parent)
    : QObject(parent), m_environment(environment)
{
}

MediaRecorder::~MediaRecorder()
{
    if (m_state == QMediaRecorder::RecordingState)
        stop();
    if (m_session)
        m_session->setRecorder(nullptr);
    endEncoder();
}

void MediaRecorder::endEncoder()
{
    if (m_encoder)
        m_droppedBefore += m_encoder->droppedFrames();
    m_encoder.reset(); // joins a thread still finishing a file
}

int MediaRecorder::droppedFrames() const
{
    return m_droppedBefore + (m_encoder ? m_encoder->droppedFrames() : 0);
}

void MediaRecorder::setState(QMediaRecorder::RecorderState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit recorderStateChanged(state);
}

void MediaRecorder::setError(QMediaRecorder::Error error, const QString &text)
{
    m_error = error;
    m_errorString = text;
}

void MediaRecorder::record()
{
    if (m_state == QMediaRecorder::RecordingState)
        return;
    setError(QMediaRecorder::NoError, QString());
    m_actualLocation.clear();
    endEncoder();

    const QString path = m_outputLocation.toLocalFile();
    const QString muxer = muxerFor(m_format.fileFormat());
    const auto video = m_format.videoCodec();
    const auto audio = m_format.audioCodec();
    if (path.isEmpty()) {
        setError(QMediaRecorder::LocationNotWritable, QStringLiteral("未设置输出文件"));
        return;
    }
    if (muxer.isEmpty()) {
        setError(QMediaRecorder::FormatError,
                 QStringLiteral("不支持的容器格式: %1").arg(QMediaFormat::fileFormatName(m_format.fileFormat())));
        return;
    }
    if (video != QMediaFormat::VideoCodec::H264 && video != QMediaFormat::VideoCodec::Unspecified) {
        setError(QMediaRecorder::FormatError,
                 QStringLiteral("不支持的视频编码: %1").arg(QMediaFormat::videoCodecName(video)));
        return;
    }
    if (audio != QMediaFormat::AudioCodec::AAC && audio != QMediaFormat::AudioCodec::Unspecified) {
        setError(QMediaRecorder::FormatError,
                 QStringLiteral("不支持的音频编码: %1").arg(QMediaFormat::audioCodecName(audio)));
        return;
    }

    m_audioTrack = audio == QMediaFormat::AudioCodec::AAC && m_session && m_session->audioInput();
    m_originUs = m_environment.monotonic();
    RecordingEncoder::Settings settings;
    settings.path = path;
    settings.muxer = muxer;
    settings.fps = m_fps > 0 ? m_fps : 30.0;
    settings.quality = m_quality;
    settings.resolution = m_resolution;
    settings.audio = m_audioTrack;
    settings.originUs = m_originUs;
    settings.environment = m_environment;
    QMediaRecorder::Error error = QMediaRecorder::NoError;
    QString errorText;
    const quint64 serial = ++m_serial;
    m_encoder = RecordingEncoder::start(
        settings,
        [this, serial](QMediaRecorder::Error e, const QString &text) {
            handoff::Send send;
            QMetaObject::invokeMethod(
                this,
                [this, serial, e, text] {
                    handoff::receive();
                    encoderFailed(serial, e, text);
                },
                Qt::QueuedConnection);
        },
        error, errorText);
    if (!m_encoder) {
        setError(error, errorText);
        return;
    }
    m_timeline = std::make_unique<FrameTimeline>(settings.fps);
    if (m_audioTrack)
        attachAudio();
    setState(QMediaRecorder::RecordingState);
}

void MediaRecorder::stop()
{
    if (m_state != QMediaRecorder::RecordingState)
        return;
    // The microphone stays open until the encoder has taken the sound up to this moment.
    const bool finished = m_encoder->finish(kStopTimeoutMs);
    detachAudio();
    if (finished) {
        if (m_encoder->wroteFile())
            m_actualLocation = m_outputLocation;
        endEncoder();
    } else {
        // The thread goes on writing and is joined at the next recording or at destruction.
        qWarning() << "[CameraRecorder] 录制文件未在" << kStopTimeoutMs << "ms 内写完, 稍后完成:"
                   << m_outputLocation.toLocalFile();
        m_actualLocation = m_outputLocation;
    }
    setState(QMediaRecorder::StoppedState);
}

bool MediaRecorder::takeVideoFrame(const RecorderVideoFrame &frame)
{
    if (m_state != QMediaRecorder::RecordingState || !m_encoder || frame.image.isNull())
        return false;
    const qint64 arrival = m_environment.monotonic() - m_originUs;
    const qint64 at = m_timeline->place(arrival, frame.startTimeUs);
    if (!m_encoder->push(frame.image, at))
        return false;
    m_timeline->accept(at, frame.startTimeUs, arrival);
    return true;
}

void MediaRecorder::audioInputChanged()
{
    if (m_state != QMediaRecorder::RecordingState || !m_audioTrack)
        return;
    detachAudio();
    attachAudio();
}

void MediaRecorder::attachAudio()
{
    AudioInput *input = m_session ? m_session->audioInput() : nullptr;
    m_tap = input ? input->tap() : nullptr;
    if (m_tap)
        m_tap->open(m_environment.monotonic);
    m_encoder->setAudioTap(m_tap);
}

void MediaRecorder::detachAudio()
{
    if (m_encoder)
        m_encoder->setAudioTap(nullptr);
    if (m_tap)
        m_tap->close();
    m_tap.reset();
}

void MediaRecorder::encoderFailed(quint64 serial, QMediaRecorder::Error error, const QString &text)
{
    // The encoder has already finalised or removed the file and takes no more pictures. A fault
    // met while an earlier recording was being finished is still reported, but leaves the current
    // one alone.
    if (serial != m_serial) {
        emit errorOccurred(error, text);
        return;
    }
    detachAudio();
    setError(error, text);
    if (m_state == QMediaRecorder::RecordingState && m_encoder && m_encoder->wroteFile())
        m_actualLocation = m_outputLocation;
    setState(QMediaRecorder::StoppedState);
    emit errorOccurred(error, text);
}
