#include "video/MediaRecorder.h"

#include "video/AudioInput.h"
#include "video/AudioTap.h"
#include "video/QueuedHandOff.h"
#include "video/RecordingEncoder.h"
#include "video/RecordingSession.h"
#include "video/VideoFrameInput.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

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
    retireEncoder();
}

void MediaRecorder::retireEncoder()
{
    if (!m_encoder)
        return;
    if (!m_encoder->isDone())
        m_finishingDrops[m_serial] = m_encoder->droppedFrames();
    // Its file is finished on its own thread; nothing here waits for that.
    RecordingEncoder::retire(std::move(m_encoder));
}

int MediaRecorder::droppedFrames() const
{
    int dropped = m_droppedDone + (m_encoder ? m_encoder->droppedFrames() : 0);
    for (const auto &entry : m_finishingDrops)
        dropped += entry.second;
    return dropped;
}

int MediaRecorder::refusedFrames() const
{
    return m_encoder ? m_encoder->refusedFrames() : 0;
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
    m_fault = RecordingFault::Kind::None;
    m_faultText.clear();
    m_actualLocation.clear();
    retireEncoder();

    const QString path = m_outputLocation.toLocalFile();
    const QString muxer = muxerFor(m_format.fileFormat());
    const auto video = m_format.videoCodec();
    const auto audio = m_format.audioCodec();
    if (path.isEmpty()) {
        setError(QMediaRecorder::LocationNotWritable, QStringLiteral("未设置输出文件"));
        return;
    }
    if (muxer.isEmpty()) {
        const QString container = QMediaFormat::fileFormatName(m_format.fileFormat());
        setError(QMediaRecorder::FormatError, QStringLiteral("不支持的容器格式: %1").arg(container));
        m_fault = RecordingFault::Kind::UnsupportedContainer;
        m_faultText = container;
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
    settings.sourceFps = m_sourceFps > 0 ? m_sourceFps : 0.0;
    settings.quality = m_quality;
    settings.resolution = m_resolution;
    settings.audio = m_audioTrack;
    settings.originUs = m_originUs;
    settings.environment = m_environment;
    RecordingEncoder::Refusal refusal;
    const quint64 serial = ++m_serial;
    // The encoder may outlive this recorder (it finishes its file on its own), so its report goes
    // through the application and reaches the recorder only while it exists.
    const QPointer<MediaRecorder> self(this);
    m_encoder = RecordingEncoder::start(
        settings,
        [self, serial, path](const RecordingEncoder::Outcome &outcome) {
            QCoreApplication *app = QCoreApplication::instance();
            if (!app)
                return;
            handoff::Send send;
            QMetaObject::invokeMethod(
                app,
                [self, serial, path, outcome] {
                    handoff::receive();
                    RecordingEncoder::sweepRetired();
                    if (self)
                        self->encoderDone(serial, path, outcome);
                },
                Qt::QueuedConnection);
        },
        refusal);
    if (!m_encoder) {
        setError(refusal.error, refusal.errorText);
        m_fault = refusal.fault;
        m_faultText = refusal.faultText;
        return;
    }
    m_timeline = std::make_unique<FrameTimeline>(RecordingEncoder::gridRateFor(settings.fps, settings.sourceFps),
                                                 settings.sourceFps);
    if (m_audioTrack)
        attachAudio();
    setState(QMediaRecorder::RecordingState);
}

void MediaRecorder::stop()
{
    if (m_state != QMediaRecorder::RecordingState)
        return;
    // The microphone closes now; what it heard and the encoder has not taken yet stays with the
    // encoder, which ends the file with it (a capture held up hands that over late: the encoder
    // lets the stream go once it has). The input goes on with a fresh tap, so that a next
    // recording never shares the microphone with one still finishing.
    if (m_tap) {
        m_tap->closeKeepingRest();
        AudioInput *input = m_session ? m_session->audioInput() : nullptr;
        if (input && input->tap() == m_tap)
            input->renewTap();
        m_tap.reset();
        m_tapInput.clear();
    }
    m_actualLocation.clear();
    retireEncoder();
    setState(QMediaRecorder::StoppedState);
}

bool MediaRecorder::takeVideoFrame(const RecorderVideoFrame &frame)
{
    if (m_state != QMediaRecorder::RecordingState || !m_encoder || frame.image.isNull())
        return false;
    if (m_timeline->repeats(frame.startTimeUs)) {
        // The sink handed the same frame on twice. Placed anew it would sit at its arrival, after
        // the frames still to come from a stall, and push those out of the recording.
        m_encoder->leaveOutRepeated();
        return true;
    }
    const qint64 arrival = m_environment.monotonic() - m_originUs;
    const FrameTimeline::Placed placed = m_timeline->placement(arrival, frame.startTimeUs);
    if (!m_encoder->push(frame.image, placed))
        return false;
    m_timeline->accept(placed.atUs, frame.startTimeUs, arrival);
    return true;
}

void MediaRecorder::audioInputChanged()
{
    if (m_state != QMediaRecorder::RecordingState || !m_audioTrack)
        return;
    // The sound switched off or another input: the encoder may be well behind the microphone (busy
    // encoding), and what it heard until now belongs in the recording before the silence or the
    // new input's sound.
    detachAudio(true);
    attachAudio();
}

void MediaRecorder::attachAudio()
{
    AudioInput *input = m_session ? m_session->audioInput() : nullptr;
    m_tap = input ? input->tap() : nullptr;
    m_tapInput = input;
    if (m_tap)
        m_tap->open(m_environment.monotonic);
    m_encoder->setAudioTap(m_tap);
}

void MediaRecorder::detachAudio(bool keepRest)
{
    if (m_tap && keepRest) {
        m_tap->closeAtSwitch();
        // The input, which may be deleted next, closes its tap then: it gets a fresh one and
        // this one stays with the encoder until it has been read out.
        if (m_tapInput && m_tapInput->tap() == m_tap)
            m_tapInput->renewTap();
    } else if (m_tap) {
        m_tap->close();
    }
    if (m_encoder)
        m_encoder->setAudioTap(nullptr);
    m_tap.reset();
    m_tapInput.clear();
}

void MediaRecorder::encoderDone(quint64 serial, const QString &path, const RecordingEncoder::Outcome &outcome)
{
    // The encoder has finalised or removed the file and takes no more pictures.
    m_finishingDrops.erase(serial);
    const int dropped = outcome.refused + outcome.gridDropped;
    m_droppedDone += dropped;
    if (dropped > 0) {
        qWarning().noquote() << QStringLiteral("[CameraRecorder] 录制丢弃了 %1 帧画面 (编码器来不及 %2 帧, 与前一帧落在同一时刻 %3 帧): %4")
                                    .arg(dropped)
                                    .arg(outcome.refused)
                                    .arg(outcome.gridDropped)
                                    .arg(path);
    }
    // Each of these was logged where it happened; the count closes the recording.
    if (outcome.soundLosses + outcome.soundStalls + outcome.soundSteps + outcome.soundDropped > 0) {
        qWarning().noquote() << QStringLiteral("[CameraRecorder] 录制声音: 补回丢失 %1 处, 停顿静音 %2 处, 时钟跳步 %3 处, 采集丢弃 %4 处: %5")
                                    .arg(outcome.soundLosses)
                                    .arg(outcome.soundStalls)
                                    .arg(outcome.soundSteps)
                                    .arg(outcome.soundDropped)
                                    .arg(path);
    }
    const bool current = serial == m_serial;
    RecordingFault::Kind finishingFault = RecordingFault::Kind::None;
    if (current && m_state == QMediaRecorder::RecordingState) {
        // Broke off while recording: the encoder is done, and counted by its outcome from now on.
        detachAudio();
        m_encoder.reset();
        if (outcome.error != QMediaRecorder::NoError) {
            setError(outcome.error, outcome.errorText);
            m_fault = outcome.fault;
            m_faultText = outcome.faultText;
        }
        if (outcome.kept)
            m_actualLocation = m_outputLocation;
        setState(QMediaRecorder::StoppedState);
        if (outcome.error != QMediaRecorder::NoError)
            emit errorOccurred(outcome.error, outcome.errorText);
    } else {
        if (current && outcome.kept)
            m_actualLocation = QUrl::fromLocalFile(path);
        // A fault met while a file was being finished after its stop: the recording it belongs
        // to has ended already, and a later one is not disturbed by it.
        if (outcome.error != QMediaRecorder::NoError) {
            qWarning() << "[CameraRecorder] 录制文件收尾时出错:" << outcome.errorText << path;
            finishingFault = outcome.fault;
        }
    }
    emit finished(path, outcome.kept, finishingFault,
                  finishingFault == RecordingFault::Kind::None ? QString() : outcome.faultText);
}
