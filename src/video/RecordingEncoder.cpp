#include "video/RecordingEncoder.h"

#include "platform/ThreadPriority.h"
#include "video/AudioTap.h"
#include "video/RecordingRemux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr int kAudioRate = 48000;
static_assert(kAudioRate == MicrophoneHandOvers::kRate, "the hand-overs count the recording's samples");
constexpr int kAudioChannels = 2;
// The microphone may run this far ahead of the time line before its sound is dropped, so that the
// track stays in step with the picture; the picture may wait this long for sound before the
// sound is encoded on without it.
constexpr qint64 kAudioSlackUs = 200000;
// Sound this far behind the time line may still come: the stream keeps it while its capture
// thread is held up and then hands it over all at once. Only sound older than that, which no
// stream can deliver any more, is silence at once (a stalled microphone).
constexpr qint64 kAudioWaitUs = platform::kCaptureBacklogUs + 100000; // and a period to spare
// A capture that hands over less than this behind the stop is not held up: the stop does not wait
// for it (its next period would come within it). One behind by more than its hand-overs lately
// came apart is held up already, however much less: a hold just before the stop would otherwise
// leave the last sound it heard silent.
constexpr qint64 kHeldAtStopUs = 150000;
// Hand-overs further apart than this are a pause (a capture held up), not a microphone's periods.
constexpr qint64 kHandOverPauseUs = 100000;
// Silence put back in parts this close together is told as one loss.
constexpr qint64 kOneLossUs = 40000;
// A backlog this close to what the capture keeps, right after silence was padded, is the capture's
// whole backlog: what it could not keep was dropped, the microphone did not stall.
constexpr qint64 kWholeBacklogUs = platform::kCaptureBacklogUs - 500000;
// A backlog this long filled the capture: the microphone's clock and the rate correction make it
// at most a few tenths of a percent shorter than what the capture keeps.
constexpr qint64 kFullBacklogUs = platform::kCaptureBacklogUs - platform::kCaptureBacklogUs / 100;
// Pictures keep coming while the next one is due within two of their last spacings (and the
// slack): a longer wait is a pause (a preview switched off, a camera switching), in which the
// pictures the H.264 encoder keeps wait for the next ones while the sound goes on. A spacing
// beyond this is itself a pause.
constexpr qint64 kLongestSpacingUs = 500000;
// A clock that stands still (a test's) does not hold the end of a file for longer than this.
constexpr auto kStopWaitLimit = std::chrono::seconds(10);
constexpr int kAudioReadFrames = 4096;
constexpr qint64 kKeyFrameIntervalUs = 1000000;
// How often an idle encoder thread looks for queued pictures and pumps the sound. Pictures do not
// wake it (see push()), so this is also the longest a picture waits before its encoding starts;
// the queue holds several frame intervals, so the wait never costs a picture.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// Where the camera's rate is not known, the grid's rate is measured on the pictures of the first
// second (their spacing on the time line), held back until then. Pictures beyond this many bytes
// end the measure early rather than fill the memory.
constexpr qint64 kRateSpanUs = 1000000;
constexpr qint64 kRateHoldBytes = qint64(512) << 20;
constexpr int kRateHoldPictures = 512;
// Spacing is taken over this many pictures at a time: pictures that arrive in pairs (a GUI thread
// busy every other frame) span whole pairs.
constexpr std::size_t kRateStride = 4;
// Rates a camera delivers; the grid takes the one nearest the measured stream that holds it.
constexpr double kGridRates[] = {30, 48, 50, 60, 72, 90, 100, 120};
// A grid holds a stream that runs this much faster than it (59.94 on 60, a jittering clock).
constexpr double kRateSlack = 0.97;

struct EncoderTuning {
    const char *preset;
    double crf;
    int audioBitRate;
};

// Rate factor for the look, preset for the speed. Up to High the fastest preset is used, so that
// 1080p30 records in real time on two cores with time to spare: a slower preset saves space but
// drops pictures there, which is worse than a bigger file. Very high trades speed for a smaller file
// at its lower rate factor and needs a faster machine for 1080p.
EncoderTuning tuningFor(QMediaRecorder::Quality quality)
{
    switch (quality) {
    case QMediaRecorder::VeryLowQuality: return {"ultrafast", 32, 64000};
    case QMediaRecorder::LowQuality: return {"ultrafast", 28, 96000};
    case QMediaRecorder::NormalQuality: return {"ultrafast", 24, 128000};
    case QMediaRecorder::HighQuality: return {"ultrafast", 20, 160000};
    case QMediaRecorder::VeryHighQuality: return {"superfast", 18, 192000};
    }
    return {"ultrafast", 20, 160000};
}

AVPixelFormat pixelFormatOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return AV_PIX_FMT_RGBA;
    case QImage::Format_RGB888: return AV_PIX_FMT_RGB24;
    case QImage::Format_BGR888: return AV_PIX_FMT_BGR24;
    case QImage::Format_Grayscale8: return AV_PIX_FMT_GRAY8;
    case QImage::Format_RGB16: return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_RGB565BE;
    default: return AV_PIX_FMT_NONE;
    }
}

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}

qint64 samplesAt(qint64 us)
{
    return us <= 0 ? 0 : av_rescale(us, kAudioRate, 1000000);
}

int even(int v)
{
    return std::max(2, v & ~1);
}

// The encoders whose files are still being finished after their recordings stopped.
struct Retired {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<RecordingEncoder>> encoders;

    // Split off the finished ones, to be freed outside the lock (freeing joins their threads).
    std::vector<std::unique_ptr<RecordingEncoder>> takeDoneLocked()
    {
        std::vector<std::unique_ptr<RecordingEncoder>> done;
        for (auto it = encoders.begin(); it != encoders.end();) {
            if ((*it)->isDone()) {
                done.push_back(std::move(*it));
                it = encoders.erase(it);
            } else {
                ++it;
            }
        }
        return done;
    }
    // A process that ends normally lets every file be finished.
    ~Retired()
    {
        std::vector<std::unique_ptr<RecordingEncoder>> all;
        {
            std::lock_guard<std::mutex> lock(mutex);
            all.swap(encoders);
        }
    }
};

Retired &retired()
{
    static Retired r;
    return r;
}

// Puts up to `samples` of silence at the end of `fifo`; how many it put there.
qint64 writeSilence(AVAudioFifo *fifo, qint64 samples)
{
    static const std::vector<float> zeros(kAudioReadFrames, 0.0f);
    void *planes[kAudioChannels] = {const_cast<float *>(zeros.data()), const_cast<float *>(zeros.data())};
    qint64 written = 0;
    while (written < samples) {
        const int n = int(std::min<qint64>(samples - written, kAudioReadFrames));
        if (av_audio_fifo_write(fifo, planes, n) < n)
            break;
        written += n;
    }
    return written;
}

} // namespace

RecordingEncoder::RecordingEncoder(const Settings &settings, DoneHandler onDone)
    : m_settings(settings), m_onDone(std::move(onDone)),
      m_intervalUs(std::max<qint64>(1000, qint64(1e6 / gridRateFor(settings.fps, settings.sourceFps) + 0.5)))
{
    if (settings.sourceFps > 0)
        m_gridRate.store(gridRateFor(settings.fps, settings.sourceFps));
    else
        m_capacity = kRateHoldPictures;
}

