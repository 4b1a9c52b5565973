#pragma once

#include "video/FrameGrid.h"
#include "video/FrameTimeline.h"

#include "video/MicrophoneClock.h"
#include "video/MicrophoneHandOvers.h"
#include "video/RecorderEnvironment.h"
#include "video/RecordingFault.h"
#include "video/RecordingFile.h"
#include "video/YuvBandConverter.h"

#include <QImage>
#include <QMediaRecorder>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

class AudioTap;
struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

// One recording's encoder thread: it converts the queued pictures to YUV 4:2:0, encodes them with
// H.264, keeps the sound in step with the time line as AAC, and writes both into the container.
// The GUI thread only queues pictures (shared, not copied) and never waits for the encoder, except
// when it asks for the end of the recording; it does not wake the encoder thread either, which
// polls its queue.
class RecordingEncoder {
public:
    struct Settings {
        QString path;
        QString muxer;        // libavformat's name of the container
        double fps = 30.0;    // the recording's rate; a faster camera records at its own
        double sourceFps = 0; // the camera's rate; 0: not known, measured on the pictures
        QMediaRecorder::Quality quality = QMediaRecorder::HighQuality;
        QSize resolution;     // invalid: the first picture's size
        bool audio = false;   // the file has a sound track
        qint64 originUs = 0;  // the start, on the environment's clock
        RecorderEnvironment environment;
    };
    // How a recording ended, once its file was finalised or removed.
    struct Outcome {
        QMediaRecorder::Error error = QMediaRecorder::NoError;
        QString errorText; // for the log
        RecordingFault::Kind fault = RecordingFault::Kind::None;
        QString faultText; // the system's text for the fault
        bool kept = false;     // the file was completed and kept
        int refused = 0;       // pictures refused because the encoder was behind
        int gridDropped = 0;   // pictures left out by the frame grid
        // What the sound met, each put right and logged where it happened: sound the microphone
        // lost and that was put back as silence, stalls filled with silence, steps of a microphone
        // beyond the rate correction's reach, and sound the capture stream dropped while the
        // encoder was held up longer than it keeps any.
        int soundLosses = 0;
        int soundStalls = 0;
        int soundSteps = 0;
        int soundDropped = 0;
    };
    // Why a recording could not start.
    struct Refusal {
        QMediaRecorder::Error error = QMediaRecorder::NoError;
        QString errorText; // for the log
        RecordingFault::Kind fault = RecordingFault::Kind::None;
        QString faultText; // the system's text for the fault, or the container's name
    };
    // Called on the encoder thread, once, at the very end of its work.
    using DoneHandler = std::function<void(const Outcome &)>;

    // Pictures beyond this many waiting are refused (once the grid's rate is set).
    static constexpr int kQueueCapacity = 6;

    // The rate of the frame grid for a camera of `sourceFps`: the recording's rate, or the
    // camera's when that is faster, so that every picture has a tick of its own.
    static double gridRateFor(double recordingFps, double sourceFps);

    // Creates the file and starts the thread; null, with the reason, when the file cannot be created.
    static std::unique_ptr<RecordingEncoder> start(const Settings &settings, DoneHandler onDone, Refusal &refusal);
    ~RecordingEncoder(); // joins the thread

    // Asks the thread to write everything queued and finish the file, and lets it do so on its own:
    // the caller (the GUI thread) never waits for the end of a file. The encoder is kept with the
    // others still finishing and freed once it is done.
    static void retire(std::unique_ptr<RecordingEncoder> encoder);
    // Frees the retired encoders that are done.
    static void sweepRetired();
    // Waits up to `timeoutMs` for every retired encoder to be done; false when some are not.
    static bool waitForRetired(int timeoutMs);

