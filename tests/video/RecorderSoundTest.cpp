// The sound track: the simulated microphone's tone, its level, and silence where it was off.

#include "RecorderFixture.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"
#include "support/MessageCapture.h"
#include "video/AudioTap.h"
#include "video/RecordingEncoder.h"

#include <QDir>
#include <QThread>

#include <cmath>
#include <optional>
#include <thread>

using namespace videotest;
using namespace platform::sim;

namespace {

const double kToneRms = std::pow(10.0, -12.0 / 20.0) / std::sqrt(2.0);

class RecorderSound : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        m_rig = SimRig::create();
        m_rig->setAudioClock(m_clock.function());
        m_services.emplace(m_rig->services());
    }

    void addMicrophone(int sampleRate = 44100, int channels = 1)
    {
        SimAudioEndpoint mic;
        mic.id = QStringLiteral("{0.0.1.00000000}.{mic}");
        mic.name = QStringLiteral("Microphone (Kestrova Live Camera)");
        m_rig->addAudioEndpoint(mic);
        SimToneStream::Tone tone;
        tone.sampleRate = sampleRate;
        tone.channels = channels;
        m_rig->setCaptureTone(mic.id, tone);
    }

    std::unique_ptr<CameraRecorder> makeSoundRecorder(float volume = 1.0f)
    {
        auto recorder = makeRecorder();
        recorder->setVolume(volume);
        recorder->setAudioEnabled(true);
        return recorder;
    }

    // A second microphone that hears 1000 Hz.
    void addDeskMicrophone()
    {
        SimAudioEndpoint other;
        other.id = QStringLiteral("{0.0.1.00000000}.{other}");
        other.name = QStringLiteral("Desk Microphone");
        m_rig->addAudioEndpoint(other);
        SimToneStream::Tone high;
        high.frequencyHz = 1000.0;
        m_rig->setCaptureTone(other.id, high);
    }

    std::shared_ptr<SimRig> m_rig;
    std::optional<platform::ScopedServices> m_services;
};