std::unique_ptr<RecordingEncoder> RecordingEncoder::start(const Settings &settings, DoneHandler onDone,
                                                          Refusal &refusal)
{
    const auto refuse = [&refusal](QMediaRecorder::Error error, RecordingFault::Kind fault, const QString &faultText,
                                   const QString &logText) {
        refusal = {error, logText, fault, faultText};
        return nullptr;
    };
    std::unique_ptr<RecordingEncoder> encoder(new RecordingEncoder(settings, std::move(onDone)));
    if (!avcodec_find_encoder_by_name("libx264") || (settings.audio && !avcodec_find_encoder(AV_CODEC_ID_AAC)))
        return refuse(QMediaRecorder::FormatError, RecordingFault::Kind::EncoderMissing, QString(),
                      QStringLiteral("缺少 H.264 或 AAC 编码器"));
    if (avformat_alloc_output_context2(&encoder->m_format, nullptr, settings.muxer.toUtf8().constData(),
                                       nullptr) < 0 || !encoder->m_format) {
        return refuse(QMediaRecorder::FormatError, RecordingFault::Kind::UnsupportedContainer, settings.muxer,
                      QStringLiteral("不支持的容器格式: %1").arg(settings.muxer));
    }
    QString reason;
    if (!encoder->m_file.open(settings.path, settings.environment.failWritesAfterBytes,
                                settings.environment.failWritesWith, reason)) {
        return refuse(QMediaRecorder::LocationNotWritable, RecordingFault::ofCreateError(encoder->m_file.failure()),
                      reason, QStringLiteral("无法创建录制文件 %1: %2").arg(settings.path, reason));
    }
    encoder->m_format->pb = encoder->m_file.io();
    encoder->m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (settings.audio) {
        encoder->m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, kAudioChannels, kAudioRate);
        if (!encoder->m_fifo) {
            encoder->m_file.discard();
            return refuse(QMediaRecorder::ResourceError, RecordingFault::Kind::OutOfMemory, QString(),
                          QStringLiteral("内存不足"));
        }
    }
    encoder->m_thread = std::thread([self = encoder.get()] { self->run(); });
    return encoder;
}

RecordingEncoder::~RecordingEncoder()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    releaseCodecs();
    if (m_format) {
        m_format->pb = nullptr;
        avformat_free_context(m_format);
    }
    av_audio_fifo_free(m_fifo);
}

void RecordingEncoder::releaseCodecs()
{
    takeAhead(QImage());
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_audio);
    av_frame_free(&m_yuv);
    av_frame_free(&m_yuvAhead);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_packet);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_bands.reset();
    swr_free(&m_swr);
}

qint64 RecordingEncoder::now() const
{
    return m_settings.environment.monotonic();
}

bool RecordingEncoder::push(const QImage &image, const FrameTimeline::Placed &placed)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_accepting || m_stopRequested)
            return false;
        if (int(m_queue.size()) >= m_capacity) {
            ++m_dropped;
            return false;
        }
        m_queue.push_back({image, placed});
        m_heldBytes += image.sizeInBytes();
    }
    // No wake-up: the encoder thread polls the queue anyway. Waking it from here costs the GUI
    // thread a system call and, more often than not, the rest of its time slice, as the woken
    // thread takes over the core in the middle of the GUI thread's work.
    return true;
}

void RecordingEncoder::setAudioTap(std::shared_ptr<AudioTap> tap)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_tap && m_tap != tap)
        m_replacedTaps.push_back(std::move(m_tap));
    m_tap = std::move(tap);
}

bool RecordingEncoder::pollNow(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const quint64 ticket = ++m_pollsAsked;
    m_wake.notify_all();
    return m_polled.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return m_pollsDone >= ticket || m_finished; });
}

void RecordingEncoder::requestFinish()
{
    const qint64 at = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stopRequested)
        m_stopRequestedUs = at;
    m_stopRequested = true;
    m_wake.notify_all();
}

bool RecordingEncoder::isDone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

int RecordingEncoder::queuedFrames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_queue.size());
}

void RecordingEncoder::retire(std::unique_ptr<RecordingEncoder> encoder)
{
    if (!encoder)
        return;
    encoder->requestFinish();
    std::vector<std::unique_ptr<RecordingEncoder>> done;
    {
        Retired &r = retired();
        std::lock_guard<std::mutex> lock(r.mutex);
        done = r.takeDoneLocked();
        r.encoders.push_back(std::move(encoder));
    }
}

void RecordingEncoder::sweepRetired()
{
    std::vector<std::unique_ptr<RecordingEncoder>> done;
    Retired &r = retired();
    std::lock_guard<std::mutex> lock(r.mutex);
    done = r.takeDoneLocked();
}

bool RecordingEncoder::waitForRetired(int timeoutMs)
{
    std::vector<std::unique_ptr<RecordingEncoder>> done;
    Retired &r = retired();
    std::unique_lock<std::mutex> lock(r.mutex);
    const bool all = r.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::all_of(r.encoders.begin(), r.encoders.end(), [](const auto &e) { return e->isDone(); });
    });
    done = r.takeDoneLocked();
    return all;
}

double RecordingEncoder::gridRateFor(double recordingFps, double sourceFps)
{
    const double recording = recordingFps > 0 ? recordingFps : 30.0;
    return sourceFps > recording ? sourceFps : recording;
}

double RecordingEncoder::rateOfStream() const
{
    const double configured = m_settings.fps > 0 ? m_settings.fps : 30.0;
    // Called with the queue's lock held. The typical spacing, not the mean: pictures held up on
    // their way at the start and then let through in a burst, a slow first one or a lost one are a
    // few spans among many and do not move the median.
    std::vector<qint64> spans;
    const std::size_t stride = std::min<std::size_t>(kRateStride, m_queue.size() > 1 ? m_queue.size() - 1 : 1);
    for (std::size_t i = 0; i + stride < m_queue.size(); ++i)
        spans.push_back(m_queue[i + stride].placed.atUs - m_queue[i].placed.atUs);
    if (spans.empty())
        return configured;
    std::nth_element(spans.begin(), spans.begin() + std::ptrdiff_t(spans.size() / 2), spans.end());
    const qint64 median = spans[spans.size() / 2];
    if (median <= 0)
        return kGridRates[std::size(kGridRates) - 1];
    const double measured = 1e6 * double(stride) / double(median);
    if (measured * kRateSlack <= configured)
        return configured;
    double best = 0;
    for (double rate : kGridRates) {
        if (rate >= measured * kRateSlack && (best == 0 || std::abs(rate - measured) < std::abs(best - measured)))
            best = rate;
    }
    return best > 0 ? std::max(best, configured) : kGridRates[std::size(kGridRates) - 1];
}

