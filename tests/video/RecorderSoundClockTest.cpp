// Sound and picture stay together over an hour although the microphone's clock is not the
// machine's: a click and a flash at every whole minute, read back from the file.

#include "MicrophoneModel.h"
#include "RecorderFixture.h"
#include "video/AudioTap.h"
#include "video/FrameTimeline.h"
#include "video/RecordingEncoder.h"

#include <QDir>
#include <QThread>

#include <cmath>

using namespace videotest;

namespace {

constexpr qint64 kMinuteUs = 60'000'000;

// A microphone whose clock runs `ppm` off the machine's and that hands its sound over in periods
// from `shortestUs` to `longestUs`, as a USB device and its driver do. Its stream keeps all it
// heard between the encoder's reads, which come only every 5 s here.
Microphone drifting(double ppm, qint64 shortestUs, qint64 longestUs)
{
    Microphone model;
    model.ppm = ppm;
    model.shortestUs = shortestUs;
    model.longestUs = longestUs;
    model.keepsUs = 10'000'000;
    return model;
}

struct ClockCase {
    const char *name;
    Microphone mic;
};

void PrintTo(const ClockCase &c, std::ostream *os)
{
    *os << c.name;
}

class SoundClockTest : public RecorderFixture, public ::testing::WithParamInterface<ClockCase> {};

// An hour with a camera that shows three pictures around each whole minute (a white one at the
// minute) and is quiet in between, keeping the work small; the sound runs throughout. Viewers
// notice sound off the picture from about 45 ms.
TEST_P(SoundClockTest, ClickStaysWithItsFlashForAnHour)
{
    const ClockCase &c = GetParam();
    ASSERT_TRUE(QDir().mkpath(folder()));
    const RecordingEncoder::Settings settings = smallSoundSettings(QStringLiteral("hour.mp4"), QStringLiteral("mp4"));
    RecordingEncoder::Refusal refusal;
    auto encoder = RecordingEncoder::start(settings, {}, refusal);
    ASSERT_TRUE(encoder) << refusal.errorText.toStdString();
    MicrophoneInfo mic;
    mic.id = QStringLiteral("drifting");
    mic.description = QStringLiteral("Drifting microphone");
    const platform::MonotonicClock clock = m_clock.function();
    const qint64 originUs = settings.originUs;
    // A click at every whole minute, and silence between.
    std::vector<qint64> clicks;
    for (int minute = 1; minute <= 60; ++minute)
        clicks.push_back(minute * kMinuteUs);
    mic.open = [clock, originUs, c, clicks] {
        return std::make_unique<ModelMicrophone>(clock, originUs, c.mic, clicks, std::vector<Span>{},
                                                 std::make_shared<MicLog>(), 63);
    };
    auto tap = std::make_shared<AudioTap>(mic);
    ASSERT_TRUE(tap->open(clock));
    encoder->setAudioTap(tap);

    FrameTimeline timeline(RecordingEncoder::gridRateFor(settings.fps, settings.sourceFps));
    QImage dark(64, 36, QImage::Format_RGB32);
    dark.fill(QColor(20, 20, 20));
    QImage white(64, 36, QImage::Format_RGB32);
    white.fill(Qt::white);
    const auto at = [&] { return m_clock.nowUs() - originUs; };
    // As the recorder hands a picture on; the camera stamps it with the machine's clock.
    const auto show = [&](const QImage &image) {
        const qint64 arrival = at();
        const qint64 placed = timeline.place(arrival, m_clock.nowUs() - 5'000);
        while (!encoder->push(image, placedAt(placed)))
            QThread::yieldCurrentThread();
        timeline.accept(placed, m_clock.nowUs() - 5'000, arrival);
    };
    const auto runTo = [&](qint64 untilUs) {
        // The encoder reads the microphone as the clock goes on, every 5 s of it: often enough for
        // its clock to be followed. The test waits for those reads asleep: spinning the event loop
        // instead takes a core from the encoder, which is all the work there is here.
        while (at() < untilUs) {
            m_clock.advanceUs(std::min<qint64>(5'000'000, untilUs - at()));
            const qint64 due = at() * 48'000 / 1'000'000 - 48'000 / 5;
            for (int read = 0; read < 100 && encoder->placedSoundSamples() < due; ++read)
                ASSERT_TRUE(encoder->pollNow()) << at() / 1000 << " ms";
            ASSERT_GE(encoder->placedSoundSamples(), due) << at() / 1000 << " ms";
        }
    };
    constexpr qint64 kTickUs = 33'333;
    double mostInFirstMinute = 0;
    for (int minute = 0; minute <= 60; ++minute) {
        const qint64 markUs = minute * kMinuteUs;
        runTo(std::max<qint64>(0, markUs - kTickUs));
        if (minute <= 1)
            mostInFirstMinute = std::max(mostInFirstMinute, std::abs(encoder->soundRateCorrection()));
        for (int k = -1; k <= 1; ++k) {
            if (markUs + k * kTickUs < 0)
                continue;
            m_clock.advanceUs(markUs + k * kTickUs - at());
            show(k == 0 && minute > 0 ? white : dark);
        }
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    m_clock.advanceUs(kTickUs);
    encoder->requestFinish();
    // The clock runs on through the stop, or the encoder waits its whole limit for the microphone.
    ASSERT_TRUE(waitUntil(
        [&] {
            m_clock.advanceUs(1000);
            return encoder->isDone();
        },
        60'000));
    tap->close();

    const MarkTimes marks = findMarks(settings.path);
    EXPECT_TRUE(marks.decodedToEnd);
    ASSERT_EQ(marks.flashes.size(), 60u);
    ASSERT_EQ(marks.clicks.size(), 60u);
    double worst = 0;
    std::string offsets;
    for (std::size_t m = 0; m < 60; ++m) {
        // Where the file's first moment puts both tracks is no matter here.
        EXPECT_NEAR(marks.flashes[m], 60.0 * double(m + 1), 0.05) << "the flash of minute " << m + 1;
        const double offset = marks.clicks[m] - marks.flashes[m];
        if (std::abs(offset) > std::abs(worst))
            worst = offset;
        if ((m + 1) % 10 == 0)
            offsets += std::to_string(m + 1) + ":" + std::to_string(std::lround(offset * 1000)) + " ";
    }
    RecordProperty("offsets_ms", offsets);
    EXPECT_LE(std::abs(worst), 0.045) << "sound minus picture, ms at the minutes: " << offsets;
    // The correction starts small, so that a short recording sounds as it did: under a cent of
    // pitch, although the encoder reads the microphone here only every 5 s, each read a period's
    // unevenness off.
    EXPECT_LE(mostInFirstMinute, 5e-4);
    std::cout << c.name << ": sound - picture at minutes " << offsets << "(worst " << std::lround(worst * 1000)
              << " ms); largest correction in the first minute " << mostInFirstMinute * 1e6 << " ppm" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Microphones, SoundClockTest,
    ::testing::Values(ClockCase{"Fast100ppm", drifting(100, 10'000, 10'000)},
                      // Periods of 1 to 40 ms, as a driver that hands over what it has when woken.
                      ClockCase{"Slow100ppmUneven", drifting(-100, 1'000, 40'000)}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
