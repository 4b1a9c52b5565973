// Sound and picture stay together for microphones as they come: clocks up to 0.1% off, periods
// that come unevenly, sound lost for a moment (the clock ran on and no samples came), a capture
// thread held up that hands its backlog over late. A click and a flash at every mark, read back
// from the file; a steady tone in between, so that sound the microphone heard and the file does
// not hold shows as a hush.

#include "MicrophoneModel.h"
#include "RecorderFixture.h"
#include "video/AudioTap.h"
#include "video/RecordingEncoder.h"
#include "support/MessageCapture.h"

#include <QDir>
#include <QThread>

#include <cmath>
#include <random>

using namespace videotest;

namespace {

constexpr qint64 kTickUs = 33'333;

// The recording around it: how long, a mark every so often, the container, and how often the
// encoder comes to read (drawn evenly between the two).
struct Session {
    qint64 lengthUs = 0;
    qint64 markEveryUs = 0;
    const char *muxer = "mp4";
    qint64 readEveryMinUs = 5'000;
    qint64 readEveryMaxUs = 25'000;
    quint64 seed = 1;
    std::vector<Span> encoderHolds; // the encoder busy: it reads nothing (kept clear of the marks)
    qint64 switchOffAtUs = kNever;  // the sound switched off (the tap closed) then
    qint64 failedInputAtUs = kNever; // another input chosen then, which fails to open
};

// Where the microphone hears its tone: around what it loses or hands over late, and where the
// encoder is held up, where sound could go missing. Elsewhere it hears silence, which is quick to
// encode.
std::vector<Span> toneSpans(const Session &session, const Microphone &model)
{
    std::vector<Span> spans;
    for (const auto *list : {&model.losses, &model.holds, &session.encoderHolds}) {
        for (const Span &span : *list)
            spans.push_back({span.atUs - 2'000'000, span.lengthUs + 5'000'000});
    }
    return merged(spans);
}

// A click at every mark, and on past the stop while the clock goes on as the file is finished.
std::vector<qint64> clicksOf(const Session &session)
{
    std::vector<qint64> clicks;
    for (qint64 at = session.markEveryUs; at < session.lengthUs + 5'000'000; at += session.markEveryUs)
        clicks.push_back(at);
    return clicks;
}

// What a recording logged about its sound, and how much sound waited in the encoder at most.
struct SoundReport {
    int losses = 0;  // lines for sound lost and put back
    int stalls = 0;  // silence for a stalled microphone
    int steps = 0;   // steps of a microphone beyond the rate correction's reach
    int dropped = 0; // sound the capture dropped while the encoder was held up
    qint64 mostQueuedSamples = 0;
    double correctionAtEnd = 0;
};

class SoundModelTest : public RecorderFixture {
protected:
    // Records `session` with the microphone `model` and checks, at every mark, that the click is
    // within `boundS` of its flash (viewers notice sound ahead of the picture from about 45 ms), and
    // that the file keeps every stretch of tone the microphone handed over: a hush is allowed only
    // where the microphone lost its sound, or where the capture could not keep it for an encoder
    // held up longer than it keeps any. Sound waiting in the encoder stays below what the capture
    // keeps and a little more.
    // The silence for a loss lies within `placeS` of it.
    SoundReport recordAndCheck(const Session &session, const Microphone &model, double boundS = 0.045,
                               bool clicksMayBeCut = false, double placeS = 0.25)
    {
        SoundReport report;
        recordAndCheckInto(report, session, model, boundS, clicksMayBeCut, placeS);
        return report;
    }

    void recordAndCheckInto(SoundReport &report, const Session &session, const Microphone &model, double boundS,
                            bool clicksMayBeCut, double placeS)
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        test::MessageCapture log;
        auto hold = std::make_shared<std::atomic<bool>>(false);
        m_environment.holdEncoder = hold;
        const QString extension = QString::fromLatin1(session.muxer);
        const RecordingEncoder::Settings settings = smallSoundSettings(
            QStringLiteral("model.") + extension,
            extension == QLatin1String("mkv") ? QStringLiteral("matroska") : extension);
        RecordingEncoder::Refusal refusal;
        auto encoder = RecordingEncoder::start(settings, {}, refusal);
        ASSERT_TRUE(encoder) << refusal.errorText.toStdString();
        MicrophoneInfo mic;
        mic.id = QStringLiteral("model");
        mic.description = QStringLiteral("Model microphone");
        const platform::MonotonicClock clock = m_clock.function();
        const qint64 originUs = settings.originUs;
        mic.open = [clock, originUs, model, clicks = clicksOf(session), tone = toneSpans(session, model),
                    seed = session.seed] {
            return std::make_unique<ModelMicrophone>(clock, originUs, model, clicks, tone, std::make_shared<MicLog>(),
                                                     seed);
        };
        auto tap = std::make_shared<AudioTap>(mic);
        ASSERT_TRUE(tap->open(clock));
        encoder->setAudioTap(tap);