void RecordingEncoder::run()
{
    // Before the encoder's own threads are started, so that they inherit it: encoding a frame
    // wakes them many times, and none of those wake-ups should preempt the GUI thread or the
    // frame path that feed this recording.
    platform::markCurrentThreadAsBatchWork();
    const auto held = [this] {
        const auto &hold = m_settings.environment.holdEncoder;
        return hold && hold->load();
    };
    QMediaRecorder::Error error = QMediaRecorder::NoError;
    QString errorText;
    const auto failed = [&] {
        if (m_failure == Failure::None)
            return false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_accepting = false;
            m_queue.clear();
            m_heldBytes = 0;
        }
        return true;
    };

    for (;;) {
        Frame frame;
        bool have = false;
        bool stop = false;
        quint64 polls = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Without the camera's rate, the pictures wait until a second of them tells the
            // stream's rate; the stop, a full hold, or pictures that stay away end the wait.
            const auto ready = [&] {
                if (m_queue.empty() || held())
                    return false;
                if (m_gridRate.load() > 0 || m_stopRequested || m_heldBytes >= kRateHoldBytes
                    || int(m_queue.size()) >= kRateHoldPictures
                    || m_queue.back().placed.atUs - m_queue.front().placed.atUs >= kRateSpanUs)
                    return true;
                return now() - m_settings.originUs - m_queue.back().placed.atUs > kRateSpanUs;
            };
            m_wake.wait_for(lock, kPollInterval,
                            [&] { return m_stopRequested || ready() || (m_pollsAsked != m_pollsDone && !held()); });
            polls = m_pollsAsked;
            if (ready()) {
                if (m_gridRate.load() == 0.0) {
                    const double rate = rateOfStream();
                    m_gridRate.store(rate);
                    m_intervalUs = std::max<qint64>(1000, qint64(1e6 / rate + 0.5));
                    // The held pictures are encoded faster than new ones come; until they are,
                    // the queue takes as many as it held.
                    m_capacity = std::max<int>(kQueueCapacity, int(m_queue.size()));
                }
                frame = std::move(m_queue.front());
                m_queue.pop_front();
                m_heldBytes -= frame.image.sizeInBytes();
                if (int(m_queue.size()) <= kQueueCapacity)
                    m_capacity = kQueueCapacity;
                have = true;
            } else if (m_stopRequested && m_queue.empty()) {
                stop = true;
            }
        }
        if (have)
            encodeFrame(frame);
        if (m_failure == Failure::None && !held())
            pumpAudio(now(), false);
        if (!held()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pollsDone = polls;
        }
        m_polled.notify_all();
        if (failed() || stop)
            break;
    }

    if (m_failure != Failure::Writing) {
        // A failed encoder still leaves the pictures before the failure as a playable file.
        finalize();
    }
    bool kept = m_headerWritten && m_failure != Failure::Writing;
    if (kept && m_picturesWritten == 0) {
        // An encoder that failed on the first picture leaves a header and no picture, which no
        // player shows: no file, as when nothing was recorded.
        QFile::remove(m_settings.path);
        kept = false;
    }
    if (m_failure == Failure::Writing) {
        // A full disk: the fragments written whole before it still play.
        kept = m_headerWritten && m_file.holdsPictures() && m_file.keepSafePart();
        if (!kept)
            m_file.discard();
    }
    if (m_failure != Failure::None) {
        error = m_failure == Failure::Writing && m_file.failure() == ENOSPC ? QMediaRecorder::OutOfSpaceError
                                                                              : QMediaRecorder::ResourceError;
    }
    errorText = m_errorText;
    std::shared_ptr<AudioTap> tap;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepting = false;
        m_queue.clear();
        m_heldBytes = 0;
        tap.swap(m_tap);
        m_replacedTaps.clear();
    }
    tap.reset();
    Outcome outcome;
    outcome.error = error;
    outcome.errorText = errorText;
    outcome.fault = m_fault;
    outcome.faultText = m_faultText;
    outcome.kept = kept;
    outcome.refused = m_dropped.load();
    outcome.gridDropped = m_collided.load();
    outcome.soundLosses = m_soundLosses;
    outcome.soundStalls = m_soundStalls;
    outcome.soundSteps = m_soundSteps;
    outcome.soundDropped = m_soundDropped;
    // Told before it counts as done, so that nothing frees the encoder in between.
    if (m_onDone)
        m_onDone(outcome);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_polled.notify_all();
    Retired &r = retired();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
    }
    r.changed.notify_all();
}

void RecordingEncoder::fail(Failure failure, RecordingFault::Kind kind, const QString &systemText,
                            const QString &logText)
{
    // The first fault is the one worth reporting; writing faults outrank everything, as they decide
    // that the file cannot be kept.
    if (m_failure == Failure::None || (failure == Failure::Writing && m_failure != Failure::Writing)) {
        m_errorText = logText;
        m_fault = kind;
        m_faultText = systemText;
        m_failure = failure;
    }
}

void RecordingEncoder::failWriting(int error)
{
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    fail(Failure::Writing, RecordingFault::ofWriteError(error), text, QStringLiteral("写入录制文件失败: %1").arg(text));
}

void RecordingEncoder::failEncoding(bool audio, int code, const QString &what)
{
    const QString text = avError(code);
    fail(Failure::Encoding, audio ? RecordingFault::Kind::AudioEncoding : RecordingFault::Kind::VideoEncoding, text,
         what.isEmpty() ? QStringLiteral("%1编码失败: %2").arg(audio ? QStringLiteral("音频") : QStringLiteral("视频"), text)
                        : QStringLiteral("%1: %2").arg(what, text));
}

bool RecordingEncoder::encodeFrame(const Frame &frame)
{
    if (!m_headerWritten) {
        const QSize size = m_settings.resolution.isValid()
                               ? QSize(even(m_settings.resolution.width()), even(m_settings.resolution.height()))
                               : QSize(even(frame.image.width()), even(frame.image.height()));
        if (!openStreams(size))
            return false;
    }
    // Pictures sit on the recording's frame grid (FrameGrid), one frame interval per tick of the
    // video's time base.
    if (!m_grid)
        m_grid.emplace(1e6 * av_q2d(m_video->time_base));
    const qint64 tick = m_grid->tickFor(frame.placed.atUs, frame.placed.ownUs, frame.placed.timed, frame.placed.slackUs,
                                        frame.placed.strayPaceUs, frame.placed.frameLateByArrival,
                                        frame.placed.paceStepUs);
    if (tick == FrameGrid::kLeftOut) {
        // Leaving it out frees a tick: the pictures after a burst come back to their sound.
        ++m_collided;
        return true;
    }
    if (m_framesTaken == m_settings.environment.failEncodingAtFrame) {
        // As libx264's wrapper answers an encoder that refused the picture.
        fail(Failure::Encoding, RecordingFault::Kind::VideoEncoding, avError(AVERROR_EXTERNAL),
             QStringLiteral("视频编码失败: 编码器拒绝了第 %1 帧").arg(m_framesTaken));
        return false;
    }
    ++m_framesTaken;
    if (m_firstTick == kNoTick) {
        // The file begins with its first picture, and its sound with it: the sound heard before
        // that has no picture to go with, and a container would either hold the first picture
        // over it or start the picture after the sound.
        m_firstTick = tick;
        m_audioStartSample = samplesAt(av_rescale_q(tick, m_video->time_base, AVRational{1, 1000000}));
    }
    if (!takeAhead(frame.image) && !convert(frame.image)) {
        fail(Failure::Encoding, RecordingFault::Kind::PictureConversion, QString(), QStringLiteral("视频编码失败: 无法转换画面"));
        return false;
    }
    convertAhead();
    const qint64 lastUs = m_lastVideoUs;
    if (!sendPicture(tick))
        return false;
    if (lastUs >= 0)
        m_videoSpacingUs = std::min(m_lastVideoUs - lastUs, kLongestSpacingUs);
    return true;
}

bool RecordingEncoder::sendPicture(qint64 tick)
{
    const qint64 mediaUs = av_rescale_q(tick, m_video->time_base, AVRational{1, 1000000});
    m_yuv->pts = tick - m_firstTick;
    // A key frame at least every second: each fragment of the file starts with one, and a file cut
    // short by a crash loses no more than the fragment being written.
    const bool key = m_lastKeyUs < 0 || mediaUs - m_lastKeyUs >= kKeyFrameIntervalUs;
    m_yuv->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (key)
        m_lastKeyUs = mediaUs;
    m_inEncoderUs.push_back(mediaUs);
    if (!sendFrame(m_video, m_videoStream, m_yuv, 1))
        return false;
    m_lastVideoUs = mediaUs;
    m_lastTick = tick;
    return true;
}