TEST_F(RecorderSound, WithoutMicrophoneRecordsPictureOnly)
{
    test::MessageCapture log;
    auto recorder = makeSoundRecorder();
    EXPECT_EQ(log.count(QStringLiteral("[CameraRecorder] 未找到可用麦克风, 音频录制不可用")), 1);
    ASSERT_TRUE(recorder->start());
    EXPECT_EQ(log.count(QStringLiteral("(视频+音频)")), 1);
    pushFrames(*recorder, 30, 33'333, true);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    EXPECT_EQ(file.videoStreams, 1);
    EXPECT_EQ(file.audioStreams, 0);
    EXPECT_EQ(file.framePts.size(), 30u);
}

TEST_F(RecorderSound, SoundOffGivesNoTrackEvenWithAMicrophone)
{
    addMicrophone();
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 10, 33'333, true);
    EXPECT_EQ(probeFile(stopAndFinish(*recorder)).audioStreams, 0);
}

struct ToneCase {
    const char *name;
    float volume;
    double expectedRms;
    int sampleRate;
    int channels;
};

class RecordedToneTest : public RecorderSound, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(RecordedToneTest, ToneAtItsFrequencyAndScaledLevel)
{
    const ToneCase &c = GetParam();
    addMicrophone(c.sampleRate, c.channels);
    test::MessageCapture log;
    auto recorder = makeSoundRecorder(c.volume);
    EXPECT_EQ(log.count(QStringLiteral("[CameraRecorder] 音频输入已启用:")), 1);
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 60, 33'333, true);
    m_clock.advanceUs(33'333);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));

    ASSERT_EQ(file.audioStreams, 1);
    EXPECT_EQ(file.audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(file.sampleRate, 48000);
    EXPECT_EQ(file.channels, 2);
    EXPECT_NEAR(file.audioSeconds(), file.videoSeconds, 0.1);
    EXPECT_NEAR(file.videoSeconds, 2.0, 0.1);
    const std::size_t from = 4800, to = file.audio.size() - 4800;
    EXPECT_NEAR(dominantFrequency(file.audio, file.sampleRate, from, to), 440.0, 2.0);
    EXPECT_NEAR(rms(file.audio, from, to), c.expectedRms, c.expectedRms * 0.1);
}

INSTANTIATE_TEST_SUITE_P(Levels, RecordedToneTest,
                         ::testing::Values(ToneCase{"FullVolume", 1.0f, kToneRms, 44100, 1},
                                           ToneCase{"HalfVolumeHalvesTheLevel", 0.5f, kToneRms / 2, 44100, 1},
                                           ToneCase{"VolumeAboveOneIsOne", 1.7f, kToneRms, 44100, 1},
                                           ToneCase{"StereoMicrophoneAtTheTrackRate", 1.0f, kToneRms, 48000, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RecorderSound, VolumeBelowZeroIsSilence)
{
    addMicrophone();
    auto recorder = makeSoundRecorder(-0.5f);
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 30, 33'333, true);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    ASSERT_EQ(file.audioStreams, 1);
    EXPECT_LT(rms(file.audio, 0, file.audio.size()), 1e-3);
}

// The sound switched off for a second and on again. The encoder reads the microphone between
// pictures and may be far behind it at a switch (busy encoding, a loaded machine): held through
// both switches, it must still find what the microphone heard before each. Or it reads the
// microphone once and loses its core right after that read, long enough for the clock to move
// 300 ms, then is held through both switches: that one late read must not put the first second's
// sound 300 ms late, into the second the sound was off.
struct SoundOffCase {
    const char *name;
    bool heldFromTheStart;
    qint64 firstReadLateUs; // 0: the encoder keeps its core
};

class SoundOffForASecondTest : public RecorderSound, public ::testing::WithParamInterface<SoundOffCase> {};

TEST_P(SoundOffForASecondTest, SecondWithSoundOffKeepsTheTrackInStep)
{
    const SoundOffCase &c = GetParam();
    addMicrophone();
    const auto hold = std::make_shared<std::atomic<bool>>(c.heldFromTheStart);
    m_environment.holdEncoder = hold;
    const auto lateRead = std::make_shared<std::atomic<bool>>(false);
    if (c.firstReadLateUs > 0) {
        // The microphone reads the clock as the encoder's thread reads it; the first time that
        // thread finds sound, the clock moves on before the encoder reads it in its turn.
        const qint64 openUs = m_clock.nowUs();
        const auto clock = m_clock.function();
        const auto testThread = std::this_thread::get_id();
        m_rig->setAudioClock([clock, openUs, testThread, lateRead, hold, jump = m_clock, late = c.firstReadLateUs]() mutable {
            const qint64 now = clock();
            if (std::this_thread::get_id() != testThread && now > openUs && !lateRead->exchange(true)) {
                jump.advanceUs(late);
                hold->store(true);
            }
            return now;
        });
    }
    auto recorder = makeSoundRecorder();
    ASSERT_TRUE(recorder->start());
    if (c.firstReadLateUs > 0) {
        // The first second's pictures, the clock moved to each one's time where it is not past it.
        const qint64 startUs = m_clock.nowUs();
        for (int i = 0; i < 30; ++i) {
            const qint64 dueUs = startUs + i * 33'333;
            if (m_clock.nowUs() < dueUs)
                m_clock.advanceUs(dueUs - m_clock.nowUs());
            pushAccepted(*recorder, indexedFrame(i), i * 33'333);
            if (i == 1) {
                ASSERT_TRUE(waitUntil([&] { return lateRead->load(); })) << "the encoder never read the microphone";
            }
        }
    } else {
        pushFrames(*recorder, 30, 33'333, true, 0, 0);
    }
    m_clock.advanceUs(33'333);
    recorder->setAudioEnabled(false);
    pushFrames(*recorder, 30, 33'333, true, 30, 1'000'000);
    m_clock.advanceUs(33'333);
    recorder->setAudioEnabled(true);
    pushFrames(*recorder, 30, 33'333, true, 60, 2'000'000);
    m_clock.advanceUs(33'333);
    hold->store(false);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));

    ASSERT_EQ(file.audioStreams, 1);
    ASSERT_EQ(file.framePts.size(), 90u);
    EXPECT_NEAR(file.videoSeconds, 3.0, 0.1);
    EXPECT_NEAR(file.audioSeconds(), file.videoSeconds, 0.1);
    const auto at = [&](double seconds) { return std::size_t(std::max(0.0, seconds - file.audioStartSeconds) * 48000); };
    EXPECT_NEAR(rms(file.audio, at(0.1), at(0.9)), kToneRms, kToneRms * 0.1);
    EXPECT_LT(rms(file.audio, at(1.1), at(1.9)), 1e-3);
    EXPECT_NEAR(rms(file.audio, at(2.1), at(2.9)), kToneRms, kToneRms * 0.1);
}

INSTANTIATE_TEST_SUITE_P(Encoder, SoundOffForASecondTest,
                         ::testing::Values(SoundOffCase{"Free", false, 0}, SoundOffCase{"HeldThroughTheSwitches", true, 0},
                                           SoundOffCase{"FirstReadLateThenHeldThroughTheSwitches", false, 300'000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RecorderSound, SwitchingTheMicrophoneMidRecordingKeepsTheLength)
{
    addMicrophone();
    addDeskMicrophone();
    auto recorder = makeSoundRecorder();
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 30, 33'333, true, 0, 0);
    m_clock.advanceUs(33'333);
    const QList<MicrophoneInfo> mics = availableMicrophones();
    ASSERT_EQ(mics.size(), 2);
    recorder->setAudioDevice(mics[1]);
    pushFrames(*recorder, 30, 33'333, true, 30, 1'000'000);
    m_clock.advanceUs(33'333);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));

    ASSERT_EQ(file.audioStreams, 1);
    EXPECT_NEAR(file.audioSeconds(), file.videoSeconds, 0.1);
    const auto at = [&](double seconds) { return std::size_t(std::max(0.0, seconds - file.audioStartSeconds) * 48000); };
    EXPECT_NEAR(dominantFrequency(file.audio, 48000, at(0.1), at(0.9)), 440.0, 3.0);
    EXPECT_NEAR(dominantFrequency(file.audio, 48000, at(1.1), at(1.9)), 1000.0, 5.0);
}

// The encoder thread reads the microphone between pictures; when it is busy, what the first
// microphone heard before a switch is still waiting in it and must come before the second one's.
TEST_F(RecorderSound, SwitchKeepsTheSoundTheReaderHadNotTakenYet)
{
    addMicrophone();
    addDeskMicrophone();
    const QList<MicrophoneInfo> mics = availableMicrophones();
    ASSERT_EQ(mics.size(), 2);
    AudioTap tap(mics[0]);
    tap.setVolume(0.5f);
    ASSERT_TRUE(tap.open(m_clock.function()));
    AudioTap::Chunk chunk;
    tap.read(chunk, 4096);
    const quint64 first = chunk.generation;

    m_clock.advanceUs(250'000); // heard, not read
    tap.setDevice(mics[1]);
    m_clock.advanceUs(50'000);

    std::vector<float> before;
    int after = 0;
    bool order = true;
    for (int reads = 0; reads < 100; ++reads) {
        tap.read(chunk, 4096);
        if (!chunk.open || (chunk.frames == 0 && !chunk.more))
            break;
        if (chunk.generation == first) {
            order = order && after == 0;
            before.insert(before.end(), chunk.samples.begin(), chunk.samples.begin() + chunk.frames);
        } else {
            after += chunk.frames;
        }
    }
    EXPECT_TRUE(order) << "the first microphone's rest came after the second one's sound";
    EXPECT_EQ(before.size(), 11025u); // 250 ms at 44.1 kHz, mono
    EXPECT_EQ(after, 2205);           // 50 ms
    EXPECT_NEAR(dominantFrequency(before, 44100, 0, before.size()), 440.0, 2.0);
    EXPECT_NEAR(rms(before, 0, before.size()), kToneRms / 2, kToneRms * 0.05);
}

// The encoder thread may have taken the tap just before the sound was switched off and read it
// after the clock moved on (a loaded machine): it finds what was heard before the switch and
// nothing after, or that sound lands where the silence belongs.
TEST_F(RecorderSound, ReaderHoldingTheTapThroughASwitchOffGetsNothingHeardAfterIt)
{
    addMicrophone();
    const QList<MicrophoneInfo> mics = availableMicrophones();
    ASSERT_EQ(mics.size(), 1);
    AudioTap tap(mics[0]);
    ASSERT_TRUE(tap.open(m_clock.function()));
    AudioTap::Chunk chunk;
    tap.read(chunk, 4096);

    m_clock.advanceUs(250'000); // heard, not read
    tap.closeAtSwitch();
    m_clock.advanceUs(500'000); // heard after the switch

    int frames = 0;
    bool closedAtTheEnd = false;
    for (int reads = 0; reads < 100; ++reads) {
        tap.read(chunk, 4096);
        if (!chunk.open || (chunk.frames == 0 && !chunk.more)) {
            closedAtTheEnd = !chunk.open;
            break;
        }
        frames += chunk.frames;
    }
    EXPECT_EQ(frames, 11025); // the 250 ms before the switch at 44.1 kHz, mono
    EXPECT_TRUE(closedAtTheEnd) << "the tap still hands over sound after the switch";
}

// What a file's first moment holds: its first picture and the sound heard with it, both from the
// file's start, whenever the camera's first picture came after the start of the recording. The
// first picture lasts one frame, or until the camera's next one where that came later.
struct FileStartCase {
    const char *name;
    const char *format;
    qint64 firstAfterUs; // from the start of the recording to the camera's first picture
    qint64 nextAfterUs;  // from the first picture to the second
};

class FileStartTest : public RecorderSound, public ::testing::WithParamInterface<FileStartCase> {};

TEST_P(FileStartTest, PictureAndSoundStartTogether)
{
    const FileStartCase &c = GetParam();
    addMicrophone();
    auto recorder = makeRecorder(QString::fromLatin1(c.format));
    recorder->setSourceFrameRate(30);
    recorder->setAudioEnabled(true);
    ASSERT_TRUE(recorder->start());
    m_clock.advanceUs(c.firstAfterUs);
    pushAccepted(*recorder, indexedFrame(0), 5'000'000);
    m_clock.advanceUs(c.nextAfterUs);
    pushFrames(*recorder, 30, 33'333, true, 1, 5'000'000 + c.nextAfterUs);
    m_clock.advanceUs(33'333);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    ASSERT_EQ(file.audioStreams, 1);
    ASSERT_EQ(file.framePts.size(), 31u);
    EXPECT_NEAR(file.framePts.front(), 0.0, 1e-3);
    EXPECT_NEAR(file.audioStartSeconds, file.framePts.front(), 1e-3);
    const double firstLasts = std::round(double(c.nextAfterUs) / 33'333.0) / 30.0;
    EXPECT_NEAR(file.framePts[1] - file.framePts[0], firstLasts, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, FileStartTest,
    ::testing::Values(FileStartCase{"Mpeg4", "mp4", 120'000, 33'333}, FileStartCase{"QuickTime", "mov", 120'000, 33'333},
                      FileStartCase{"Matroska", "mkv", 120'000, 33'333},
                      FileStartCase{"Mpeg4NextLate", "mp4", 250'000, 200'000},
                      FileStartCase{"QuickTimeNextLate", "mov", 250'000, 200'000},
                      FileStartCase{"MatroskaNextLate", "mkv", 250'000, 200'000}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

constexpr int kStepRate = 48000;

// Hears 500 Hz in the even seconds of its clock and 1000 Hz in the odd ones, so that a moment of
// the sound can be found in the file.
class SteppedToneStream : public platform::AudioCaptureStream {
public:
    explicit SteppedToneStream(platform::MonotonicClock clock) : m_clock(std::move(clock)), m_openedUs(m_clock()) {}

    static bool oddSecond(qint64 clockUs) { return (clockUs / 1'000'000) % 2 == 1; }

    int sampleRate() const override { return kStepRate; }
    int channelCount() const override { return 1; }
    int read(float *interleaved, int maxFrames) override
    {
        const qint64 due = (m_clock() - m_openedUs) * kStepRate / 1'000'000 - m_produced;
        const int n = int(std::clamp<qint64>(due, 0, maxFrames));
        for (int i = 0; i < n; ++i) {
            const qint64 atUs = m_openedUs + (m_produced + i) * 1'000'000 / kStepRate;
            m_phase += 2 * M_PI * (oddSecond(atUs) ? 1000.0 : 500.0) / kStepRate;
            interleaved[i] = float(0.25 * std::sin(m_phase));
        }
        m_produced += n;
        return n;
    }

private:
    platform::MonotonicClock m_clock;
    qint64 m_openedUs;
    qint64 m_produced = 0;
    double m_phase = 0;
};

MicrophoneInfo steppedMicrophone(platform::MonotonicClock clock)
{
    MicrophoneInfo mic;
    mic.id = QStringLiteral("stepped");
    mic.description = QStringLiteral("Stepped tone");
    mic.open = [clock] { return std::make_unique<SteppedToneStream>(clock); };
    return mic;
}

class SoundThroughPauses : public RecorderFixture {};

// The camera's stream restarts during the recording (a format switch, the preview off and on): two
// seconds without pictures, and the source's clock starts again from 0. The sound keeps real time;
// so must the pictures after the pause. Held, the encoder meets the pause with every picture still
// queued: the sound must wait for them, not run ahead into the pause (a Matroska file whose
// sound leads its first pictures by seconds is one players cannot open).
class RestartedSourceTest : public SoundThroughPauses, public ::testing::WithParamInterface<bool> {};

TEST_P(RestartedSourceTest, PicturesAfterARestartedSourceStayWithTheirSound)
{
    const auto hold = std::make_shared<std::atomic<bool>>(GetParam());
    m_environment.holdEncoder = hold;
    auto recorder = makeRecorder(QStringLiteral("mkv"));
    recorder->setAudioDevice(steppedMicrophone(m_clock.function()));
    recorder->setAudioEnabled(true);
    const qint64 startUs = m_clock.nowUs();
    ASSERT_TRUE(recorder->start());
    const auto bright = [](qint64 clockUs) {
        QImage image(640, 360, QImage::Format_RGB32);
        image.fill(SteppedToneStream::oddSecond(clockUs) ? QColor(220, 220, 220) : QColor(30, 30, 30));
        return image;
    };
    for (int i = 0; i < 60; ++i) {
        if (i > 0)
            m_clock.advanceUs(33'333);
        pushAccepted(*recorder, bright(m_clock.nowUs()), 9'000'000 + i * 33'333);
    }
    m_clock.advanceUs(2'000'000);
    for (int i = 0; i < 90; ++i) {
        if (i > 0)
            m_clock.advanceUs(33'333);
        pushAccepted(*recorder, bright(m_clock.nowUs()), i * 33'333);
    }
    m_clock.advanceUs(33'333);
    hold->store(false);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    ASSERT_EQ(file.audioStreams, 1);
    ASSERT_EQ(file.framePts.size(), 150u);

    // The second at which both change after the pause, on the recording's time line.
    const double changeAt = double((startUs + 5'000'000) / 1'000'000 * 1'000'000 - startUs) / 1e6;
    ASSERT_GT(changeAt, 4.2);
    double pictureChange = -1;
    for (std::size_t i = 61; i < file.framePts.size(); ++i) {
        if ((file.frameLuma[i] > 128) != (file.frameLuma[i - 1] > 128) && file.framePts[i] > changeAt - 0.5) {
            pictureChange = file.framePts[i];
            break;
        }
    }
    double soundChange = -1;
    const std::size_t window = 480; // 10 ms
    const auto high = [&](std::size_t from) { return dominantFrequency(file.audio, 48000, from, from + window) > 750; };
    const std::size_t first = std::size_t((changeAt - 0.5 - file.audioStartSeconds) * 48000);
    for (std::size_t from = first; from + 2 * window < file.audio.size(); from += window) {
        if (high(from) != high(from + window)) {
            soundChange = file.audioStartSeconds + double(from + window) / 48000;
            break;
        }
    }
    ASSERT_GT(pictureChange, 0) << "no change of picture after the pause";
    ASSERT_GT(soundChange, 0) << "no change of pitch after the pause";
    EXPECT_NEAR(pictureChange, soundChange, 0.1);
    EXPECT_NEAR(soundChange, changeAt, 0.05);
    // The sound lasts as long as the pictures.
    EXPECT_GE(file.audioStartSeconds + file.audioSeconds(), file.framePts.back() - 0.05);
}

INSTANTIATE_TEST_SUITE_P(Encoder, RestartedSourceTest, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "HeldThroughThePause" : "Free"); });

// Sound with no pictures (the preview off, the camera lost) is encoded anyway once the pictures
// are late by more than the encoder's slack: a minute of it leaves less than a second of sound
// waiting (the slack behind, what the microphone ran ahead, one encoder frame), where it used to
// pile up at 23 MB a minute.
TEST_F(SoundThroughPauses, SoundWithoutPicturesDoesNotPileUp)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    RecordingEncoder::Settings settings;
    settings.path = QDir(folder()).filePath(QStringLiteral("pause.mkv"));
    settings.muxer = QStringLiteral("matroska");
    settings.audio = true;
    // Known, so that no picture (and no sound with it) is held back to measure the rate.
    settings.sourceFps = 30;
    settings.originUs = m_clock.nowUs();
    settings.environment = m_environment;
    RecordingEncoder::Refusal refusal;
    auto encoder = RecordingEncoder::start(settings, {}, refusal);
    ASSERT_TRUE(encoder) << refusal.errorText.toStdString();
    auto tap = std::make_shared<AudioTap>(steppedMicrophone(m_clock.function()));
    ASSERT_TRUE(tap->open(m_clock.function()));
    encoder->setAudioTap(tap);
    for (int i = 0; i < 30; ++i) {
        if (i > 0)
            m_clock.advanceUs(33'333);
        while (!encoder->push(indexedFrame(i), placedAt(i * 33'333)))
            QThread::yieldCurrentThread();
    }
    // The pause starts once the encoder has taken the pictures before it: sound does not pass
    // pictures still waiting in the queue, however far the clock runs meanwhile.
    ASSERT_TRUE(waitUntil([&] { return encoder->queuedFrames() == 0; }));
    const qint64 pauseUs = m_clock.nowUs() - settings.originUs;

    const qint64 boundSamples = 48'000; // a second
    qint64 most = 0;
    for (int step = 1; step <= 1200; ++step) {
        m_clock.advanceUs(50'000);
        // Everything heard up to the slack before now has been placed once the encoder has caught up.
        const qint64 due = (pauseUs + qint64(step) * 50'000) * 48'000 / 1'000'000 - 48'000 / 5;
        ASSERT_TRUE(waitUntil([&] { return encoder->placedSoundSamples() >= due; })) << "step " << step;
        most = std::max(most, encoder->queuedSoundSamples());
    }
    EXPECT_LT(most, boundSamples);
    // The preview comes back: the pictures go on after the pause.
    for (int i = 30; i < 60; ++i) {
        m_clock.advanceUs(33'333);
        while (!encoder->push(indexedFrame(i), placedAt(m_clock.nowUs() - settings.originUs)))
            QThread::yieldCurrentThread();
    }
    m_clock.advanceUs(33'333);
    encoder->requestFinish();
    ASSERT_TRUE(waitUntil([&] { return encoder->isDone(); }, 10'000));
    tap->close();
    const ProbedFile file = probeFile(settings.path);
    EXPECT_TRUE(file.decodedToEnd);
    ASSERT_EQ(file.framePts.size(), 60u);
    EXPECT_NEAR(file.framePts[30] - file.framePts[29], 60.0, 0.1);
    EXPECT_GT(file.audioSeconds(), 61.0);
}

} // namespace
