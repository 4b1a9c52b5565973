// The sound track: the simulated microphone's tone, its level, and silence where it was off.

#include "RecorderFixture.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"
#include "support/MessageCapture.h"
#include "video/AudioTap.h"

#include <cmath>
#include <optional>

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
    const ProbedFile file = probeFile(recorder->stop());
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
    EXPECT_EQ(probeFile(recorder->stop()).audioStreams, 0);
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
    const ProbedFile file = probeFile(recorder->stop());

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
    const ProbedFile file = probeFile(recorder->stop());
    ASSERT_EQ(file.audioStreams, 1);
    EXPECT_LT(rms(file.audio, 0, file.audio.size()), 1e-3);
}

TEST_F(RecorderSound, SecondWithSoundOffKeepsTheTrackInStep)
{
    addMicrophone();
    auto recorder = makeSoundRecorder();
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 30, 33'333, true, 0, 0);
    m_clock.advanceUs(33'333);
    recorder->setAudioEnabled(false);
    pushFrames(*recorder, 30, 33'333, true, 30, 1'000'000);
    m_clock.advanceUs(33'333);
    recorder->setAudioEnabled(true);
    pushFrames(*recorder, 30, 33'333, true, 60, 2'000'000);
    m_clock.advanceUs(33'333);
    const ProbedFile file = probeFile(recorder->stop());

    ASSERT_EQ(file.audioStreams, 1);
    EXPECT_NEAR(file.videoSeconds, 3.0, 0.1);
    EXPECT_NEAR(file.audioSeconds(), file.videoSeconds, 0.1);
    const auto at = [&](double seconds) { return std::size_t(std::max(0.0, seconds - file.audioStartSeconds) * 48000); };
    EXPECT_NEAR(rms(file.audio, at(0.1), at(0.9)), kToneRms, kToneRms * 0.1);
    EXPECT_LT(rms(file.audio, at(1.1), at(1.9)), 1e-3);
    EXPECT_NEAR(rms(file.audio, at(2.1), at(2.9)), kToneRms, kToneRms * 0.1);
}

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
    const ProbedFile file = probeFile(recorder->stop());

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

} // namespace