void RecordingEncoder::holdLastPictureUntil(qint64 untilUs)
{
    // The picture last converted is still in m_yuv: the encoder copied it in.
    const qint64 tick = av_rescale_q_rnd(untilUs, AVRational{1, 1000000}, m_video->time_base, AV_ROUND_UP) - 1;
    if (m_lastTick == kNoTick || tick <= m_lastTick)
        return;
    sendPicture(tick);
}

bool RecordingEncoder::openStreams(const QSize &size)
{
    m_size = size;
    const EncoderTuning tuning = tuningFor(m_settings.quality);
    const bool globalHeader = m_format->oformat->flags & AVFMT_GLOBALHEADER;
    const auto openFailed = [this](bool audio, const QString &what, int code) {
        failEncoding(audio, code, what);
        return false;
    };

    const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
    m_video = avcodec_alloc_context3(h264);
    m_packet = av_packet_alloc();
    m_yuv = av_frame_alloc();
    if (!m_video || !m_packet || !m_yuv)
        return openFailed(false, QStringLiteral("视频编码器无法创建"), AVERROR(ENOMEM));
    m_video->width = size.width();
    m_video->height = size.height();
    m_video->pix_fmt = AV_PIX_FMT_YUV420P;
    const double rate = m_gridRate.load() > 0 ? m_gridRate.load() : (m_settings.fps > 0 ? m_settings.fps : 30.0);
    m_video->framerate = av_d2q(rate, 100000);
    m_video->time_base = av_inv_q(m_video->framerate);
    m_video->sample_aspect_ratio = {1, 1};
    // The conversion below uses the BT.601 matrix in limited range; say so, so that players agree.
    m_video->colorspace = AVCOL_SPC_SMPTE170M;
    m_video->color_range = AVCOL_RANGE_MPEG;
    if (globalHeader)
        m_video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", tuning.preset, 0);
    av_dict_set(&options, "crf", QByteArray::number(tuning.crf).constData(), 0);
    // Key frames come by time (see encodeFrame); a forced one is a full refresh, so that a
    // fragment decodes on its own.
    av_dict_set(&options, "forced-idr", "1", 0);
    m_video->gop_size = std::max(1, int(std::lround(rate)));
    int r = avcodec_open2(m_video, h264, &options);
    av_dict_free(&options);
    if (r < 0)
        return openFailed(false, QStringLiteral("视频编码器无法打开"), r);
    m_videoStream = avformat_new_stream(m_format, nullptr);
    if (!m_videoStream)
        return openFailed(false, QStringLiteral("视频流无法创建"), AVERROR(ENOMEM));
    m_videoStream->time_base = m_video->time_base;
    m_videoStream->avg_frame_rate = m_video->framerate;
    avcodec_parameters_from_context(m_videoStream->codecpar, m_video);

    m_yuv->format = AV_PIX_FMT_YUV420P;
    m_yuv->width = size.width();
    m_yuv->height = size.height();
    if ((r = av_frame_get_buffer(m_yuv, 0)) < 0)
        return openFailed(false, QStringLiteral("视频缓冲无法分配"), r);

    if (m_settings.audio) {
        const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        m_audio = avcodec_alloc_context3(aac);
        m_audioFrame = av_frame_alloc();
        if (!m_audio || !m_audioFrame)
            return openFailed(true, QStringLiteral("音频编码器无法创建"), AVERROR(ENOMEM));
        m_audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_audio->sample_rate = kAudioRate;
        av_channel_layout_default(&m_audio->ch_layout, kAudioChannels);
        m_audio->bit_rate = tuning.audioBitRate;
        m_audio->time_base = {1, kAudioRate};
        if (globalHeader)
            m_audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((r = avcodec_open2(m_audio, aac, nullptr)) < 0)
            return openFailed(true, QStringLiteral("音频编码器无法打开"), r);
        m_audioStream = avformat_new_stream(m_format, nullptr);
        if (!m_audioStream)
            return openFailed(true, QStringLiteral("音频流无法创建"), AVERROR(ENOMEM));
        m_audioStream->time_base = m_audio->time_base;
        avcodec_parameters_from_context(m_audioStream->codecpar, m_audio);
        // The AAC encoder's delay goes in the file: a decoder needs that frame before the first
        // picture's to rebuild the first moment of sound, which without it comes out silent for up
        // to 10 ms and fades in over 21 ms. MPEG-4 and QuickTime carry it with an edit that starts
        // the sound after it, with the first picture. Matroska has no such edit for AAC, and moving
        // the file's start to the delay would put its picture after the sound: there the delay's
        // frame sits before time 0, marked for the decoder to drop whole (see sendFrame).
        m_primingBeforeZero = m_settings.muxer == QLatin1String("matroska");
        m_audioFrame->format = AV_SAMPLE_FMT_FLTP;
        m_audioFrame->nb_samples = m_audio->frame_size > 0 ? m_audio->frame_size : 1024;
        m_audioFrame->sample_rate = kAudioRate;
        av_channel_layout_copy(&m_audioFrame->ch_layout, &m_audio->ch_layout);
        if ((r = av_frame_get_buffer(m_audioFrame, 0)) < 0)
            return openFailed(true, QStringLiteral("音频缓冲无法分配"), r);
    }

    // The index goes first and the pictures follow in fragments (MPEG-4 and QuickTime) or clusters
    // (Matroska) of about a second, each complete in the file once written: a recording cut short
    // by a crash, a power cut or a full disk plays up to its last whole fragment.
    AVDictionary *muxerOptions = nullptr;
    if (m_settings.muxer == QLatin1String("matroska")) {
        av_dict_set(&muxerOptions, "cluster_time_limit", "1000", 0);
        // Left at its default the muxer would shift every time by the delay's frame.
        m_format->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    } else {
        // The index waits for the first fragment: only then is the sound's delay known, for the
        // edit that leaves it out.
        av_dict_set(&muxerOptions, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
        av_dict_set(&muxerOptions, "frag_duration", "1000000", 0);
    }
    // While no picture comes (the preview is off), the sound is not held back waiting for one for
    // longer than this: it is in the file by the next fragment. The H.264 encoder keeps its last few
    // pictures until the next ones come; those follow when they do.
    m_format->max_interleave_delta = 1'500'000;
    r = avformat_write_header(m_format, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (r < 0) {
        if (m_file.failed())
            failWriting(m_file.failure());
        else
            fail(Failure::Encoding, RecordingFault::Kind::Writing, avError(r),
                 QStringLiteral("录制文件头无法写入: %1").arg(avError(r)));
        return false;
    }
    m_headerWritten = true;
    m_file.markSafePoint();
    return true;
}

bool RecordingEncoder::convert(const QImage &source)
{
    QImage converted;
    const QImage *image = &source;
    AVPixelFormat format = pixelFormatOf(source.format());
    if (format == AV_PIX_FMT_NONE) {
        // Rare layouts (indexed, mono, 30-bit): Qt converts them, on its thread pool for big ones.
        converted = source.convertToFormat(QImage::Format_RGB32);
        image = &converted;
        format = pixelFormatOf(converted.format());
    }
    if (av_frame_make_writable(m_yuv) < 0)
        return false;
    const int W = m_size.width();
    const int H = m_size.height();
    int srcW = image->width();
    int srcH = image->height();
    int fitW = W, fitH = H, x = 0, y = 0;
    if (even(srcW) == W && even(srcH) == H) {
        // An odd edge is left out rather than the whole picture scaled by a pixel.
        srcW = W;
        srcH = H;
    } else {
        // Another size (the picture turned mid-recording): fitted whole, aspect kept, on black.
        const double scale = std::min(double(W) / srcW, double(H) / srcH);
        fitW = std::min(W, even(int(srcW * scale + 0.5)));
        fitH = std::min(H, even(int(srcH * scale + 0.5)));
        x = ((W - fitW) / 2) & ~1;
        y = ((H - fitH) / 2) & ~1;
        for (int row = 0; row < H; ++row)
            std::memset(m_yuv->data[0] + row * m_yuv->linesize[0], 16, std::size_t(W));
        for (int plane = 1; plane < 3; ++plane) {
            for (int row = 0; row < H / 2; ++row)
                std::memset(m_yuv->data[plane] + row * m_yuv->linesize[plane], 128, std::size_t(W / 2));
        }
    }
    const uint8_t *src[4] = {image->constBits(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(image->bytesPerLine()), 0, 0, 0};
    uint8_t *dst[4] = {m_yuv->data[0] + y * m_yuv->linesize[0] + x,
                       m_yuv->data[1] + (y / 2) * m_yuv->linesize[1] + x / 2,
                       m_yuv->data[2] + (y / 2) * m_yuv->linesize[2] + x / 2, nullptr};
    const int dstStride[4] = {m_yuv->linesize[0], m_yuv->linesize[1], m_yuv->linesize[2], 0};
    if (srcW == W && srcH == H) {
        // Created here, on the encoder thread, so that its threads share this thread's lower priority.
        if (!m_bands && YuvBandConverter::bandsFor(W, H) > 1)
            m_bands = std::make_unique<YuvBandConverter>(YuvBandConverter::bandsFor(W, H));
        if (m_bands)
            return m_bands->convert(src[0], srcStride[0], format, srcW, srcH, dst, dstStride);
    }
    m_sws = sws_getCachedContext(m_sws, srcW, srcH, format, fitW, fitH, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
    if (!m_sws)
        return false;
    return sws_scale(m_sws, src, srcStride, 0, srcH, dst, dstStride) > 0;
}

void RecordingEncoder::convertAhead()
{
    // Only where the bands convert: a 4K picture's conversion and then its encoding, one after the
    // other on this thread, come close to a frame interval on an idle machine and exceed it on a
    // busy one; side by side each fits well within it.
    if (!m_bands || !m_aheadImage.isNull())
        return;
    QImage next;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return;
        next = m_queue.front().image;
    }
    const AVPixelFormat format = pixelFormatOf(next.format());
    if (format == AV_PIX_FMT_NONE || even(next.width()) != m_size.width() || even(next.height()) != m_size.height())
        return;
    if (!m_yuvAhead) {
        m_yuvAhead = av_frame_alloc();
        if (!m_yuvAhead)
            return;
        m_yuvAhead->format = m_yuv->format;
        m_yuvAhead->width = m_yuv->width;
        m_yuvAhead->height = m_yuv->height;
        if (av_frame_get_buffer(m_yuvAhead, 0) < 0) {
            av_frame_free(&m_yuvAhead);
            return;
        }
    }
    if (av_frame_make_writable(m_yuvAhead) < 0)
        return;
    if (m_bands->begin(next.constBits(), int(next.bytesPerLine()), format, m_size.width(), m_size.height(),
                       m_yuvAhead->data, m_yuvAhead->linesize))
        m_aheadImage = next;
}

bool RecordingEncoder::takeAhead(const QImage &image)
{
    if (m_aheadImage.isNull())
        return false;
    // The same picture the queue held then: a picture's bytes change only in a copy of its own.
    const bool same = !image.isNull() && image.cacheKey() == m_aheadImage.cacheKey();
    const bool converted = m_bands->finish();
    m_aheadImage = QImage();
    if (!same || !converted)
        return false;
    std::swap(m_yuv, m_yuvAhead);
    return true;
}

bool RecordingEncoder::sendFrame(AVCodecContext *codec, AVStream *stream, AVFrame *frame, qint64 packetDuration)
{
    int r = avcodec_send_frame(codec, frame);
    if (r < 0 && r != AVERROR_EOF) {
        failEncoding(codec == m_audio, r);
        return false;
    }
    for (;;) {
        r = avcodec_receive_packet(codec, m_packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0) {
            failEncoding(codec == m_audio, r);
            return false;
        }
        if (codec == m_audio && m_primingBeforeZero && m_packet->pts != AV_NOPTS_VALUE && m_packet->pts < 0) {
            // The delay's frame, before time 0: all it decodes to is left out (Matroska's discard
            // padding), and the frame after it, the first picture's, decodes whole. Its delay is
            // a whole frame, so no frame holds both the delay and sound.
            const qint64 samples = m_packet->duration > 0 ? m_packet->duration : m_audio->frame_size;
            if (std::uint8_t *skip = av_packet_new_side_data(m_packet, AV_PKT_DATA_SKIP_SAMPLES, 10)) {
                std::memset(skip, 0, 10);
                AV_WL32(skip + 4, std::uint32_t(samples)); // from its end: all of it
            }
        }
        if (m_packet->duration <= 0 && packetDuration > 0)
            m_packet->duration = packetDuration;
        av_packet_rescale_ts(m_packet, codec->time_base, stream->time_base);
        m_packet->stream_index = stream->index;
        r = av_interleaved_write_frame(m_format, m_packet);
        av_packet_unref(m_packet);
        if (r >= 0) {
            m_file.markSafePoint();
            if (codec == m_video)
                ++m_picturesWritten;
        }
        // One packet for each picture, in the order they went in.
        if (codec == m_video && !m_inEncoderUs.empty())
            m_inEncoderUs.pop_front();
        if (m_file.failed()) {
            failWriting(m_file.failure());
            return false;
        }
        if (r < 0) {
            fail(Failure::Encoding, RecordingFault::Kind::Writing, avError(r),
                 QStringLiteral("写入录制文件失败: %1").arg(avError(r)));
            return false;
        }
    }
}

void RecordingEncoder::appendSilence(qint64 untilSample)
{
    m_audioWritten += writeSilence(m_fifo, untilSample - m_audioWritten);
}

qint64 RecordingEncoder::spliceSound(qint64 atSample, qint64 samples)
{
    // The FIFO holds the sound from m_audioEncoded on; what lies after the place moves.
    const int size = av_audio_fifo_size(m_fifo);
    const int before = int(std::clamp<qint64>(atSample - m_audioEncoded, 0, size));
    const int cut = int(std::clamp<qint64>(-samples, 0, size - before));
    std::vector<float> all(std::size_t(size) * kAudioChannels);
    void *planes[kAudioChannels] = {all.data(), all.data() + size};
    if (av_audio_fifo_read(m_fifo, planes, size) < size)
        return 0;
    const auto write = [&](int from, int n) {
        void *part[kAudioChannels] = {all.data() + from, all.data() + size + from};
        return n <= 0 || av_audio_fifo_write(m_fifo, part, n) == n;
    };
    qint64 moved = -qint64(cut);
    if (write(0, before))
        moved += writeSilence(m_fifo, samples);
    write(before + cut, size - before - cut);
    m_audioWritten += moved;
    return moved;
}

double RecordingEncoder::fileSeconds(qint64 sample) const
{
    return double(sample - m_audioStartSample) / kAudioRate;
}

void RecordingEncoder::padStall(qint64 untilSample)
{
    const qint64 from = m_audioWritten;
    appendSilence(untilSample);
    if (m_audioWritten <= from)
        return;
    if (!m_stall || !m_stall->growing) {
        reportStall();
        m_stall = StallRun{from, 0, true, false};
    }
    m_stall->samples += m_audioWritten - from;
}

void RecordingEncoder::reportStall()
{
    if (!m_stall)
        return;
    const qint64 ms = av_rescale(m_stall->samples, 1000, kAudioRate);
    if (m_stall->dropped) {
        ++m_soundDropped;
        qWarning().noquote() << QStringLiteral("[CameraRecorder] 音频采集丢弃了 %1 ms 声音, 已在 %2 s 处补入静音")
                                    .arg(ms)
                                    .arg(fileSeconds(m_stall->atSample), 0, 'f', 3);
    } else {
        ++m_soundStalls;
        qWarning().noquote() << QStringLiteral("[CameraRecorder] 麦克风停顿了 %1 ms, 已在 %2 s 处补入静音")
                                    .arg(ms)
                                    .arg(fileSeconds(m_stall->atSample), 0, 'f', 3);
    }
    m_stall.reset();
}

void RecordingEncoder::settleHandOvers(qint64 clockUs, bool closing)
{
    const auto splice = [this](MicrophoneHandOvers::Kind kind, qint64 at, qint64 samples) {
        const qint64 moved = spliceSound(at, samples);
        if (kind == MicrophoneHandOvers::Kind::Loss && moved != 0) {
            if (m_stall && !m_stall->growing && at == m_stall->atSample + m_stall->samples) {
                // The rest of a stall: the sound after it was heard later than the padding told.
                m_stall->samples += moved;
            } else if (at == m_wholeBacklogAt) {
                reportStall();
                m_stall = StallRun{at, moved, false, true};
            } else if (m_loss && at - (m_loss->atSample + m_loss->samples) <= samplesAt(kOneLossUs)) {
                // Put back in parts (the hand-over just before it looked short already): one loss,
                // told where most of it went.
                if (moved > m_loss->samples)
                    m_loss->atSample = at - m_loss->samples;
                m_loss->samples += moved;
            } else {
                reportLoss();
                m_loss = StallRun{at, moved, false, false};
            }
        }
        return moved;
    };
    const auto settled = [this](const MicrophoneHandOvers::HandOver &h) {
        if (m_stall && !m_stall->growing && h.fromSample >= m_stall->atSample + m_stall->samples)
            reportStall();
        if (m_loss && h.fromSample > m_loss->atSample + m_loss->samples + samplesAt(kOneLossUs))
            reportLoss();
        // The rate loop learns from settled places only: a loss is put back, never taken for the
        // microphone's clock.
        m_micClock.observe(h.clockUs, -h.behind, kAudioRate);
        // A step of a microphone beyond the rate correction's reach, at this hand-over's end:
        // silence, or the sound after it moved back over some of its own.
        const qint64 step = m_micClock.takeStep();
        if (step == 0)
            return;
        const qint64 moved = spliceSound(h.endSample, step);
        m_handOvers.moved(h.endSample, moved);
        if (step < 0)
            m_leaveOut += -step + moved;
        ++m_soundSteps;
        const qint64 ms = av_rescale(std::abs(step), 1000, kAudioRate);
        if (step > 0)
            qWarning().noquote() << QStringLiteral("[CameraRecorder] 麦克风时钟偏差超出校正范围, 在 %1 s 处补入 %2 ms 静音")
                                        .arg(fileSeconds(h.endSample), 0, 'f', 3)
                                        .arg(ms);
        else
            qWarning().noquote() << QStringLiteral("[CameraRecorder] 麦克风时钟偏差超出校正范围, 在 %1 s 处舍去 %2 ms 声音")
                                        .arg(fileSeconds(h.endSample), 0, 'f', 3)
                                        .arg(ms);
    };
    m_handOvers.settle(clockUs, closing, splice, settled);
    if (closing) {
        reportStall();
        reportLoss();
    }
}

void RecordingEncoder::reportLoss()
{
    if (!m_loss)
        return;
    ++m_soundLosses;
    qWarning().noquote() << QStringLiteral("[CameraRecorder] 麦克风丢失了 %1 ms 声音, 已在 %2 s 处补入静音")
                                .arg(av_rescale(m_loss->samples, 1000, kAudioRate))
                                .arg(fileSeconds(m_loss->atSample), 0, 'f', 3);
    m_loss.reset();
}

void RecordingEncoder::pumpAudio(qint64 nowUs, bool final)
{
    if (!m_settings.audio || !m_fifo)
        return;
    const qint64 target = samplesAt(nowUs - m_settings.originUs);
    std::shared_ptr<AudioTap> tap;
    std::vector<std::shared_ptr<AudioTap>> replaced;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        tap = m_tap;
        replaced = m_replacedTaps;
    }
    AudioTap::Chunk chunk;
    qint64 placedFrom = -1; // where place() put the chunk's sound
    const auto place = [&] {
        if (chunk.generation != m_tapGeneration || chunk.sampleRate != m_swrRate || chunk.channels != m_swrChannels) {
            if (chunk.generation != m_tapGeneration) {
                // The stream before can hand nothing over any more: its places are settled with
                // what it showed.
                settleHandOvers(now(), true);
                // A new stream's first sample goes where it was opened for now; its hand-overs
                // tell where it belongs (see MicrophoneHandOvers). The gap is silence.
                m_tapGeneration = chunk.generation;
                appendSilence(samplesAt(chunk.openedAtUs - m_settings.originUs));
                m_handOvers.restart(m_audioWritten, now());
            }
            swr_free(&m_swr);
            AVChannelLayout in{}, out{};
            av_channel_layout_default(&in, chunk.channels == 1 ? 2 : chunk.channels);
            av_channel_layout_default(&out, kAudioChannels);
            // Resampled even at the track's own rate, so that the rate can follow the microphone's
            // clock (see MicrophoneClock) without restarting the resampler.
            if (swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_FLTP, kAudioRate, &in, AV_SAMPLE_FMT_FLT,
                                    chunk.sampleRate, 0, nullptr) < 0
                || av_opt_set_int(m_swr, "flags", SWR_FLAG_RESAMPLE, 0) < 0 || swr_init(m_swr) < 0) {
                swr_free(&m_swr);
            }
            av_channel_layout_uninit(&in);
            av_channel_layout_uninit(&out);
            m_swrRate = chunk.sampleRate;
            m_swrChannels = chunk.channels;
            m_micClock.restart();
            m_soundCorrection.store(0.0);
            m_lastEmptiedUs = kNoTick;
            m_lastHandOverUs = kNoTick;
            m_leaveOut = 0;
        }
        if (m_swr) {
            const float *input = chunk.samples.data();
            if (chunk.channels == 1) {
                // A mono microphone is heard at its level on both sides, not 3 dB down as a
                // centre channel would be mixed.
                m_monoToStereo.resize(std::size_t(chunk.frames) * 2);
                for (int i = 0; i < chunk.frames; ++i)
                    m_monoToStereo[2 * i] = m_monoToStereo[2 * i + 1] = chunk.samples[std::size_t(i)];
                input = m_monoToStereo.data();
            }
            const int capacity = swr_get_out_samples(m_swr, chunk.frames);
            m_chunkSamples.resize(std::size_t(std::max(0, capacity)) * kAudioChannels);
            uint8_t *outPlanes[kAudioChannels] = {reinterpret_cast<uint8_t *>(m_chunkSamples.data()),
                                                  reinterpret_cast<uint8_t *>(m_chunkSamples.data() + capacity)};
            const uint8_t *inPlanes[1] = {reinterpret_cast<const uint8_t *>(input)};
            const int produced = swr_convert(m_swr, outPlanes, capacity, inPlanes, chunk.frames);
            // Sound that runs ahead of the time line is dropped: the time line is read after the
            // microphone, which cannot have heard the future (a backlog ends at the present).
            const qint64 room = samplesAt(now() - m_settings.originUs + kAudioSlackUs) - m_audioWritten;
            // A microphone too fast for the rate correction leaves some out (see MicrophoneClock).
            const int skip = int(std::clamp<qint64>(m_leaveOut, 0, std::max(0, produced)));
            m_leaveOut -= skip;
            const int keep = int(std::clamp<qint64>(produced - skip, 0, std::max<qint64>(0, room)));
            placedFrom = m_audioWritten;
            if (keep > 0) {
                void *planes[kAudioChannels] = {m_chunkSamples.data() + skip, m_chunkSamples.data() + capacity + skip};
                if (av_audio_fifo_write(m_fifo, planes, keep) == keep)
                    m_audioWritten += keep;
            }
        }
    };
    // The rest a switch took from a stream is that stream's last hand-over, read by the tap at the
    // switch: where this thread read the stream only once, late after its read (it lost its core),
    // that one hand-over alone would put the whole stream's start that much late.
    qint64 restFrom = -1;
    quint64 restGeneration = 0;
    const auto placeRest = [&] {
        place();
        if (restFrom < 0 || chunk.generation != restGeneration) {
            restFrom = placedFrom;
            restGeneration = chunk.generation;
        }
        if (chunk.heardByUs < 0 || !m_swr)
            return;
        MicrophoneHandOvers::HandOver h;
        h.clockUs = chunk.heardByUs;
        h.fromSample = restFrom;
        h.endSample = m_audioWritten + swr_get_delay(m_swr, kAudioRate);
        h.behind = samplesAt(chunk.heardByUs - m_settings.originUs) - h.endSample;
        h.behindLow = std::numeric_limits<qint64>::min() / 2;
        h.correction = m_micClock.correction();
        m_handOvers.handedOver(h);
        restFrom = -1;
    };
    // A tap replaced since the last read (the sound switched off, another input) was heard
    // before the one now: its rest comes first, what it kept at the switch and no more.
    for (const auto &old : replaced) {
        old->releaseHeard();
        for (;;) {
            old->read(chunk, kAudioReadFrames);
            if (!chunk.open || chunk.frames <= 0)
                break;
            placeRest();
        }
    }
    if (!replaced.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &old : replaced)
            m_replacedTaps.erase(std::remove(m_replacedTaps.begin(), m_replacedTaps.end(), old), m_replacedTaps.end());
    }
    // `target` was read before the microphone: sound older than the capture keeps was due from it
    // and can no longer come (a stalled microphone). Its silence goes before whatever the
    // microphone hands over later.
    const qint64 stalledUntil = target - samplesAt(kAudioWaitUs);
    bool open = false;
    bool heard = false;  // the live stream's sound was placed
    bool emptied = false; // and the microphone holds none of it any more
    qint64 liveFrom = -1; // where the live stream's sound of this read begins
    qint64 liveFrames = 0; // and how many of the stream's own frames it brought
    int liveRate = 0;
    qint64 readUs = 0;    // the clock right after the last read of the microphone
    while (tap) {
        tap->read(chunk, kAudioReadFrames);
        // Before the sound is placed: placing it (a new stream's resampler set up, the conversion)
        // takes time in which this thread may lose its core, and a clock read after that would
        // show the sound later than it was heard; a stream's first hand-overs would then put its
        // start that much late.
        readUs = now();
        open = chunk.open;
        if (!open)
            break;
        if (chunk.frames <= 0) {
            emptied = !chunk.more;
            break;
        }
        if (!chunk.more && liveFrom < 0)
            liveFrom = m_audioWritten;
        if (!chunk.more) {
            liveFrames += chunk.frames;
            liveRate = chunk.sampleRate;
        }
        if (chunk.more)
            placeRest();
        else
            place();
        heard = heard || !chunk.more;
        if (chunk.frames < kAudioReadFrames && !chunk.more) {
            emptied = true;
            break;
        }
    }
    if (liveFrom >= 0 && m_stall && m_stall->growing) {
        // The sound after the padding tells what it was: the capture's whole backlog at once means
        // the capture dropped what it could not keep; anything less, a microphone that stalled.
        m_stall->growing = false;
        m_stall->dropped = m_audioWritten - liveFrom >= samplesAt(kWholeBacklogUs);
    }
    const qint64 clockUs = now();
    if (heard && emptied && m_swr) {
        // What the resampler still holds has been taken from the microphone and counts as placed.
        // The clock is read after the microphone, which cannot have heard beyond it; and this
        // sound was handed over after the read before that found the microphone empty.
        MicrophoneHandOvers::HandOver h;
        h.clockUs = readUs;
        h.fromSample = liveFrom;
        h.endSample = m_audioWritten + swr_get_delay(m_swr, kAudioRate);
        h.behind = samplesAt(readUs - m_settings.originUs) - h.endSample;
        // A hand-over after a long pause (a capture held up) came late by nature: no lower bound.
        const bool afterPause = m_lastHandOverUs == kNoTick || clockUs - m_lastHandOverUs > kHandOverPauseUs;
        h.behindLow = m_lastEmptiedUs == kNoTick || afterPause
                          ? std::numeric_limits<qint64>::min() / 2
                          : samplesAt(m_lastEmptiedUs - m_settings.originUs) - h.endSample;
        // The capture's whole backlog at once (the encoder was held up): what it shows missing
        // before it is what the capture could not keep, not what the microphone lost.
        h.wholeBacklog = m_audioWritten - liveFrom >= samplesAt(kWholeBacklogUs);
        h.fullBacklog = m_audioWritten - liveFrom >= samplesAt(kFullBacklogUs);
        h.correction = m_micClock.correction();
        // Counted in the microphone's own frames, which is what the capture keeps and which neither
        // its clock nor the rate correction stretch: all it keeps (or more, where it went on
        // capturing while it was read) was full for certain. The samples placed from them differ
        // by the rate correction and what the time line let in.
        const qint64 keeps = qint64(liveRate) * platform::kCaptureBacklogUs / 1'000'000;
        h.captureFull = liveRate > 0 && liveFrames >= keeps;
        h.roomLeft = liveRate > 0 ? qint64(std::llround(double(keeps - liveFrames) * kAudioRate / liveRate
                                                        * (1.0 + h.correction)))
                                  : 0;
        if (h.wholeBacklog)
            m_wholeBacklogAt = liveFrom;
        m_lastHandOverUs = clockUs;
        m_handOvers.handedOver(h);
    }
    // Read before the microphone: the sound it hands over next was handed over after this.
    if (open && emptied)
        m_lastEmptiedUs = nowUs;
    m_liveOpen = open;
    if (open) {
        settleHandOvers(clockUs, false);
        if (liveFrom < 0)
            padStall(stalledUntil);
    } else {
        // Nothing live can come (no tap, the sound switched off, a microphone that failed to open
        // or is being opened): what the hand-overs showed is all there is.
        settleHandOvers(clockUs, true);
        m_handOvers.clear();
        appendSilence(target);
    }
    if (heard && m_swr) {
        // Armed anew at every read, spread over ten seconds of sound: it acts for as long as it is
        // set, whether or not the loop changed it; the share stays exact to 2 ppm.
        constexpr int kSpan = 10 * kAudioRate;
        const double correction = m_micClock.correction();
        swr_set_compensation(m_swr, int(std::lround(correction * kSpan)), kSpan);
        m_soundCorrection.store(correction);
    }
    qint64 firstWaitingUs = -1;
    {
        // Read after the microphone: a picture handed over while it was read came before the
        // last sound read, and the sound from just before it belongs to it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_queue.empty())
            firstWaitingUs = m_queue.front().placed.atUs;
    }
    if (!m_headerWritten) {
        // No picture yet, so no file to encode into: only the last moments are kept for the first
        // picture, which may be a long time coming (the preview is off, the camera is switching);
        // while pictures wait for the grid's rate, the sound from just before the first of them.
        const qint64 keep = firstWaitingUs >= 0
                                ? m_audioWritten - samplesAt(firstWaitingUs - kAudioSlackUs)
                                : samplesAt(kAudioSlackUs);
        const qint64 excess = av_audio_fifo_size(m_fifo) - std::max<qint64>(keep, samplesAt(kAudioSlackUs));
        if (excess > 0) {
            av_audio_fifo_drain(m_fifo, int(excess));
            m_audioEncoded += excess;
        }
    } else if (!final) {
        // Sound is encoded no further than the pictures have come, so that the end can still be
        // cut to the last picture; but when no picture has come for longer than the slack, the
        // picture holds and the sound goes on, so that waiting sound does not pile up. Pictures
        // waiting in the queue have come: an encoder behind them (a loaded machine) keeps the
        // sound at the first of them, or it would reach the file seconds before its pictures.
        // So do the pictures the H.264 encoder still keeps (a frame for each of its threads): at a
        // few pictures a second those are seconds, and a file cut while they are in there (the
        // program ended before its file was finished) would carry the sound that far past its
        // last picture.
        qint64 pictures = samplesAt(m_lastVideoUs + m_intervalUs);
        qint64 held = samplesAt(nowUs - m_settings.originUs - kAudioSlackUs);
        if (firstWaitingUs >= 0)
            held = std::min(held, samplesAt(firstWaitingUs));
        const qint64 comingWithinUs = std::max(kAudioSlackUs, 2 * m_videoSpacingUs);
        if (!m_inEncoderUs.empty() && nowUs - m_settings.originUs - m_lastVideoUs < comingWithinUs) {
            pictures = samplesAt(m_inEncoderUs.front());
            held = std::min(held, pictures);
        }
        // Nor where the microphone's hand-overs may still move it.
        const qint64 end = std::min(std::max(pictures, held), m_handOvers.holdFrom());
        encodeAudio(end, false);
    }
    m_queuedSound.store(av_audio_fifo_size(m_fifo));
    m_placedSound.store(m_audioWritten);
}