    // Queues a picture where the time line placed it; its tick stays near its own place. False when
    // it is refused (queue full, counted, or the encoder no longer takes pictures).
    bool push(const QImage &image, const FrameTimeline::Placed &placed);
    // The sound to record from now on; null records silence. What the tap before still holds for
    // the reader (closed keeping its rest) is taken first.
    void setAudioTap(std::shared_ptr<AudioTap> tap);
    // Counts a picture the recorder left out as the one before handed on again.
    void leaveOutRepeated() { ++m_collided; }
    // Has the thread look at its queue and read the microphone now rather than at its next poll,
    // and waits up to `timeoutMs` until it has; false when it did not (held, or finished). A
    // caller that moves a fake clock in small steps need not wait for each poll.
    bool pollNow(int timeoutMs = 10000);
    // Asks the thread to write everything queued and close the file, without waiting.
    void requestFinish();
    // The thread is done with the file.
    bool isDone() const;
    // Pictures refused (the queue was full) or left out by the frame grid.
    int droppedFrames() const { return m_dropped.load() + m_collided.load(); }
    // Pictures push() refused because the queue was full.
    int refusedFrames() const { return m_dropped.load(); }
    // Pictures that fell on the frame tick of the picture before and were left out, as the next
    // free tick was later for them than a burst explains (a source faster than the grid, or the
    // pictures after a burst coming back to their time). One that the next tick suits is moved
    // there instead and counts nowhere. Pictures that repeat the time of the one before count here
    // too.
    int collidedFrames() const { return m_collided.load(); }
    // The frame rate of the grid: set at the start when the camera's rate is known, else once the
    // first second of pictures has told it (0 before).
    double gridRate() const { return m_gridRate.load(); }
    // Pictures queued and not taken by the encoder yet.
    int queuedFrames() const;
    // Sound samples (per channel) taken from the microphone and not encoded yet.
    qint64 queuedSoundSamples() const { return m_queuedSound.load(); }
    // Sound samples (per channel) placed on the time line so far, heard or silence.
    qint64 placedSoundSamples() const { return m_placedSound.load(); }
    // The share by which the microphone's sound is stretched (positive) or squeezed to keep it on
    // the recording's clock; 0 until the microphone's clock has been measured.
    double soundRateCorrection() const { return m_soundCorrection.load(); }

private:
    struct Frame {
        QImage image;
        FrameTimeline::Placed placed;
    };
    enum class Failure { None, Encoding, Writing };

    explicit RecordingEncoder(const Settings &settings, DoneHandler onDone);
    void run();
    bool encodeFrame(const Frame &frame);
    // Puts the last picture again on the frame tick that lasts until `untilUs` on the time line.
    void holdLastPictureUntil(qint64 untilUs);
    // Sends the picture in m_yuv on this tick, a key frame where one is due.
    bool sendPicture(qint64 tick);
    bool openStreams(const QSize &size);
    bool convert(const QImage &image);
    // Hands the next picture waiting to the band threads, to be converted into m_yuvAhead while
    // this thread waits on the H.264 encoder.
    void convertAhead();
    // The picture converted ahead, waited for; true when it is `image` and now in m_yuv.
    bool takeAhead(const QImage &image);
    void pumpAudio(qint64 untilUs, bool final);
    // Settles the microphone's hand-overs the window allows (all of them when `closing`), putting
    // what they show was lost back in its place and telling the rate loop the rest.
    void settleHandOvers(qint64 clockUs, bool closing);
    // Silence for sound older than the capture keeps, which can no longer come: at the end of the
    // sound placed so far, before whatever the microphone hands over next.
    void padStall(qint64 untilSample);
    // Logs the stall run (or the sound the capture dropped) once it is known whole.
    void reportStall();
    // Logs the loss put back (in one or more parts) once it is whole.
    void reportLoss();
    // While the capture looks held up at the stop, what it still holds is waited for.
    bool waitingForCapture(qint64 stopUs) const;
    // The place of `sample` in the file, in seconds, for the log.
    double fileSeconds(qint64 sample) const;
    void appendSilence(qint64 untilSample);
    // Puts `samples` of silence into the sound not encoded yet at `atSample`, or (negative) leaves
    // that many out from there; how far the sound after it moved (negative: earlier).
    qint64 spliceSound(qint64 atSample, qint64 samples);
    bool encodeAudio(qint64 endSample, bool final);
    bool sendFrame(AVCodecContext *codec, AVStream *stream, AVFrame *frame, qint64 packetDuration);
    void finalize();
    void fail(Failure failure, RecordingFault::Kind kind, const QString &systemText, const QString &logText);
    // A write the file refused, with its errno.
    void failWriting(int error);
    // The encoder, or the setting up of `what` (empty: the encoding itself), failed with FFmpeg's `code`.
    void failEncoding(bool audio, int code, const QString &what = QString());
    void releaseCodecs();
    qint64 now() const;
    // The grid's rate for the pictures held at the start: the recording's rate, or the stream's
    // when that is faster.
    double rateOfStream() const;

    const Settings m_settings;
    const DoneHandler m_onDone;