        QImage dark(64, 36, QImage::Format_RGB32);
        dark.fill(QColor(20, 20, 20));
        QImage white(64, 36, QImage::Format_RGB32);
        white.fill(Qt::white);
        const auto at = [&] { return m_clock.nowUs() - originUs; };
        const auto heldAt = [&](qint64 us) {
            return std::any_of(session.encoderHolds.begin(), session.encoderHolds.end(),
                               [&](const Span &h) { return us >= h.atUs && us < h.endUs(); });
        };
        bool switchedOff = false;
        bool switched = false;
        // What the capture could not keep for the encoder, held up longer than it keeps any: from
        // the microphone's last hand-over before the hold (a period at most) on.
        std::vector<Span> lost = model.losses;
        for (const Span &h : session.encoderHolds) {
            if (h.lengthUs > platform::kCaptureBacklogUs)
                lost.push_back({h.atUs - model.longestUs, h.lengthUs - platform::kCaptureBacklogUs + model.longestUs});
        }
        // From then on the microphone hands nothing over (or is not listened to).
        const qint64 silentFromUs = std::min({model.goneAtUs, session.switchOffAtUs, session.failedInputAtUs});
        // Moves the clock by `step`, reading the microphone as the encoder does unless it is held up.
        const auto advance = [&](qint64 step) {
            m_clock.advanceUs(step);
            hold->store(heldAt(at()));
            if (!switchedOff && at() >= session.switchOffAtUs) {
                // As the window does: what the microphone heard until now stays with the encoder.
                switchedOff = true;
                tap->closeAtSwitch();
                encoder->setAudioTap(nullptr);
            }
            if (!switched && at() >= session.failedInputAtUs) {
                switched = true;
                MicrophoneInfo broken = mic;
                broken.id = QStringLiteral("broken");
                broken.open = [] { return std::unique_ptr<platform::AudioCaptureStream>(); };
                tap->setDevice(broken);
            }
            if (!hold->load()) {
                if (!encoder->pollNow())
                    return false;
                report.mostQueuedSamples = std::max(report.mostQueuedSamples, encoder->queuedSoundSamples());
            }
            return true;
        };
        std::mt19937_64 reads(session.seed * 7919 + 1);
        const int marks = int(session.lengthUs / session.markEveryUs);
        // Three pictures around each mark, the one at the mark white; the camera is quiet between.
        for (int mark = 0; mark <= marks; ++mark) {
            for (int k = -1; k <= 1; ++k) {
                const qint64 pictureUs = mark * session.markEveryUs + k * kTickUs;
                if (pictureUs < 0)
                    continue;
                while (at() < pictureUs) {
                    const qint64 spread = session.readEveryMaxUs - session.readEveryMinUs;
                    qint64 step = session.readEveryMinUs + qint64(reads() % quint64(spread + 1));
                    // An encoder is held up, and comes back, on time.
                    for (const Span &h : session.encoderHolds) {
                        for (qint64 edgeUs : {h.atUs, h.endUs()}) {
                            if (at() < edgeUs && at() + step > edgeUs)
                                step = edgeUs - at();
                        }
                    }
                    ASSERT_TRUE(advance(std::min(step, pictureUs - at()))) << at() / 1000 << " ms";
                }
                while (!encoder->push(k == 0 && mark > 0 ? white : dark, placedAt(pictureUs)))
                    QThread::yieldCurrentThread();
            }
        }
        m_clock.advanceUs(kTickUs);
        hold->store(false);
        report.correctionAtEnd = encoder->soundRateCorrection();
        encoder->requestFinish();
        // The clock goes on while the file is finished: a capture held up at the stop hands over
        // what it heard late.
        for (int i = 0; i < 300 && !encoder->isDone(); ++i) {
            m_clock.advanceUs(10'000);
            encoder->pollNow(1000);
        }
        ASSERT_TRUE(waitUntil([&] { return encoder->isDone(); }, 120'000));
        tap->close();
        for (const QString &line : log.texts()) {
            report.losses += line.contains(QStringLiteral("[CameraRecorder] 麦克风丢失了"));
            report.stalls += line.contains(QStringLiteral("[CameraRecorder] 麦克风停顿了"));
            report.steps += line.contains(QStringLiteral("[CameraRecorder] 麦克风时钟偏差超出校正范围"));
            report.dropped += line.contains(QStringLiteral("[CameraRecorder] 音频采集丢弃了"));
        }

        const MarkTimes found = findMarks(settings.path, 0.3, 0.03);
        EXPECT_TRUE(found.decodedToEnd);
        ASSERT_EQ(found.flashes.size(), std::size_t(marks));
        double worst = 0;
        std::string offsets;
        std::size_t clicksHeard = 0;
        for (std::size_t m = 0; m < found.flashes.size(); ++m) {
            const qint64 markUs = qint64(m + 1) * session.markEveryUs;
            const double markS = double(markUs) / 1e6;
            EXPECT_NEAR(found.flashes[m], markS, 0.05) << "the flash of mark " << m + 1;
            if (markUs + kClickUs > silentFromUs)
                continue; // no microphone heard it
            ++clicksHeard;
            // Its click: the nearest, unless a click went missing.
            double offset = 1e9;
            for (double click : found.clicks) {
                if (std::abs(click - found.flashes[m]) < std::abs(offset))
                    offset = click - found.flashes[m];
            }
            if (std::abs(offset) > 1.0) {
                if (!clicksMayBeCut)
                    ADD_FAILURE() << "no click at mark " << m + 1;
                offsets += "- ";
                continue;
            }
            if (std::abs(offset) > std::abs(worst))
                worst = offset;
            offsets += std::to_string(std::lround(offset * 1000)) + " ";
        }
        if (!clicksMayBeCut) {
            EXPECT_EQ(found.clicks.size(), clicksHeard);
        }
        EXPECT_LE(std::abs(worst), boundS) << "sound minus picture, ms at the marks: " << offsets;

        // A hush within the tone is sound the file does not hold. Where the microphone lost sound
        // there is one (shifted by the offset, which a failing recorder lets grow); anywhere else
        // it is sound that was heard and lost.
        const double silentFromS = double(silentFromUs) / 1e6;
        double lostS = 0;
        for (const Span &loss : lost)
            lostS += double(loss.lengthUs) / 1e6;
        double hushedS = 0;
        std::string unexplained;
        for (const Span &tone : toneSpans(session, model)) {
            for (auto [from, to] : found.hushes) {
                from = std::max(from, double(tone.atUs) / 1e6 + 0.25);
                // The file's sound ends with its last picture, in a frame of its own.
                to = std::min({to, double(tone.endUs()) / 1e6 - 0.25, silentFromS - 0.25,
                               double(session.lengthUs + 2 * kTickUs) / 1e6});
                if (to - from < 0.005)
                    continue;
                hushedS += to - from;
                const bool wasLost = std::any_of(lost.begin(), lost.end(), [&](const Span &loss) {
                    return to > double(loss.atUs) / 1e6 - 0.25 && from < double(loss.endUs()) / 1e6 + 0.25;
                });
                if (!wasLost)
                    unexplained += std::to_string(std::lround(from * 1000)) + "-" + std::to_string(std::lround(to * 1000)) + " ";
            }
        }
        EXPECT_TRUE(unexplained.empty()) << "hushes where the microphone lost nothing, ms: " << unexplained;
        // And what it lost is silence where it belongs, so that the sound after it keeps its time.
        for (const Span &loss : lost) {
            if (loss.atUs >= silentFromUs)
                continue;
            double hushed = 0;
            for (const auto &[from, to] : found.hushes) {
                hushed += std::max(0.0, std::min(to, double(loss.endUs()) / 1e6 + placeS)
                                            - std::max(from, double(loss.atUs) / 1e6 - placeS));
            }
            EXPECT_GE(hushed, double(loss.lengthUs) / 1e6 - std::min(0.015, double(loss.lengthUs) / 2e6))
                << "the " << loss.lengthUs / 1000 << " ms lost at " << loss.atUs / 1000 << " ms";
        }
        EXPECT_LE(hushedS, lostS + 0.01 * double(lost.size()) + 1e-9);
        // Sound waits for the capture's backlog, and for the hand-overs that tell where it belongs,
        // never longer.
        EXPECT_LE(report.mostQueuedSamples, (platform::kCaptureBacklogUs + 600'000) * 48 / 1000)
            << "sound waiting in the encoder, samples";
        std::cout << "sound - picture at the marks, ms: " << offsets << "(worst " << std::lround(worst * 1000)
                  << " ms); hushed " << std::lround(hushedS * 1000) << " ms of " << std::lround(lostS * 1000)
                  << " ms lost; at most " << report.mostQueuedSamples * 1000 / 48000 << " ms of sound waiting; "
                  << report.losses << " losses, " << report.stalls << " stalls, " << report.steps << " steps, "
                  << report.dropped << " dropped logged; correction at the end "
                  << std::lround(report.correctionAtEnd * 1e6) << " ppm" << std::endl;
    }
};

// The microphones of the issue that was filed about them, each over 20 minutes with a mark every
// minute.
struct MicCase {
    const char *name;
    Microphone model;
};

void PrintTo(const MicCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr qint64 kTwentyMinutesUs = 20 * 60'000'000LL;

Microphone micWith(double ppm, qint64 shortestUs, qint64 longestUs, std::vector<Span> losses = {},
                 std::vector<Span> holds = {})
{
    Microphone model;
    model.ppm = ppm;
    model.shortestUs = shortestUs;
    model.longestUs = longestUs;
    model.losses = std::move(losses);
    model.holds = std::move(holds);
    return model;
}

class SoundMicrophoneTest : public SoundModelTest, public ::testing::WithParamInterface<MicCase> {};

TEST_P(SoundMicrophoneTest, ClickStaysWithItsFlashAndNoHeardSoundIsLost)
{
    Session session;
    session.lengthUs = kTwentyMinutesUs;
    session.markEveryUs = 60'000'000;
    recordAndCheck(session, GetParam().model);
}

INSTANTIATE_TEST_SUITE_P(
    TwentyMinutes, SoundMicrophoneTest,
    ::testing::Values(
        MicCase{"Fast1000ppm", micWith(1000, 10'000, 10'000)},
        MicCase{"Slow1000ppm", micWith(-1000, 10'000, 10'000)},
        // A USB hiccup: no samples for a moment while the clock runs on.
        MicCase{"Lost40msOnce", micWith(0, 10'000, 10'000, {{95'300'000, 40'000}})},
        MicCase{"Lost100msOnce", micWith(0, 10'000, 10'000, {{95'300'000, 100'000}})},
        MicCase{"Lost100msEveryMinute", micWith(0, 10'000, 10'000, every(20'300'000, 60'000'000, 100'000, kTwentyMinutesUs))},
        MicCase{"Lost100msEvery10s", micWith(0, 10'000, 10'000, every(4'300'000, 10'000'000, 100'000, kTwentyMinutesUs))},
        MicCase{"UnevenFast1000ppm", micWith(1000, 5'000, 60'000)},
        MicCase{"UnevenSlow1000ppm", micWith(-1000, 5'000, 60'000)},
        // A loaded machine holds the capture thread up for a second; the stream then hands over
        // what it heard meanwhile.
        MicCase{"HeldUpASecondEveryTwoMinutes", micWith(60, 10'000, 10'000, {}, every(45'200'000, 120'000'000, 1'000'000, kTwentyMinutesUs))}),
    [](const auto &info) { return std::string(info.param.name); });

// A microphone further off than the rate correction's 0.2% drifts by the rest, and is moved back
// in a step whenever it is 100 ms from its place: five minutes with a mark every 20 s. A fast one's
// step leaves sound out, which may be a click.
class BeyondTheLimitTest : public SoundModelTest, public ::testing::WithParamInterface<double> {};

TEST_P(BeyondTheLimitTest, SoundStaysWithinATenthOfASecond)
{
    Session session;
    session.lengthUs = 300'000'000;
    session.markEveryUs = 20'000'000;
    const SoundReport report = recordAndCheck(session, micWith(GetParam(), 10'000, 10'000), 0.12, true);
    // Each step is logged; nothing was lost.
    EXPECT_GE(report.steps, 1);
    EXPECT_EQ(report.losses + report.stalls + report.dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(Microphones, BeyondTheLimitTest, ::testing::Values(-3000.0, 3000.0),
                         [](const auto &info) { return std::string(info.param < 0 ? "Slow3000ppm" : "Fast3000ppm"); });

// Drawn microphones: any clock error up to 0.1%, periods of 5 to 60 ms, losses of 25 to 150 ms
// at any time but a mark's click, a held-up capture of up to 1.8 s at any time, any container, and an
// encoder that reads every 2 to 30 ms; three minutes with a mark every 10 s.
class DrawnMicrophoneTest : public SoundModelTest, public ::testing::WithParamInterface<int> {};

TEST_P(DrawnMicrophoneTest, ClickStaysWithItsFlashAndNoHeardSoundIsLost)
{
    const quint64 seed = quint64(GetParam());
    std::mt19937_64 draw(seed);
    const auto uniform = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(draw); };
    Session session;
    session.lengthUs = 180'000'000;
    session.markEveryUs = 10'000'000;
    const char *muxers[] = {"mp4", "mov", "mkv"};
    session.muxer = muxers[draw() % 3];
    session.readEveryMinUs = 2'000;
    session.readEveryMaxUs = 30'000;
    session.seed = seed;
    Microphone model;
    model.ppm = uniform(-1000, 1000);
    model.shortestUs = qint64(uniform(5'000, 20'000));
    model.longestUs = qint64(uniform(double(model.shortestUs), 60'000));
    // Nothing is lost from a quarter of a second before a click to its end: the click must be
    // heard. A held-up capture may hold one up.
    const auto clearOfMarks = [&](const Span &span) {
        for (qint64 mark = session.markEveryUs; mark <= session.lengthUs; mark += session.markEveryUs) {
            if (span.atUs < mark + kClickUs && span.endUs() > mark - 250'000)
                return false;
        }
        return true;
    };
    const auto clearOf = [](const std::vector<Span> &spans, const Span &span) {
        return std::none_of(spans.begin(), spans.end(), [&](const Span &other) {
            return span.atUs < other.endUs() + 500'000 && other.atUs < span.endUs() + 500'000;
        });
    };
    std::vector<Span> all;
    const int losses = int(draw() % 7);
    const int holds = int(draw() % 3);
    for (int i = 0; i < losses + holds; ++i) {
        const bool hold = i >= losses;
        for (int tries = 0; tries < 100; ++tries) {
            Span span;
            span.lengthUs = hold ? qint64(uniform(200'000, 1'800'000)) : qint64(uniform(25'000, 150'000));
            span.atUs = qint64(uniform(2'000'000, double(session.lengthUs - 3'000'000)));
            if ((hold || clearOfMarks(span)) && clearOf(all, span)) {
                all.push_back(span);
                (hold ? model.holds : model.losses).push_back(span);
                break;
            }
        }
    }
    std::sort(model.losses.begin(), model.losses.end(), [](const Span &a, const Span &b) { return a.atUs < b.atUs; });
    std::string drawn = std::string(session.muxer) + ", " + std::to_string(std::lround(model.ppm)) + " ppm, periods "
                        + std::to_string(model.shortestUs / 1000) + "-" + std::to_string(model.longestUs / 1000)
                        + " ms; lost:";
    for (const Span &loss : model.losses)
        drawn += " " + std::to_string(loss.lengthUs / 1000) + " ms at " + std::to_string(loss.atUs / 1000);
    drawn += "; held:";
    for (const Span &hold : model.holds)
        drawn += " " + std::to_string(hold.lengthUs / 1000) + " ms at " + std::to_string(hold.atUs / 1000);
    SCOPED_TRACE(drawn);
    std::cout << drawn << std::endl;
    recordAndCheck(session, model);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DrawnMicrophoneTest, ::testing::Range(1, 25),
                         [](const auto &info) { return "Seed" + std::to_string(info.param); });

// A microphone up to 0.1% off is followed from its first seconds, not over the rate loop's minute:
// its sound stays within 10 ms of the picture while the correction finds its rate, where a loop
// alone leaves it 20 ms off at half a minute, which a picture a frame late takes past what
// viewers accept. The rate shows once the drift stands out of the reads' own scatter, in eight to
// ten seconds, when such a microphone is 8 ms off: a bound much under that asks the recorder to
// know the rate before its reads can tell it. A minute, a mark every 2 s.
class FirstMinuteTest : public SoundModelTest, public ::testing::WithParamInterface<MicCase> {};

TEST_P(FirstMinuteTest, SoundFindsItsRateWithinSeconds)
{
    Session session;
    session.lengthUs = 60'000'000;
    session.markEveryUs = 2'000'000;
    const SoundReport report = recordAndCheck(session, GetParam().model, 0.010);
    EXPECT_EQ(report.losses + report.stalls + report.steps + report.dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Microphones, FirstMinuteTest,
    ::testing::Values(MicCase{"Slow950ppm", micWith(-950, 10'000, 10'000)},
                      MicCase{"Fast950ppm", micWith(950, 10'000, 10'000)},
                      MicCase{"UnevenSlow950ppm", micWith(-950, 5'000, 60'000)},
                      MicCase{"UnevenFast600ppm", micWith(600, 8'000, 25'000)}),
    [](const auto &info) { return std::string(info.param.name); });

// A microphone starts producing a while after it is started: its first sound is where its
// hand-overs show it was heard, not where it was opened. A minute, a mark every 10 s.
class LateFirstSoundTest : public SoundModelTest, public ::testing::WithParamInterface<qint64> {};

TEST_P(LateFirstSoundTest, SoundStartsWhereItWasHeard)
{
    Session session;
    session.lengthUs = 60'000'000;
    session.markEveryUs = 10'000'000;
    Microphone model = micWith(0, 10'000, 10'000);
    model.startsAfterUs = GetParam();
    recordAndCheck(session, model);
}

INSTANTIATE_TEST_SUITE_P(Microphones, LateFirstSoundTest, ::testing::Values(150'000, 400'000, 1'000'000),
                         [](const auto &info) { return "After" + std::to_string(info.param / 1000) + "ms"; });

// Short losses, as a busy USB bus drops a period or two, and losses close together: each is put
// back once, at its place, and none is taken for the microphone's clock. A mark every 2 s.
struct LossCase {
    const char *name;
    qint64 lengthUs;
    std::vector<Span> losses;
    double placeS = 0.1; // how far from a loss its silence may lie
};

void PrintTo(const LossCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShortLossTest : public SoundModelTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(ShortLossTest, EachLossIsPutBackOnceAtItsPlace)
{
    Session session;
    session.lengthUs = GetParam().lengthUs;
    session.markEveryUs = 2'000'000;
    // Its silence within a few periods and reads of it.
    const SoundReport report = recordAndCheck(session, micWith(0, 10'000, 10'000, GetParam().losses), 0.045, false,
                                              GetParam().placeS);
    // Told once each; a loss of a period, now and then put back in two parts, twice.
    const int losses = int(GetParam().losses.size());
    EXPECT_GE(report.losses, losses);
    EXPECT_LE(report.losses, losses + losses / 6);
    EXPECT_EQ(report.stalls + report.steps + report.dropped, 0);
    // The microphone's clock is the machine's: the loop learnt nothing from the losses.
    EXPECT_LT(std::abs(report.correctionAtEnd), 100e-6);
}

std::vector<Span> withLengths(std::vector<Span> spans, std::initializer_list<qint64> lengths)
{
    auto length = lengths.begin();
    for (Span &span : spans) {
        span.lengthUs = *length;
        if (length + 1 != lengths.end())
            ++length;
    }
    return spans;
}

INSTANTIATE_TEST_SUITE_P(
    Microphones, ShortLossTest,
    ::testing::Values(LossCase{"Lost20msEvery10s", 120'000'000, every(4'300'000, 10'000'000, 20'000, 120'000'000)},
                      LossCase{"Lost9msSixTimesAMinute", 120'000'000, every(7'450'000, 10'000'000, 9'000, 120'000'000)},
                      LossCase{"Two100msLosses200msApart", 40'000'000, {{20'300'000, 100'000}, {20'600'000, 100'000}}},
                      LossCase{"Two40msLosses200msApart", 40'000'000, {{20'300'000, 40'000}, {20'540'000, 40'000}}},
                      LossCase{"TwentyMillisecondsThenFortyRightAfter", 40'000'000,
                               withLengths({{20'300'000, 0}, {20'420'000, 0}, {20'560'000, 0}}, {20'000, 40'000, 9'000}),
                               // A period lost right after two losses shows late.
                               0.25}),
    [](const auto &info) { return std::string(info.param.name); });

// A microphone that goes away just after a loss: pulled out (it hands nothing over), the sound
// switched off, or another input chosen that fails to open. The sound goes on being encoded, as
// silence from there, and what waits in memory stays small. Forty seconds, a mark every 10 s.
struct GoneCase {
    const char *name;
    qint64 goneUs = kNever;
    qint64 switchOffUs = kNever;
    qint64 failedInputUs = kNever;
};

void PrintTo(const GoneCase &c, std::ostream *os)
{
    *os << c.name;
}

class GoneAfterALossTest : public SoundModelTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(GoneAfterALossTest, SoundIsStillEncoded)
{
    Session session;
    session.lengthUs = 40'000'000;
    session.markEveryUs = 10'000'000;
    session.switchOffAtUs = GetParam().switchOffUs;
    session.failedInputAtUs = GetParam().failedInputUs;
    Microphone model = micWith(0, 10'000, 10'000, {{15'300'000, 40'000}});
    model.goneAtUs = GetParam().goneUs;
    const SoundReport report = recordAndCheck(session, model);
    EXPECT_EQ(report.losses, 1);
    // A microphone that is still open but hands nothing over has stalled.
    EXPECT_EQ(report.stalls, GetParam().goneUs < kNever ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Microphones, GoneAfterALossTest,
                         ::testing::Values(GoneCase{"PulledOut", 15'450'000, kNever, kNever},
                                           GoneCase{"SwitchedOff", kNever, 15'450'000, kNever},
                                           GoneCase{"NewInputFailsToOpen", kNever, kNever, 15'450'000}),
                         [](const auto &info) { return std::string(info.param.name); });

// An encoder held up longer than the capture keeps its sound (a machine that stalls): what the
// capture could no longer keep is silence at its own place, before the backlog it kept. A minute
// with a mark every 2 s, one of them within the backlog.
class LongEncoderHoldTest : public SoundModelTest, public ::testing::WithParamInterface<qint64> {};

TEST_P(LongEncoderHoldTest, LostSoundIsSilenceBeforeTheBacklog)
{
    Session session;
    session.lengthUs = 60'000'000;
    session.markEveryUs = 2'000'000;
    session.encoderHolds = {{20'200'000, GetParam()}};
    Microphone model = micWith(0, 10'000, 10'000);
    const SoundReport report = recordAndCheck(session, model);
    EXPECT_EQ(report.dropped, 1);
    EXPECT_EQ(report.losses + report.stalls + report.steps, 0);
}

INSTANTIATE_TEST_SUITE_P(Holds, LongEncoderHoldTest, ::testing::Values(2'500'000, 3'000'000),
                         [](const auto &info) { return "Held" + std::to_string(info.param / 1000) + "ms"; });

// A stop while the capture thread is held up: what it heard until the stop is handed over late,
// and the file ends with it rather than with silence.
TEST_F(SoundModelTest, StopWhileTheCaptureIsHeldUpKeepsItsSound)
{
    Session session;
    session.lengthUs = 20'000'000;
    session.markEveryUs = 2'000'000;
    recordAndCheck(session, micWith(0, 10'000, 10'000, {}, {{18'900'000, 1'600'000}}));
}

// A plain microphone that hears its tone throughout, for cases about the file rather than the
// microphone.
class ToneFileTest : public SoundModelTest {
protected:
    // Starts the encoder and its sound, a tone over the first `toneUs` of the recording.
    void startWithTone(const RecordingEncoder::Settings &settings, qint64 toneUs)
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        RecordingEncoder::Refusal refusal;
        m_encoder = RecordingEncoder::start(settings, {}, refusal);
        ASSERT_TRUE(m_encoder) << refusal.errorText.toStdString();
        MicrophoneInfo mic;
        mic.id = QStringLiteral("model");
        mic.description = QStringLiteral("Model microphone");
        const platform::MonotonicClock clock = m_clock.function();
        const qint64 originUs = settings.originUs;
        mic.open = [clock, originUs, toneUs] {
            return std::make_unique<ModelMicrophone>(clock, originUs, Microphone{}, std::vector<qint64>{},
                                                     std::vector<Span>{{0, toneUs}}, std::make_shared<MicLog>(), 1);
        };
        m_tap = std::make_shared<AudioTap>(mic);
        ASSERT_TRUE(m_tap->open(clock));
        m_encoder->setAudioTap(m_tap);
    }
    // Asks for the end and moves the clock on until the file is finished.
    void finish()
    {
        m_encoder->requestFinish();
        for (int i = 0; i < 300 && !m_encoder->isDone(); ++i) {
            m_clock.advanceUs(10'000);
            m_encoder->pollNow(1000);
        }
        ASSERT_TRUE(waitUntil([&] { return m_encoder->isDone(); }, 120'000));
        m_tap->close();
    }

    std::unique_ptr<RecordingEncoder> m_encoder;
    std::shared_ptr<AudioTap> m_tap;
};

// A program ended before its file is finished (a session that logs out while the encoder is
// behind) leaves the file as it stands at that moment; a player takes the longer track for the
// file's length and shows the last picture over the sound beyond it. At every moment the file's
// sound must go no further than its pictures. A camera giving a few pictures a second is where the
// H.264 encoder, which keeps a picture for each of its threads, keeps seconds of them.
TEST_F(ToneFileTest, FileCutAtAnyMomentHasNoSoundPastItsPictures)
{
    RecordingEncoder::Settings settings = smallSoundSettings(QStringLiteral("cut.mp4"), QStringLiteral("mp4"));
    const QSize size(640, 360);
    settings.resolution = size;
    constexpr qint64 kLengthUs = 12'000'000;
    constexpr qint64 kPictureEveryUs = 400'000;
    startWithTone(settings, kLengthUs);
    ASSERT_FALSE(HasFatalFailure());
    RecordingEncoder *encoder = m_encoder.get();
    const qint64 originUs = settings.originUs;

    const QString cut = QDir(folder()).filePath(QStringLiteral("cut-copy.mp4"));
    double worstS = -1e9;
    int looked = 0;
    for (qint64 pictureUs = 0; pictureUs < kLengthUs; pictureUs += kPictureEveryUs) {
        while (m_clock.nowUs() - originUs < pictureUs) {
            m_clock.advanceUs(20'000);
            ASSERT_TRUE(encoder->pollNow());
        }
        while (!encoder->push(indexedFrame(int(pictureUs / kPictureEveryUs), size), placedAt(pictureUs)))
            QThread::yieldCurrentThread();
        ASSERT_TRUE(encoder->pollNow());
        if (pictureUs < 2'000'000)
            continue;
        // What the file holds now is what a cut now would leave.
        QFile::remove(cut);
        ASSERT_TRUE(QFile::copy(settings.path, cut));
        const ProbedFile file = probeFile(cut);
        // Before its first fragment the file is a header with nothing to tell the picture's format.
        takeProbeWarnings();
        if (file.framePts.empty())
            continue;
        ++looked;
        const double soundEndS = file.audioStartSeconds + file.audioSeconds();
        worstS = std::max(worstS, soundEndS - file.framePts.back());
        // The sound may reach the next picture, which is on its way: the sound up to it has come.
        EXPECT_LE(soundEndS, file.framePts.back() + double(kPictureEveryUs) / 1e6 + 0.05)
            << "at " << pictureUs / 1000 << " ms the file's sound ends at " << soundEndS
            << " s, its last picture is at " << file.framePts.back() << " s";
    }
    EXPECT_GT(looked, 0);
    std::cout << "sound past the last picture at most " << std::lround(worstS * 1000) << " ms" << std::endl;
    finish();
    QFile::remove(cut);
}

// Pictures that stop coming well before the stop (a camera that paused, a machine too busy to hand
// them on) leave the sound going on, and the stop keeps what was heard until then. The file's
// length is still its pictures': the last one holds to the end of the sound.
TEST_F(ToneFileTest, SoundAfterTheLastPictureIsHeldByIt)
{
    const RecordingEncoder::Settings settings = smallSoundSettings(QStringLiteral("pause.mp4"), QStringLiteral("mp4"));
    constexpr qint64 kPicturesUntilUs = 3'000'000;
    constexpr qint64 kStopUs = 5'000'000;
    startWithTone(settings, kStopUs + 1'000'000);
    ASSERT_FALSE(HasFatalFailure());
    RecordingEncoder *encoder = m_encoder.get();
    QImage dark(64, 36, QImage::Format_RGB32);
    dark.fill(QColor(20, 20, 20));
    for (qint64 atUs = 0; atUs < kStopUs; atUs += kTickUs) {
        if (atUs < kPicturesUntilUs) {
            while (!encoder->push(dark, placedAt(atUs)))
                QThread::yieldCurrentThread();
        }
        m_clock.advanceUs(kTickUs);
        ASSERT_TRUE(encoder->pollNow());
    }
    finish();
    ASSERT_FALSE(HasFatalFailure());

    const ProbedFile file = probeFile(settings.path);
    ASSERT_TRUE(file.decodedToEnd);
    ASSERT_FALSE(file.framePts.empty());
    const double soundEndS = file.audioStartSeconds + file.audioSeconds();
    const double picturesEndS = file.framePts.front() + file.videoSeconds;
    // The sound went on after the pictures, to within the fifth of a second the picture may wait
    // for its sound, and an AAC frame, before the stop.
    EXPECT_GE(soundEndS, double(kStopUs) / 1e6 - 0.4);
    EXPECT_NEAR(soundEndS, picturesEndS, 0.05) << "the sound ends at " << soundEndS << " s, the pictures at "
                                               << picturesEndS << " s";
    EXPECT_NEAR(statedDuration(settings.path), file.videoSeconds, 0.05);
}

} // namespace