bool RecordingEncoder::encodeAudio(qint64 endSample, bool final)
{
    if (!m_audio || !m_headerWritten)
        return true;
    if (m_audioEncoded < m_audioStartSample) {
        // Sound from before the first picture, as far as its place is settled: a stream whose start
        // is still being learnt sits early until it is, and may belong after the first picture.
        const int early = int(std::clamp<qint64>(std::min(m_audioStartSample, endSample) - m_audioEncoded, 0,
                                                 av_audio_fifo_size(m_fifo)));
        av_audio_fifo_drain(m_fifo, early);
        m_audioEncoded += early;
        if (m_audioEncoded < m_audioStartSample)
            return true;
    }
    const int frameSize = m_audioFrame->nb_samples;
    for (;;) {
        const qint64 available = std::min<qint64>(av_audio_fifo_size(m_fifo), endSample - m_audioEncoded);
        const int n = int(std::min<qint64>(available, frameSize));
        if (n <= 0 || (n < frameSize && !final))
            return true;
        if (av_frame_make_writable(m_audioFrame) < 0)
            return false;
        m_audioFrame->nb_samples = n;
        if (av_audio_fifo_read(m_fifo, reinterpret_cast<void **>(m_audioFrame->data), n) < n)
            return false;
        m_audioFrame->pts = m_audioEncoded - m_audioStartSample;
        m_audioEncoded += n;
        const bool ok = sendFrame(m_audio, m_audioStream, m_audioFrame, 0);
        m_audioFrame->nb_samples = frameSize;
        if (!ok)
            return false;
    }
}