    // Shared with the GUI thread.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_polled;
    quint64 m_pollsAsked = 0;
    quint64 m_pollsDone = 0;
    std::deque<Frame> m_queue;
    qint64 m_heldBytes = 0; // of the pictures in the queue
    int m_capacity = kQueueCapacity;
    std::shared_ptr<AudioTap> m_tap;
    std::vector<std::shared_ptr<AudioTap>> m_replacedTaps; // to be read out before m_tap
    bool m_accepting = true;
    bool m_stopRequested = false;
    qint64 m_stopRequestedUs = 0; // on the environment's clock
    bool m_finished = false;
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_collided{0};
    std::atomic<double> m_gridRate{0.0};
    std::atomic<qint64> m_queuedSound{0};
    std::atomic<qint64> m_placedSound{0};
    std::atomic<double> m_soundCorrection{0.0};
    std::thread m_thread;

    // The encoder thread's own.
    RecordingFile m_file;
    AVFormatContext *m_format = nullptr;
    bool m_primingBeforeZero = false; // the AAC encoder's delay sits before time 0, dropped by the decoder
    AVCodecContext *m_video = nullptr;
    AVCodecContext *m_audio = nullptr;
    AVStream *m_videoStream = nullptr;
    AVStream *m_audioStream = nullptr;
    AVFrame *m_yuv = nullptr;
    AVFrame *m_audioFrame = nullptr;
    AVPacket *m_packet = nullptr;
    SwsContext *m_sws = nullptr;
    std::unique_ptr<YuvBandConverter> m_bands; // same-size pictures, where worth splitting
    AVFrame *m_yuvAhead = nullptr;
    QImage m_aheadImage; // being converted into m_yuvAhead by the bands while set
    SwrContext *m_swr = nullptr;
    AVAudioFifo *m_fifo = nullptr;
    QSize m_size;
    bool m_headerWritten = false;
    int m_framesTaken = 0;
    int m_picturesWritten = 0; // video packets in the file
    qint64 m_lastVideoUs = -1;
    qint64 m_lastTick = kNoTick;
    qint64 m_videoSpacingUs = 0; // between the last two pictures
    // Where the pictures handed to the H.264 encoder and not written yet lie, first to last.
    std::deque<qint64> m_inEncoderUs;
    static constexpr qint64 kNoTick = std::numeric_limits<qint64>::min();
    std::optional<FrameGrid> m_grid; // once the grid's rate is known
    qint64 m_firstTick = kNoTick; // the first picture's, where the file's time begins
    qint64 m_lastKeyUs = -1;
    qint64 m_intervalUs;
    // Sound, in samples at the track's rate from the start.
    qint64 m_audioWritten = 0; // placed on the time line (in the FIFO or encoded)
    qint64 m_audioEncoded = 0;
    qint64 m_audioStartSample = 0; // the first picture's moment: the file's sound begins there
    quint64 m_tapGeneration = 0;
    int m_swrRate = 0;
    int m_swrChannels = 0;
    std::vector<float> m_chunkSamples;
    std::vector<float> m_monoToStereo;
    MicrophoneClock m_micClock;
    // The clock before the last read that found the live stream empty (kNoTick: none yet).
    qint64 m_lastEmptiedUs = kNoTick;
    qint64 m_lastHandOverUs = kNoTick; // the clock after the last read that brought live sound
    MicrophoneHandOvers m_handOvers;
    bool m_liveOpen = false; // the last read found a live stream
    // Silence padded for sound older than the capture keeps, logged once the sound after it tells
    // whether the microphone stalled or the capture dropped what it held.
    struct StallRun {
        qint64 atSample = 0;
        qint64 samples = 0;
        bool growing = false;
        bool dropped = false; // the capture handed over all it keeps right after it
    };
    std::optional<StallRun> m_stall;
    std::optional<StallRun> m_loss; // silence put back for a loss, told once it is whole
    qint64 m_wholeBacklogAt = -1; // where the last whole backlog the capture kept begins
    int m_soundLosses = 0;
    int m_soundStalls = 0;
    int m_soundSteps = 0;
    int m_soundDropped = 0;
    qint64 m_leaveOut = 0; // samples of the microphone still to leave out
    Failure m_failure = Failure::None;
    QString m_errorText;
    RecordingFault::Kind m_fault = RecordingFault::Kind::None;
    QString m_faultText;
};