bool RecordingEncoder::waitingForCapture(qint64 stopUs) const
{
    // A capture whose thread is held up hands over nothing for a while and then all it heard; at
    // the stop, what it heard until then is waited for, as long as it can still keep it. A whole
    // backlog may come without what the capture could not keep: only the hand-overs after it show
    // how much that was, so its place is waited for too, or the sound before it is written on
    // without the silence.
    if (!m_liveOpen || now() >= stopUs + platform::kCaptureBacklogUs)
        return false;
    const qint64 apartUs = m_handOvers.longestApartUs();
    const qint64 heldUs = apartUs > 0 ? std::min(apartUs, kHeldAtStopUs) : kHeldAtStopUs;
    return m_handOvers.shortOf(samplesAt(stopUs - m_settings.originUs)) > samplesAt(heldUs)
           || (m_wholeBacklogAt >= 0 && m_wholeBacklogAt < samplesAt(stopUs - m_settings.originUs)
               && m_handOvers.holdFrom() <= m_wholeBacklogAt);
}

void RecordingEncoder::finalize()
{
    if (m_failure != Failure::Writing) {
        qint64 stopUs = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            stopUs = m_stopRequestedUs;
        }
        const auto started = std::chrono::steady_clock::now();
        for (;;) {
            pumpAudio(now(), true);
            if (!waitingForCapture(stopUs) || std::chrono::steady_clock::now() - started > kStopWaitLimit)
                break;
            // Polls asked for meanwhile are answered, so that a test's clock can move on.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_pollsDone = m_pollsAsked;
            m_polled.notify_all();
            m_wake.wait_for(lock, kPollInterval, [&] { return m_pollsAsked != m_pollsDone; });
        }
        // Nothing more is read: the places still in question are settled with what came.
        settleHandOvers(now(), true);
        std::shared_ptr<AudioTap> tap;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            tap = m_tap;
        }
        if (tap)
            tap->releaseHeard();
    }
    if (!m_headerWritten) {
        // Nothing was recorded: no file rather than an empty one.
        m_file.discard();
        return;
    }
    // Sound encoded while no picture came (the picture held and the sound went on: a camera that
    // paused, a machine too busy to hand its pictures on) may reach past the last picture, and a
    // player would take the file for that much longer than its pictures. The last picture holds
    // to its end instead, so that the sound ends with it.
    if (m_audio && m_failure == Failure::None)
        holdLastPictureUntil(av_rescale(m_audioEncoded, 1000000, kAudioRate));
    // The pictures the H.264 encoder keeps go out before the sound that goes with them: the
    // program may end before the file is finished, and the file it leaves then has its sound no
    // further than its pictures.
    if (m_failure != Failure::Writing)
        sendFrame(m_video, m_videoStream, nullptr, 1);
    if (m_audio && m_failure != Failure::Writing) {
        // The sound ends with the last picture.
        const qint64 end = samplesAt(m_lastVideoUs < 0 ? 0 : m_lastVideoUs + m_intervalUs);
        appendSilence(end);
        encodeAudio(end, true);
        if (m_failure != Failure::Writing)
            sendFrame(m_audio, m_audioStream, nullptr, 0);
    }
    if (m_failure == Failure::Writing)
        return;
    const int r = av_write_trailer(m_format);
    if (!m_file.close() || r < 0) {
        if (m_file.failure())
            failWriting(m_file.failure());
        else
            fail(Failure::Writing, RecordingFault::Kind::Writing, avError(r),
                 QStringLiteral("写入录制文件失败: %1").arg(avError(r)));
        return;
    }
    // Matroska states its length and cues at the end already. The fragmented layout has done its
    // work once the recording has ended normally; here, before the stop is reported, so that the
    // file handed on is the final one.
    if (m_failure == Failure::None && m_settings.muxer != QLatin1String("matroska")) {
        QString why;
        if (!rewriteWithSingleIndex(m_settings.path, m_settings.muxer, m_settings.environment.failRewrite, why))
            qWarning() << "[CameraRecorder] 录制文件保留为分片格式:" << why;
    }
}
