// Sound and pictures keep their places from a recording's first moment to its last: microphones
// that start some time after they are opened, lose a period now and then, lose twice in a moment,
// or go away just after a loss; an encoder held up longer than the capture keeps sound for it; a
// stop while the capture is held up; cameras whose first picture comes late. Then drawn mixtures
// of all of these with clocks off, uneven periods, rates that change and stray times.
//
// Everything runs through the real AudioTap, RecordingEncoder and FrameTimeline on a fake clock,
// driven the way MediaRecorder drives them, and is read back from the file: a click heard at the
// moment each flash picture was taken sits within 45 ms of that picture (viewers notice sound
// ahead of the picture from about 45 ms); within a steady tone, silence stands only where the
// microphone lost sound, and at its place, as closely as the microphone's reads tell it; and the
// sound waiting in the encoder stays bounded.

#include "CameraModel.h"
#include "MicrophoneModel.h"
#include "RecorderFixture.h"
#include "support/MessageCapture.h"
#include "video/AudioTap.h"
#include "video/FrameTimeline.h"
#include "video/RecordingEncoder.h"

#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>

using namespace videotest;

namespace {

// How far a click may sit from its flash, and silence from where the sound was lost (to which
// the microphone's longest period is added: its hand-overs tell no more closely when it heard).
constexpr double kBoundS = 0.045;
// Sound waiting in the encoder's memory: the most a capture hands over at once, and a second
// for the encoder's own waits (for a picture, for a loss to show its size).
constexpr qint64 kMostWaitingUs = platform::kCaptureBacklogUs + 1'000'000;
// The rate correction for a microphone with no clock error: what unevenness may move it by.
constexpr double kSteadyCorrection = 500e-6;

// A camera for the recording: its model, and how its first picture and its flash pictures come.
struct Camera {
    CameraModel model;
    unsigned seed = 1;
    qint64 firstLateUs = 0;   // the first picture handed over this much late; those taken meanwhile never come
    bool flashUntimed = false; // the flash pictures carry no camera time
};

// One recording: how long, a mark every so often, the container, how often the encoder comes to
// read (drawn evenly between the two), the microphone, what happens to the sound on the way, and
// the pictures: three placed exactly around each mark, or a model camera's.
struct Plan {
    std::string name;
    qint64 lengthUs = 40'000'000;
    qint64 markEveryUs = 10'000'000;
    const char *muxer = "mp4";
    qint64 readEveryMinUs = 5'000;
    qint64 readEveryMaxUs = 25'000;
    quint64 seed = 1;
    Microphone mic;
    std::vector<Span> encoderHolds; // the encoder busy: it takes no picture and reads no sound
    qint64 switchOffAtUs = kNever;  // the sound switched off
    qint64 failingInputAtUs = kNever; // another input chosen, which fails to open
    std::optional<Camera> camera;
    // The microphone's clock is the machine's and its periods even: the rate correction has
    // nothing to follow, and what the microphone loses must not move it.
    bool steadyRate = false;
    // Each loss the file puts back, and sound the capture stream let go, is told in one warning
    // with its size and its place in the file.
    bool toldInTheLog = false;
};

void PrintTo(const Plan &plan, std::ostream *os)
{
    *os << plan.name;
}

struct Shot {
    qint64 arrivalUs;
    qint64 sourceUs; // -1: none
    qint64 takenUs;  // when the picture was taken, on the recording's time line
    bool flash;      // the first picture of a flash, taken as its click was heard
    bool white;      // the flash lasts a tick of the recording's grid
};

// The pictures of the plan, in the order they arrive.
std::vector<Shot> shotsOf(const Plan &plan)
{
    std::vector<Shot> shots;
    if (!plan.camera) {
        constexpr qint64 kTickUs = 33'333;
        std::vector<qint64> at = {0, kTickUs};
        for (qint64 mark = plan.markEveryUs; mark + kTickUs < plan.lengthUs; mark += plan.markEveryUs) {
            for (int k = -1; k <= 1; ++k)
                at.push_back(mark + k * kTickUs);
        }
        at.push_back(plan.lengthUs);
        for (qint64 us : at)
            shots.push_back({us, -1, us, false, false});
        for (Shot &shot : shots) {
            shot.flash = shot.takenUs % plan.markEveryUs == 0 && shot.takenUs > 0 && shot.takenUs < plan.lengthUs;
            shot.white = shot.flash;
        }
        return shots;
    }
    const Camera &camera = *plan.camera;
    const std::vector<CameraShot> stamped = shoot(camera.model, camera.seed);
    // The same camera without unevenness, stray or missing times, delivering every picture on
    // time: when each picture was taken. Which pictures a late first one costs depends on their
    // uneven times, so they are matched by their number, not by their order: a picture matched to
    // the one taken before it would have its click heard a frame before it was taken.
    CameraModel exact = camera.model;
    exact.unevenMs = 0;
    exact.strayOneIn = 0;
    exact.missingEvery = 0;
    exact.missingShare = 0;
    exact.firstLateMs = 0;
    exact.lostWhileFirstLate = false;
    const std::vector<CameraShot> taken = shoot(exact, camera.seed);
    const qint64 latencyUs = qint64(camera.model.latencyMs * 1000);
    for (const CameraShot &shot : stamped) {
        const std::size_t picture = std::size_t(shot.picture);
        if (picture < taken.size())
            shots.push_back({shot.arrivalUs, shot.sourceUs, taken[picture].arrivalUs - latencyUs, false, false});
    }
    if (camera.firstLateUs > 0 && !shots.empty()) {
        const qint64 firstArrives = shots.front().arrivalUs + camera.firstLateUs;
        shots.erase(std::remove_if(shots.begin() + 1, shots.end(),
                                   [&](const Shot &shot) { return shot.arrivalUs < firstArrives; }),
                    shots.end());
        shots.front().arrivalUs = firstArrives;
    }
    // A camera faster than the grid has the flash on every picture of its tick, so that the one
    // the grid keeps shows it.
    const double tickUs = 1e6 / RecordingEncoder::gridRateFor(30, camera.model.formatFps);
    for (qint64 mark = plan.markEveryUs; mark < plan.lengthUs - 500'000; mark += plan.markEveryUs) {
        auto nearest = std::min_element(shots.begin(), shots.end(), [&](const Shot &a, const Shot &b) {
            return std::abs(a.takenUs - mark) < std::abs(b.takenUs - mark);
        });
        nearest->flash = true;
        for (auto shot = nearest; shot != shots.end() && double(shot->takenUs - nearest->takenUs) < tickUs; ++shot) {
            shot->white = true;
            if (camera.flashUntimed)
                shot->sourceUs = -1;
        }
    }
    return shots;
}

// Where the microphone hears its tone: around whatever may cost it sound. Elsewhere it hears
// silence, which is quick to encode.
std::vector<Span> toneOf(const Plan &plan)
{
    std::vector<Span> spans;
    const auto around = [&](qint64 atUs, qint64 endUs) {
        const qint64 from = std::max(atUs - 2'000'000, plan.mic.startsAfterUs);
        const qint64 to = std::min(endUs, plan.lengthUs - 3'000'000) + 3'000'000;
        if (to > from)
            spans.push_back({from, to - from});
    };
    for (const auto *list : {&plan.mic.losses, &plan.mic.holds, &plan.encoderHolds}) {
        for (const Span &span : *list)
            around(span.atUs, span.endUs());
    }
    for (qint64 at : {plan.mic.goneAtUs, plan.switchOffAtUs, plan.failingInputAtUs}) {
        if (at < plan.lengthUs)
            around(at, plan.lengthUs);
    }
    // A device's first and last moments: the microphone's first sound, and the stop.
    spans.push_back({plan.mic.startsAfterUs, 2'000'000});
    around(plan.lengthUs, plan.lengthUs);
    return merged(spans);
}

// Where a loss of `loss.lengthUs` may have begun, from nothing but the reads of `stream` between
// `fromUs` and `toUs` (a stretch with nothing else in it that costs sound or holds the microphone's
// thread up), knowing only that it began after `nearUs` (the reads before that show the level):
// the earliest and the latest beginning every read agrees with. A read that handed over
// everything up to a period's end puts that end after the read before it and no later than itself;
// before the loss, that end is where the samples handed over reach on the microphone's clock, after
// it that much later; and one period's end follows another after a whole number of periods within
// the microphone's range. It knows the microphone's true rate, but where its first sample was heard
// only as the reads show it, as a recorder does, and a read proves an end later than it only by more
// than the wander of the recorder's own measure: a recorder's silence outside the stretch is the
// recorder's fault; inside it, the reads do not say which place is the right one. Where none of
// them tells, the answer is the whole window.
//
// And whether the reads show the loss at all: a microphone that lost nothing there, or less than
// a recorder can prove (a read proves a later end only by more than its 1 ms), may agree with
// every read as well, as when no read came soon enough after a period's end to stand past the
// level. A recorder cannot put back a loss it has no sign of; nor can it hold back sound on the
// chance of one.
struct Stretch {
    qint64 earliestUs = 0;
    qint64 latestUs = 0;
    bool shown = true;
};

Stretch placesTheReadsAllow(const MicStream &stream, const Span &loss, qint64 shortestUs, qint64 longestUs,
                            qint64 fromUs, qint64 nearUs, qint64 toUs)
{
    // A sample is 21 us; the times are whole microseconds.
    constexpr double kSlackUs = 50;
    // A read proves that a period's end came after it only by more than this: a recorder sees the
    // sound through its resampler and rate correction, which wander by about that much, and takes
    // less for that wander.
    constexpr double kProofUs = 1'000;
    const double lostUs = double(loss.lengthUs);
    // Each period's end the reads show: where the samples handed over reach before the loss, the
    // last read that had not brought it, and the first that had.
    struct End {
        double reachUs, notYetUs, byUs;
    };
    // What it did not hand over before the window, which moves where its samples reach.
    qint64 skipped = 0;
    for (const MicSkip &skip : stream.skips) {
        if (skip.atUs < double(fromUs))
            skipped += skip.samples;
    }
    std::vector<End> ends;
    double previousUs = -1e18;
    qint64 previousHanded = -1;
    for (const MicRead &read : stream.reads) {
        if (!read.whole || read.atUs < fromUs || read.atUs > toUs)
            continue;
        // A read that has handed nothing over yet shows no period's end, only that the first one
        // came after it: the microphone may not have heard its first sample by then.
        if (read.handed != previousHanded && read.handed > 0) {
            const double reachUs = stream.startUs + double(read.handed + skipped) * 1e6 / stream.rate;
            // A period that ended inside a loss before the window handed over only up to where that
            // loss began: counted with the whole loss, its end lands on the loss's end, which is no
            // period's end, and would leave too short a period before the next.
            const bool endsASkip = std::any_of(stream.skips.begin(), stream.skips.end(), [&](const MicSkip &skip) {
                return skip.atUs < double(fromUs)
                       && std::abs(skip.atUs + double(skip.samples) * 1e6 / stream.rate - reachUs) < kSlackUs;
            });
            if (!endsASkip)
                ends.push_back({reachUs, previousUs, double(read.atUs)});
            previousHanded = read.handed;
        }
        previousUs = double(read.atUs);
    }
    // Whether a time between two ends, somewhere in [lo, hi], is a whole number of periods.
    const auto periods = [&](double lo, double hi) {
        const double most = hi + kSlackUs;
        for (double n = std::max(1.0, std::floor(lo / double(longestUs))); n * double(shortestUs) <= most; ++n) {
            if (n * double(longestUs) + kSlackUs >= lo)
                return true;
        }
        return false;
    };
    // Ends before `first` at the level before the loss, from `last` on after it; the ends between
    // (at most one) lie inside the loss, anywhere in its length. The level itself is the one the
    // reads allow: every end after the read before it and no later than its own read.
    const auto agrees = [&](std::size_t first, std::size_t last) {
        std::vector<std::pair<double, double>> at(ends.size());
        double lowest = -1e18, highest = 1e18; // how far the level may sit from the true one
        for (std::size_t c = 0; c < ends.size(); ++c) {
            const double shift = c < first ? 0.0 : c >= last ? lostUs : -1;
            at[c] = shift >= 0 ? std::pair{ends[c].reachUs + shift, ends[c].reachUs + shift}
                               : std::pair{ends[c].reachUs, ends[c].reachUs + lostUs};
            lowest = std::max(lowest, ends[c].notYetUs - kProofUs - at[c].second);
            highest = std::min(highest, ends[c].byUs + kSlackUs - at[c].first);
            if (lowest >= highest)
                return false;
            if (c > 0 && !periods(at[c].first - at[c - 1].second, at[c].second - at[c - 1].first))
                return false;
        }
        return true;
    };
    // Nothing lost: every end at the level before.
    const bool shown = !agrees(ends.size(), ends.size());
    double earliestUs = 1e18, latestUs = -1e18;
    const auto allow = [&](double lo, double hi) {
        earliestUs = std::min(earliestUs, lo);
        latestUs = std::max(latestUs, hi);
    };
    for (std::size_t c = 0; c <= ends.size(); ++c) {
        if (c < ends.size() && ends[c].reachUs < double(nearUs))
            continue;
        // Begun within what the c-th end's hand-over brought (or after the last).
        if (agrees(c, c)) {
            allow(c == 0 ? double(nearUs) : std::max(double(nearUs), ends[c - 1].reachUs),
                  c == ends.size() ? double(toUs) : ends[c].reachUs);
        }
        // A period's end inside the loss: the hand-over stops where the loss begins.
        if (c < ends.size() && agrees(c, c + 1))
            allow(ends[c].reachUs, ends[c].reachUs);
    }
    if (earliestUs > latestUs)
        return {loss.atUs, loss.atUs, shown};
    return {qint64(std::floor(earliestUs - kSlackUs)), qint64(std::ceil(latestUs + kSlackUs)), shown};
}

// The stretch on hand-made reads of a microphone with 20 ms periods from 0 that lost 9 ms at
// 301 ms, read every 7 ms until 300 ms: read so on, the read after the loss proves it within its
// period, whatever the periods may be; read just after each period's end from there, no lower
// bound proves it, and only steady periods (20 ms, where a loss put later would leave one of 11)
// keep it there; with periods that may be anything from 10 to 30 ms the reads bound it only from
// before, and a microphone that lost nothing, one period 11 ms long, agrees with them as well.
// A microphone whose first sample comes 100 ms after the reads begin hands nothing over before
// then, which ends no period: the read after the loss still proves it.
struct StretchCase {
    const char *name;
    qint64 readEveryUs;
    qint64 readAfterEndUs; // -1: reads every readEveryUs, wherever the periods end
    qint64 shortestUs, longestUs;
    qint64 earliestUs, latestUs; // the stretch
    bool shown;
    qint64 startUs = 0; // its first sample: the reads before hand nothing over
};

void PrintTo(const StretchCase &row, std::ostream *os)
{
    *os << row.name;
}

class StretchTest : public ::testing::TestWithParam<StretchCase> {};

TEST_P(StretchTest, HoldsTheTruePlaceAndNoMoreThanTheReadsAllow)
{
    const StretchCase &row = GetParam();
    const Span loss{301'000, 9'000};
    constexpr qint64 kPeriodUs = 20'000, kToUs = 600'000;
    MicStream stream;
    stream.startUs = double(row.startUs);
    std::vector<qint64> reads;
    // Read often enough before the loss to show the level.
    for (qint64 at = 1'000; at < 300'000; at += 7'000)
        reads.push_back(at);
    for (qint64 at = 300'000; at < kToUs; at += row.readEveryUs)
        reads.push_back(row.readAfterEndUs < 0 ? at : at / kPeriodUs * kPeriodUs + row.readAfterEndUs);
    for (qint64 at : reads) {
        const qint64 endUs = at / kPeriodUs * kPeriodUs;
        const qint64 heardUs = endUs >= loss.endUs() ? endUs - loss.lengthUs : std::min(endUs, loss.atUs);
        stream.reads.push_back({at, std::max<qint64>(0, heardUs - row.startUs) * kMicRate / 1'000'000, true});
    }
    const Stretch stretch = placesTheReadsAllow(stream, loss, row.shortestUs, row.longestUs, 0, 200'000, kToUs);
    EXPECT_NEAR(double(stretch.earliestUs), double(row.earliestUs), 100);
    EXPECT_NEAR(double(stretch.latestUs), double(row.latestUs), 100);
    EXPECT_EQ(stretch.shown, row.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, StretchTest,
    ::testing::Values(StretchCase{"ProvedByTheReadAfter", 7'000, -1, 10'000, 30'000, 300'000, 311'000, true},
                      StretchCase{"ShownByThePeriods", 20'000, 500, 20'000, 20'000, 300'000, 311'000, true},
                      StretchCase{"BoundOnlyFromBefore", 20'000, 500, 10'000, 30'000, 300'000, 600'000, false},
                      StretchCase{"FirstSampleAfterTheStretchBegan", 7'000, -1, 10'000, 30'000, 300'000, 311'000, true,
                                  100'000}),
    [](const auto &info) { return std::string(info.param.name); });

// Sound lost, and where its silence may lie: anywhere within `nearS` of its own span, and further,
// to `farFromS`-`farToS`, only in silence that runs into no other sound lost (such as all that came
// after a microphone that was closed: that silence is the other's).
struct LossToFill {
    double fromS = 0, toS = 0; // its span as it shows in the file
    double lostToS = 0;        // where what it lost ends, which may be after the file
    double farFromS = 0, farToS = 0;
    double needS = 0; // the silence it must have
};

// How much silence each loss has of its own: each moment of silence counts for one loss at most,
// so that one short silence lying where either of two losses close together may have been does not
// stand for both, while one long enough for both does. The losses take in the order in which
// their places end, each the earliest silence still free, no more than it needs: as long as where
// each may lie is a single stretch, that leaves every loss the most it can have.
std::vector<double> silenceOfEach(const std::vector<LossToFill> &losses, double nearS,
                                  std::vector<std::pair<double, double>> hushes)
{
    std::sort(hushes.begin(), hushes.end());
    struct Free {
        double fromS, toS;
        std::size_t hush;
    };
    std::vector<Free> free;
    for (std::size_t h = 0; h < hushes.size(); ++h)
        free.push_back({hushes[h].first, hushes[h].second, h});
    const auto latest = [&](const LossToFill &loss) { return std::max(loss.farToS, loss.toS + nearS); };
    std::vector<std::size_t> order(losses.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return latest(losses[a]) < latest(losses[b]); });
    std::vector<double> had(losses.size(), 0.0);
    for (std::size_t i : order) {
        const LossToFill &loss = losses[i];
        for (std::size_t f = 0; f < free.size() && had[i] < loss.needS; ++f) {
            const auto &[hushFromS, hushToS] = hushes[free[f].hush];
            bool others = false;
            for (std::size_t j = 0; j < losses.size(); ++j)
                others = others || (j != i && hushFromS < losses[j].lostToS && hushToS > losses[j].fromS);
            const double lo =
                std::max(free[f].fromS, others ? loss.fromS - nearS : std::min(loss.farFromS, loss.fromS - nearS));
            const double hi = std::min(free[f].toS, others ? loss.toS + nearS : latest(loss));
            if (hi <= lo)
                continue;
            const double taken = std::min(hi - lo, loss.needS - had[i]);
            had[i] += taken;
            // What is left on either side of the part taken stays free.
            const Free after{lo + taken, free[f].toS, free[f].hush};
            free[f].toS = lo;
            if (after.toS > after.fromS)
                free.insert(free.begin() + std::ptrdiff_t(f) + 1, after);
        }
    }
    return had;
}

// Two 40 ms losses 0.2 s apart, each needing 25 ms of silence within 0.1 s of its place: one
// 40 ms silence between them lies where either may have it, and is too short for both; 50 ms is
// enough for both, and so is a silence at each.
struct ShareCase {
    const char *name;
    std::vector<std::pair<double, double>> hushes;
    double firstS, secondS; // silence each has of its own
};

void PrintTo(const ShareCase &row, std::ostream *os)
{
    *os << row.name;
}

class ShareTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareTest, EachMomentOfSilenceCountsForOneLossAtMost)
{
    const ShareCase &row = GetParam();
    std::vector<LossToFill> losses(2);
    for (std::size_t i = 0; i < losses.size(); ++i) {
        LossToFill &loss = losses[i];
        loss.fromS = loss.farFromS = 1.0 + 0.2 * double(i);
        loss.toS = loss.lostToS = loss.farToS = loss.fromS + 0.04;
        loss.needS = 0.025;
    }
    const std::vector<double> had = silenceOfEach(losses, 0.1, row.hushes);
    ASSERT_EQ(had.size(), 2u);
    EXPECT_NEAR(had[0], row.firstS, 1e-9);
    EXPECT_NEAR(had[1], row.secondS, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Silence, ShareTest,
    ::testing::Values(ShareCase{"OneTooShortForBoth", {{1.10, 1.14}}, 0.025, 0.015},
                      ShareCase{"OneLongEnoughForBoth", {{1.09, 1.14}}, 0.025, 0.025},
                      ShareCase{"OneForEach", {{1.2, 1.24}, {1.0, 1.04}}, 0.025, 0.025}),
    [](const auto &info) { return std::string(info.param.name); });

// What a recording left to read back.
struct Recorded {
    QString path;
    qint64 fileStartUs = 0; // where the file's time 0 sits on the time line
    std::vector<qint64> flashesUs; // when the flash pictures were taken, and their clicks heard
    std::vector<Span> lost;        // sound the microphone heard that the file cannot hold
    // Where each of `lost` may lie, from the microphone's reads: a short loss the reads cannot
    // place closely lies anywhere in the stretch they allow.
    std::vector<Span> lostPlaces;
    // Whether the reads show each of `lost`: what the microphone lost and its reads give no sign
    // of need not have its silence.
    std::vector<bool> lostShown;
    std::string stretches; // for the log: each loss, the stretch its reads allow
    std::vector<Span> streamDropped; // of that, what the capture stream let go
    QStringList warnings;
    qint64 mostWaitingSamples = 0;
    double mostCorrection = 0; // the rate correction furthest from none, as a share
    int leftOut = 0; // pictures the frame grid left out
};

class EdgeRecordingTest : public RecorderFixture {
protected:
    // Records the plan the way MediaRecorder drives the pieces: pictures through the time line to
    // the encoder, the microphone through a tap; the sound switched off or another input chosen
    // by closing the tap keeping its rest; a stop by closing it keeping its rest and asking the
    // encoder to finish.
    void record(const Plan &plan, Recorded &out)
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        test::MessageCapture messages(true);
        auto hold = std::make_shared<std::atomic<bool>>(false);
        m_environment.holdEncoder = hold;
        const QString extension = QString::fromLatin1(plan.muxer);
        RecordingEncoder::Settings settings = smallSoundSettings(
            QStringLiteral("edge.") + extension,
            extension == QLatin1String("mkv") ? QStringLiteral("matroska") : extension);
        if (plan.camera)
            settings.sourceFps = plan.camera->model.formatFps;
        out.path = settings.path;
        const double gridFps = RecordingEncoder::gridRateFor(settings.fps, settings.sourceFps);
        FrameTimeline timeline(gridFps, settings.sourceFps);
        RecordingEncoder::Refusal refusal;
        auto encoder = RecordingEncoder::start(settings, {}, refusal);
        ASSERT_TRUE(encoder) << refusal.errorText.toStdString();

        const std::vector<Shot> shots = shotsOf(plan);
        for (const Shot &shot : shots) {
            if (shot.flash)
                out.flashesUs.push_back(shot.takenUs);
        }
        auto log = std::make_shared<MicLog>();
        MicrophoneInfo mic;
        mic.id = QStringLiteral("model");
        mic.description = QStringLiteral("Model microphone");
        const platform::MonotonicClock clock = m_clock.function();
        const qint64 originUs = settings.originUs;
        mic.open = [clock, originUs, model = plan.mic, clicks = out.flashesUs, tone = toneOf(plan), log,
                    seed = plan.seed] {
            return std::make_unique<ModelMicrophone>(clock, originUs, model, clicks, tone, log, seed);
        };
        auto tap = std::make_shared<AudioTap>(mic);
        ASSERT_TRUE(tap->open(clock));
        encoder->setAudioTap(tap);

        const auto at = [&] { return m_clock.nowUs() - originUs; };
        std::vector<qint64> moments = {plan.switchOffAtUs, plan.failingInputAtUs};
        for (const Span &span : plan.encoderHolds) {
            moments.push_back(span.atUs);
            moments.push_back(span.endUs());
        }
        bool switchedOff = false, switchedToFailing = false;
        std::mt19937_64 reads(plan.seed * 7919 + 1);
        const auto stepTo = [&](qint64 targetUs) {
            while (at() < targetUs) {
                const qint64 spread = plan.readEveryMaxUs - plan.readEveryMinUs;
                qint64 next = std::min(targetUs, at() + plan.readEveryMinUs + qint64(reads() % quint64(spread + 1)));
                for (qint64 moment : moments) {
                    if (moment > at() && moment < next)
                        next = moment;
                }
                m_clock.advanceUs(next - at());
                hold->store(std::any_of(plan.encoderHolds.begin(), plan.encoderHolds.end(),
                                        [&](const Span &span) { return at() >= span.atUs && at() < span.endUs(); }));
                if (!switchedOff && at() >= plan.switchOffAtUs) {
                    switchedOff = true;
                    tap->closeAtSwitch();
                    encoder->setAudioTap(nullptr);
                }
                if (!switchedToFailing && at() >= plan.failingInputAtUs) {
                    switchedToFailing = true;
                    MicrophoneInfo failing;
                    failing.id = QStringLiteral("failing");
                    failing.description = QStringLiteral("Input that fails to open");
                    failing.open = [] { return std::unique_ptr<platform::AudioCaptureStream>(); };
                    tap->setDevice(failing);
                }
                if (!hold->load()) {
                    if (!encoder->pollNow())
                        return false;
                    out.mostWaitingSamples = std::max(out.mostWaitingSamples, encoder->queuedSoundSamples());
                    if (std::abs(encoder->soundRateCorrection()) > std::abs(out.mostCorrection))
                        out.mostCorrection = encoder->soundRateCorrection();
                }
            }
            return true;
        };

        QImage dark(64, 36, QImage::Format_RGB32);
        dark.fill(QColor(20, 20, 20));
        QImage white(64, 36, QImage::Format_RGB32);
        white.fill(Qt::white);
        const double tickUs = 1e6 / gridFps;
        bool first = true;
        for (const Shot &shot : shots) {
            ASSERT_TRUE(stepTo(shot.arrivalUs)) << "the encoder did not read at " << at() / 1000 << " ms";
            if (timeline.repeats(shot.sourceUs))
                continue;
            const FrameTimeline::Placed placed = timeline.placement(at(), shot.sourceUs);
            bool taken = false;
            while (!(taken = encoder->push(shot.white ? white : dark, placed)) && !hold->load())
                QThread::yieldCurrentThread();
            if (!taken)
                continue; // refused while the encoder is held up, as the recorder drops it
            timeline.accept(placed.atUs, shot.sourceUs, at());
            if (first)
                out.fileStartUs = qint64(std::llround(std::llround(double(placed.atUs) / tickUs) * tickUs));
            first = false;
        }
        ASSERT_TRUE(stepTo(plan.lengthUs));
        hold->store(false);

        // The stop, as the recorder makes it.
        tap->closeKeepingRest();
        encoder->requestFinish();
        const qint64 stoppedAt = at();
        ASSERT_TRUE(waitUntil(
            [&] {
                // The clock goes on meanwhile, about as fast as the machine's.
                if (at() - stoppedAt < 5'000'000) {
                    m_clock.advanceUs(10'000);
                    encoder->pollNow(10);
                }
                return encoder->isDone();
            },
            120'000));
        out.leftOut = encoder->collidedFrames();
        tap->close();
        out.warnings = messages.texts(QtWarningMsg);

        std::vector<Span> lost = plan.mic.losses;
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            lost.insert(lost.end(), log->dropped.begin(), log->dropped.end());
            out.streamDropped = merged(log->dropped);
            if (log->goneFromUs < kNever)
                lost.push_back({log->goneFromUs, kNever});
            // Closed by the user's choice: what it had not handed over then never comes.
            if (plan.switchOffAtUs < plan.lengthUs || plan.failingInputAtUs < plan.lengthUs)
                lost.push_back({log->closedFromUs, kNever});
        }
        out.lost = merged(lost);
        std::lock_guard<std::mutex> lock(log->mutex);
        placeLosses(plan, *log, out);
    }

    // Where the reads allow each loss to lie. Each loss is looked at from two seconds before it
    // (where the reads show the level) to half a second after, short of anything else that costs
    // sound or holds the reads up.
    static void placeLosses(const Plan &plan, const MicLog &log, Recorded &out)
    {
        std::vector<Span> others = plan.mic.holds;
        others.insert(others.end(), plan.encoderHolds.begin(), plan.encoderHolds.end());
        others.insert(others.end(), log.dropped.begin(), log.dropped.end());
        for (qint64 at : {plan.mic.goneAtUs, plan.switchOffAtUs, plan.failingInputAtUs})
            others.push_back({at, 0});
        std::vector<std::pair<Span, Stretch>> stretches;
        std::ostringstream told;
        for (const Span &loss : plan.mic.losses) {
            qint64 fromUs = loss.atUs - 2'000'000, toUs = loss.endUs() + 500'000;
            bool alone = true;
            for (const Span &other : others) {
                alone = alone && (other.endUs() <= loss.atUs || other.atUs >= loss.endUs());
                if (other.endUs() <= loss.atUs)
                    fromUs = std::max(fromUs, other.endUs());
                if (other.atUs >= loss.endUs())
                    toUs = std::min(toUs, other.atUs);
            }
            for (const Span &other : plan.mic.losses) {
                if (other.endUs() <= loss.atUs)
                    fromUs = std::max(fromUs, other.endUs());
                if (other.atUs >= loss.endUs())
                    toUs = std::min(toUs, other.atUs);
            }
            const MicStream *stream = nullptr;
            for (const MicStream &candidate : log.streams) {
                if (candidate.startUs <= double(loss.atUs))
                    stream = &candidate;
            }
            Stretch stretch{loss.atUs, loss.atUs};
            const qint64 nearUs = std::max(fromUs, loss.atUs - 500'000);
            if (alone && stream) {
                stretch = placesTheReadsAllow(*stream, loss, plan.mic.shortestUs, plan.mic.longestUs, fromUs, nearUs,
                                              toUs);
            }
            // Where another loss, a hold or a drop comes within the window, or the microphone started
            // within it, the reads may show the two together though neither alone, or show too
            // little of the level before: such a loss is taken as shown. Only the stream's end
            // (gone, switched off, another input) may leave a loss with no read to show it.
            const Span window{loss.atUs - 2'000'000, loss.lengthUs + 2'500'000};
            const auto within = [&](const Span &other) {
                return &other != &loss && other.atUs < window.endUs() && other.endUs() > window.atUs;
            };
            const bool cut = !stream || stream->startUs > double(window.atUs)
                             || std::any_of(plan.mic.losses.begin(), plan.mic.losses.end(), within)
                             || std::any_of(plan.mic.holds.begin(), plan.mic.holds.end(), within)
                             || std::any_of(plan.encoderHolds.begin(), plan.encoderHolds.end(), within)
                             || std::any_of(log.dropped.begin(), log.dropped.end(), within);
            stretch.shown = stretch.shown || cut;
            // The oracle's own check: the loss's true place is one its reads allow.
            EXPECT_TRUE(stretch.earliestUs <= loss.atUs && loss.atUs <= stretch.latestUs)
                << "the reads rule out where " << loss.lengthUs / 1000 << " ms were lost at " << loss.atUs / 1000
                << " ms: " << stretch.earliestUs / 1000 << "-" << stretch.latestUs / 1000;
            stretches.push_back({loss, stretch});
            told << " " << loss.lengthUs / 1000 << " ms at " << loss.atUs / 1000 << " may begin "
                 << stretch.earliestUs / 1000 << "-" << stretch.latestUs / 1000
                 << (stretch.shown ? "" : " (no read shows it)") << ";";
        }
        out.stretches = told.str();
        out.lostPlaces.clear();
        out.lostShown.clear();
        for (const Span &span : out.lost) {
            qint64 fromUs = span.atUs, toUs = span.endUs();
            // Sound lost that is no loss of the plan's (a drop, all after the microphone went away
            // or was closed) shows; lost sound that runs into a loss the reads show, shows too.
            bool shown = false, covered = false;
            for (const auto &[loss, stretch] : stretches) {
                if (loss.atUs < span.endUs() && loss.endUs() > span.atUs) {
                    fromUs = std::min(fromUs, stretch.earliestUs);
                    toUs = std::max(toUs, stretch.latestUs + loss.lengthUs);
                    shown = shown || stretch.shown;
                    covered = true;
                }
            }
            const bool onlyLosses = std::all_of(log.dropped.begin(), log.dropped.end(), [&](const Span &drop) {
                return drop.endUs() <= span.atUs || drop.atUs >= span.endUs();
            }) && (log.goneFromUs >= span.endUs() || log.goneFromUs < span.atUs)
                && (log.closedFromUs >= span.endUs() || log.closedFromUs < span.atUs);
            out.lostPlaces.push_back({fromUs, toUs - fromUs});
            out.lostShown.push_back(shown || !covered || !onlyLosses);
        }
    }

    // Reads the file back and checks it; the figures, for the log.
    std::string check(const Plan &plan, const Recorded &recorded)
    {
        // Hushes from 1 ms on, so that a loss of a ms or two can show the silence it is put back
        // as. The 0.1 tone itself stays under 0.03 for about 0.22 ms at each crossing, so nothing
        // in heard sound reads as a 1 ms hush.
        const MarkTimes found = findMarks(recorded.path, 0.3, 0.03, 0.001);
        EXPECT_TRUE(found.decodedToEnd);
        const double startS = double(recorded.fileStartUs) / 1e6; // file time 0 on the time line
        const double placeS = kBoundS + double(plan.mic.longestUs) / 1e6;
        const auto lostNear = [&](double fromS, double toS, double marginS) {
            return std::any_of(recorded.lost.begin(), recorded.lost.end(), [&](const Span &span) {
                return toS > double(span.atUs) / 1e6 - marginS && fromS < double(span.endUs()) / 1e6 + marginS;
            });
        };

        // Each flash, and the click heard when its picture was taken.
        std::ostringstream offsets;
        double worst = 0;
        for (qint64 takenUs : recorded.flashesUs) {
            const double takenS = double(takenUs) / 1e6 - startS;
            const auto flash = std::min_element(found.flashes.begin(), found.flashes.end(), [&](double a, double b) {
                return std::abs(a - takenS) < std::abs(b - takenS);
            });
            if (flash == found.flashes.end() || std::abs(*flash - takenS) > 0.5) {
                ADD_FAILURE() << "no flash for the picture taken at " << takenUs / 1000 << " ms";
                offsets << "noflash ";
                continue;
            }
            if (lostNear(double(takenUs) / 1e6, double(takenUs + kClickUs) / 1e6, 0.005)) {
                offsets << "- "; // its click was lost
                continue;
            }
            const auto click = std::min_element(found.clicks.begin(), found.clicks.end(), [&](double a, double b) {
                return std::abs(a - *flash) < std::abs(b - *flash);
            });
            if (click == found.clicks.end() || std::abs(*click - *flash) > 0.45 * double(plan.markEveryUs) / 1e6) {
                ADD_FAILURE() << "no click for the flash at " << takenUs / 1000 << " ms";
                offsets << "noclick ";
                continue;
            }
            const double offset = *click - *flash;
            if (std::abs(offset) > std::abs(worst))
                worst = offset;
            offsets << std::lround(offset * 1000) << " ";
        }
        EXPECT_LE(std::abs(worst), kBoundS) << "sound minus picture, ms at the marks: " << offsets.str();

        // Hushes within the tone: where the microphone lost sound, at its place; anywhere else it
        // is sound that was heard and is not in the file. The last moments before the stop are
        // not handed over yet when it comes, and the sound ends with the file's last picture: a
        // camera whose clock runs fast hands that over a few tenths of a second before the stop,
        // and what a decoder plays after it is the last sound frame's padding.
        const double endS = std::min(double(plan.lengthUs - plan.mic.longestUs) / 1e6 - 0.05,
                                     startS + statedDuration(recorded.path));
        // The AAC encoder may drop the quiet tone for part of a frame right after a loud click, by
        // where the click falls in its 1,024-sample frames: the sound handed to it runs on unbroken
        // there, and the same sound encoded a sample later keeps its tone. A listener does not hear
        // it under the click, and it is none of the recorder's doing; a loss's own silence found
        // there still counts for that loss below.
        const auto encodersHush = [&](double fromS, double toS) {
            return std::any_of(found.clicks.begin(), found.clicks.end(), [&](double clickS) {
                return fromS >= clickS && toS <= clickS + double(kClickUs) / 1e6 + 1024.0 / 48000.0;
            });
        };
        double hushedS = 0;
        std::ostringstream unexplained;
        for (const Span &tone : toneOf(plan)) {
            for (auto [from, to] : found.hushes) {
                if (encodersHush(from, to))
                    continue;
                from = std::max(from + startS, double(tone.atUs) / 1e6 + 0.25);
                // A tone that runs to the stop ends with the file: only its end (above) bounds it.
                const double toneEndS = tone.endUs() < plan.lengthUs ? double(tone.endUs()) / 1e6 - 0.25 : endS;
                to = std::min({to + startS, toneEndS, endS});
                // A gap of 2 ms in a tone is heard as a click.
                if (to - from < 0.002)
                    continue;
                hushedS += to - from;
                const bool nearPlace = std::any_of(
                    recorded.lostPlaces.begin(), recorded.lostPlaces.end(), [&](const Span &span) {
                        return to > double(span.atUs) / 1e6 - placeS && from < double(span.endUs()) / 1e6 + placeS;
                    });
                if (!nearPlace)
                    unexplained << std::lround(from * 1000) << "-" << std::lround(to * 1000) << " ";
            }
        }
        EXPECT_TRUE(unexplained.str().empty())
            << "silence where the microphone lost nothing, ms: " << unexplained.str();
        double lostS = 0, allowedS = 0.01;
        std::ostringstream placed;
        std::vector<LossToFill> fills;
        for (std::size_t i = 0; i < recorded.lost.size(); ++i) {
            const Span &loss = recorded.lost[i];
            LossToFill fill;
            fill.fromS = double(loss.atUs) / 1e6;
            fill.toS = std::min(double(loss.endUs()) / 1e6, endS);
            fill.lostToS = double(loss.endUs()) / 1e6;
            // Where the reads allow it to lie, at least its own place.
            fill.farFromS = double(recorded.lostPlaces[i].atUs) / 1e6 - placeS;
            fill.farToS = std::max(fill.toS, std::min(double(recorded.lostPlaces[i].endUs()) / 1e6, endS)) + placeS;
            const double lengthS = fill.toS - fill.fromS;
            if (lengthS >= 0.001) {
                lostS += lengthS;
                // Its hand-overs tell its size no more closely than a period of the microphone.
                allowedS += std::min(0.01 + double(plan.mic.longestUs) / 1e6, lengthS / 2);
                // A loss that runs to the file's end has no room after it: its silence follows the
                // sound before it, which may sit late by as much as any loss's silence may (a fast
                // microphone's sound, while the correction catches up), and every ms of that shows
                // here as silence missing.
                const bool runsToTheEnd = double(loss.endUs()) / 1e6 >= endS;
                const double lateS = runsToTheEnd ? std::min(placeS, lengthS / 2) : 0.0;
                if (recorded.lostShown[i])
                    fill.needS = std::max(0.0, lengthS - std::min(0.015, lengthS / 2) - lateS);
            }
            fills.push_back(fill);
        }
        std::vector<std::pair<double, double>> hushes;
        for (const auto &[from, to] : found.hushes)
            hushes.push_back({from + startS, to + startS});
        // Silence within a period and 45 ms of a loss's own place counts for it, and further within
        // the stretch its reads allow, but not silence there that runs into other sound lost.
        const std::vector<double> had = silenceOfEach(fills, placeS, hushes);
        for (std::size_t i = 0; i < fills.size(); ++i) {
            const LossToFill &fill = fills[i];
            const double lengthS = fill.toS - fill.fromS;
            if (lengthS < 0.001)
                continue;
            placed << " " << std::lround(lengthS * 1000) << " ms lost at " << recorded.lost[i].atUs / 1000
                   << (recorded.lostShown[i] ? ":" : " (no read shows it):");
            for (const auto &[from, to] : hushes) {
                if (to > fill.fromS - 0.5 && from < fill.toS + 0.5)
                    placed << " " << std::lround(from * 1000) << "-" << std::lround(to * 1000);
            }
            EXPECT_GE(had[i] + 1e-9, fill.needS)
                << "silence for the " << std::lround(lengthS * 1000) << " ms lost at " << recorded.lost[i].atUs / 1000
                << " ms: " << std::lround(had[i] * 1000) << " ms of its own";
        }
        EXPECT_LE(hushedS, lostS + allowedS) << "silence, s, where the microphone lost sound once";
        EXPECT_LE(recorded.mostWaitingSamples, kMostWaitingUs * kMicRate / 1'000'000)
            << "sound waiting in the encoder, s";
        if (plan.steadyRate) {
            EXPECT_LE(std::abs(recorded.mostCorrection), kSteadyCorrection)
                << "the rate correction for a microphone on the machine's clock";
        }

        if (plan.toldInTheLog) {
            checkTold(recorded, "麦克风丢失了", plan.mic.losses, plan.mic.longestUs);
            checkTold(recorded, "音频采集丢弃了", recorded.streamDropped, plan.mic.longestUs);
        }

        std::ostringstream figures;
        figures << plan.name << ": sound - picture at the marks, ms: " << offsets.str() << "(worst "
                << std::lround(worst * 1000) << " ms); silence " << std::lround(hushedS * 1000) << " ms for "
                << std::lround(lostS * 1000) << " ms lost";
        if (!unexplained.str().empty())
            figures << ", where nothing was lost: " << unexplained.str();
        if (recorded.lost.size() <= 4)
            figures << "; silence near what was lost, ms:" << placed.str();
        if (!recorded.stretches.empty())
            figures << "; where the reads allow each loss to begin, ms:" << recorded.stretches;
        figures << "; most sound waiting " << double(recorded.mostWaitingSamples) / kMicRate
                << " s; rate correction up to " << std::lround(recorded.mostCorrection * 1e6) << " ppm; "
                << recorded.leftOut << " pictures left out";
        return figures.str();
    }

    // One warning containing `key` for each of `events`, telling its size in milliseconds and its
    // place in the file in seconds, within a period of the microphone.
    static void checkTold(const Recorded &recorded, const char *key, const std::vector<Span> &events, qint64 periodUs)
    {
        static const QRegularExpression size(QStringLiteral("(\\d+(?:\\.\\d+)?) ms"));
        static const QRegularExpression place(QStringLiteral("(\\d+(?:\\.\\d+)?) s\\b"));
        const QStringList lines = recorded.warnings.filter(QString::fromUtf8(key));
        EXPECT_EQ(lines.size(), qsizetype(events.size()))
            << "warnings \"" << key << "\" for " << events.size() << ":\n"
            << lines.join(QLatin1Char('\n')).toStdString();
        const double slackS = double(periodUs) / 1e6 + 0.01;
        for (const Span &event : events) {
            const double lengthS = double(event.lengthUs) / 1e6;
            const double atS = double(event.atUs - recorded.fileStartUs) / 1e6;
            const bool told = std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
                const QRegularExpressionMatch ms = size.match(line), s = place.match(line);
                return ms.hasMatch() && s.hasMatch() && std::abs(ms.captured(1).toDouble() / 1000 - lengthS) <= slackS
                       && std::abs(s.captured(1).toDouble() - atS) <= slackS + 0.05;
            });
            EXPECT_TRUE(told) << "no warning \"" << key << "\" for " << event.lengthUs / 1000 << " ms at "
                              << (event.atUs - recorded.fileStartUs) / 1000 << " ms into the file";
        }
    }

    void recordAndCheck(const Plan &plan)
    {
        Recorded recorded;
        record(plan, recorded);
        if (HasFatalFailure())
            return;
        const std::string figures = check(plan, recorded);
        std::cout << figures << std::endl;
        RecordProperty("figures", figures);
    }
};

// ---- Named cases ------------------------------------------------------------------------------

Plan named(const std::string &name, qint64 lengthUs, qint64 markEveryUs, const std::function<void(Plan &)> &change)
{
    Plan plan;
    plan.name = name;
    plan.lengthUs = lengthUs;
    plan.markEveryUs = markEveryUs;
    change(plan);
    return plan;
}

class EdgeCaseTest : public EdgeRecordingTest, public ::testing::WithParamInterface<Plan> {};

// A steady camera whose first picture is handed over `firstLateUs` late, then on time.
Camera firstPictureLate(const std::string &name, double seconds, qint64 firstLateUs)
{
    Camera camera;
    camera.model.name = name;
    camera.model.seconds = seconds;
    camera.model.unevenMs = 1;
    camera.model.latencyMs = 10;
    camera.firstLateUs = firstLateUs;
    return camera;
}

TEST_P(EdgeCaseTest, ClickStaysWithItsFlashAndSilenceOnlyWhereSoundWasLost)
{
    recordAndCheck(GetParam());
}

constexpr qint64 kSecondUs = 1'000'000;

std::vector<Plan> microphoneCases()
{
    std::vector<Plan> plans;
    // A microphone that starts producing some time after it was opened, as every real one does.
    for (qint64 ms : {150, 400, 1000}) {
        plans.push_back(named("FirstSample" + std::to_string(ms) + "msAfterOpen", 60 * kSecondUs, 10 * kSecondUs,
                              [ms](Plan &p) { p.mic.startsAfterUs = ms * 1000; }));
    }
    // Short losses, one or two periods, as a busy USB bus drops them; the first with an encoder
    // that comes to read every 20 to 30 ms, busy with its pictures. They are no clock error.
    plans.push_back(named("Lost20msEvery10s", 180 * kSecondUs, 10 * kSecondUs, [](Plan &p) {
        p.mic.losses = every(4'300'000, 10 * kSecondUs, 20'000, p.lengthUs);
        p.readEveryMinUs = 20'000;
        p.readEveryMaxUs = 30'000;
        p.steadyRate = true;
    }));
    plans.push_back(named("Lost9msSixTimesAMinute", 180 * kSecondUs, 10 * kSecondUs, [](Plan &p) {
        p.mic.losses = every(7'300'000, 10 * kSecondUs, 9'000, p.lengthUs);
        p.steadyRate = true;
    }));
    // Two losses close together, with a click between them.
    plans.push_back(named("TwoLosses100msTwoTenthsApart", 40 * kSecondUs, 10 * kSecondUs, [](Plan &p) {
        p.mic.losses = {{19'750'000, 100'000}, {20'050'000, 100'000}};
        p.steadyRate = true;
    }));
    plans.push_back(named("TwoLosses40msTwoTenthsApart", 40 * kSecondUs, 10 * kSecondUs, [](Plan &p) {
        p.mic.losses = {{19'800'000, 40'000}, {20'040'000, 40'000}};
        p.steadyRate = true;
    }));
    // The microphone goes away just after a loss, before the loss has shown its size.
    plans.push_back(named("HandsNothingOverJustAfterALoss", 40 * kSecondUs, 10 * kSecondUs, [](Plan &p) {
        p.mic.losses = {{20'300'000, 100'000}};
        p.mic.goneAtUs = 20'500'000;
    }));
    plans.push_back(named("SwitchedOffJustAfterALoss", 40 * kSecondUs, 10 * kSecondUs, [](Plan &p) {
        p.mic.losses = {{20'300'000, 100'000}};
        p.switchOffAtUs = 20'500'000;
    }));
    plans.push_back(named("NewInputFailsJustAfterALoss", 40 * kSecondUs, 10 * kSecondUs, [](Plan &p) {
        p.mic.losses = {{20'300'000, 100'000}};
        p.failingInputAtUs = 20'500'000;
    }));
    // Two close losses, and the microphone goes away (hands nothing over, is switched off, another
    // input fails to open) two of its periods after the second: too few hand-overs come after that
    // loss to show it the usual way, and the click heard between it and the end must still sit at
    // its flash.
    static const char *const ways[] = {"HandsNothingOver", "SwitchedOff", "NewInputFails"};
    for (int how = 0; how < 3; ++how) {
        plans.push_back(named(std::string(ways[how]) + "TwoPeriodsAfterALoss", 40 * kSecondUs, 10 * kSecondUs,
                              [how](Plan &p) {
                                  p.mic.shortestUs = p.mic.longestUs = 40'000;
                                  p.mic.losses = {{19'560'000, 80'000}, {19'880'000, 100'000}};
                                  (how == 0 ? p.mic.goneAtUs : how == 1 ? p.switchOffAtUs : p.failingInputAtUs) =
                                      20'060'000;
                              }));
    }
    // The encoder held up longer than the capture keeps its sound, with a click in what it kept.
    plans.push_back(named("EncoderHeld2500ms", 30 * kSecondUs, 5 * kSecondUs, [](Plan &p) {
        p.encoderHolds = {{9'200'000, 2'500'000}};
    }));
    plans.push_back(named("EncoderHeld3000ms", 30 * kSecondUs, 5 * kSecondUs, [](Plan &p) {
        p.encoderHolds = {{8'700'000, 3'000'000}};
    }));
    // Held just over what the capture keeps, the hold ending half a millisecond after one of the
    // microphone's periods and the reads after it coming later after theirs: the backlog's upper
    // bound stands a few milliseconds below every later one, and the little the capture dropped
    // still goes in before the backlog, not 2 s later after it.
    const struct {
        const char *name;
        qint64 periodUs, readEveryUs;
        Span hold;
    } justOver[] = {
        {"EncoderHeld2080msPeriods40msReadsEvery44ms", 40'000, 44'500, {7'200'000, 2'080'500}},
        {"EncoderHeld2100msPeriods50msReadsEvery56ms", 50'000, 56'000, {7'200'000, 2'100'500}},
    };
    for (const auto &row : justOver) {
        plans.push_back(named(row.name, 20 * kSecondUs, 5 * kSecondUs, [&row](Plan &p) {
            p.mic.shortestUs = p.mic.longestUs = row.periodUs;
            p.encoderHolds = {row.hold};
            p.readEveryMinUs = p.readEveryMaxUs = row.readEveryUs;
        }));
    }
    // A microphone whose first sound comes 850 ms after its opening, with the file's first picture
    // 0.4 s into the recording: the sound it heard before its start was learnt belongs after that
    // picture, not before it.
    plans.push_back(named("FirstSample850msAfterOpenFirstPicture400msLate", 20 * kSecondUs, 5 * kSecondUs,
                          [](Plan &p) {
                              p.mic.startsAfterUs = 850'000;
                              p.mic.holds = {{2'900'000, 400'000}};
                              p.camera = firstPictureLate(p.name, 20, 400'000);
                          }));
    // The file starts with a first picture held back 250 ms, in the middle of what the microphone
    // hears: the sound heard as that picture was taken is in the file from its first moment on,
    // not silent for the AAC encoder's first frame; in Matroska, where that frame sits before the
    // file's time 0, nothing of it is heard either.
    const struct {
        const char *name, *muxer;
    } starts[] = {{"SoundFromTheFirstPictureOnMpeg4", "mp4"}, {"SoundFromTheFirstPictureOnQuickTime", "mov"},
                  {"SoundFromTheFirstPictureOnMatroska", "mkv"}};
    for (const auto &row : starts) {
        plans.push_back(named(row.name, 10 * kSecondUs, 5 * kSecondUs, [&row](Plan &p) {
            p.muxer = row.muxer;
            p.mic.holds = {{2'000'000, 300'000}};
            p.camera = firstPictureLate(p.name, 10, 250'000);
        }));
    }
    // The recording stops while the capture thread is held up, with a click in what it holds.
    plans.push_back(named("StopWhileTheCaptureIsHeldUp", 11 * kSecondUs, 5 * kSecondUs, [](Plan &p) {
        p.mic.holds = {{9'500'000, 2'000'000}};
    }));
    // Held up a little longer than a period before the stop: what it heard last is waited for, not
    // left silent.
    plans.push_back(named("StopJustAfterTheCaptureIsHeldUp", 11 * kSecondUs, 5 * kSecondUs, [](Plan &p) {
        p.mic.shortestUs = 18'000;
        p.mic.longestUs = 25'000;
        p.mic.holds = {{11 * kSecondUs - 110'000, 600'000}};
    }));
    // Held for all the capture keeps, from inside a period: the part of that period it drops is
    // silence at its place, and only the reads after the backlog, past the stop, show how much.
    plans.push_back(named("StopWhileTheCaptureIsHeldUpForAllItKeeps", 11 * kSecondUs, 5 * kSecondUs, [](Plan &p) {
        p.mic.shortestUs = 13'000;
        p.mic.longestUs = 16'000;
        p.mic.holds = {{9'523'000, 2'000'000}};
    }));
    for (Plan &plan : plans)
        plan.toldInTheLog = true;
    return plans;
}

INSTANTIATE_TEST_SUITE_P(Microphones, EdgeCaseTest, ::testing::ValuesIn(microphoneCases()),
                         [](const auto &info) { return info.param.name; });

// A camera whose first picture is held back, then on time: a USB pair at the start, a first
// picture held while exposure settles. With its times on every picture, or none on the flashes.
std::vector<Plan> cameraCases()
{
    std::vector<Plan> plans;
    for (bool untimed : {false, true}) {
        for (qint64 ms : {33, 100, 250}) {
            Plan plan;
            plan.name = "FirstPicture" + std::to_string(ms) + "msLate" + (untimed ? "FlashWithoutTime" : "");
            plan.lengthUs = 30 * kSecondUs;
            plan.markEveryUs = 5 * kSecondUs;
            Camera camera = firstPictureLate(plan.name, 30, ms * 1000);
            camera.flashUntimed = untimed;
            plan.camera = camera;
            plans.push_back(plan);
        }
    }
    return plans;
}

INSTANTIATE_TEST_SUITE_P(Cameras, EdgeCaseTest, ::testing::ValuesIn(cameraCases()),
                         [](const auto &info) { return info.param.name; });

// Where a picture sits and where the sound sits add up at a mark: a camera whose rate halves for a
// while with a microphone 0.1% fast, cameras that run faster than the grid (a clock 0.5% fast, 60
// pictures a second on a 30 fps grid). A minute each.
std::vector<Plan> sumCases()
{
    const auto camera = [](const char *name, unsigned seed, double formatFps, std::function<double(double)> fps,
                           double clockPpm, double micPpm) {
        Plan plan;
        plan.name = name;
        plan.seed = seed;
        plan.lengthUs = 60 * kSecondUs;
        plan.markEveryUs = 5 * kSecondUs;
        plan.mic.ppm = micPpm;
        Camera camera;
        camera.seed = seed;
        camera.model.name = name;
        camera.model.seconds = 60;
        camera.model.formatFps = formatFps;
        camera.model.fps = std::move(fps);
        camera.model.unevenMs = 2;
        camera.model.clockPpm = clockPpm;
        plan.camera = camera;
        return plan;
    };
    const auto steady = [](double fps) { return [fps](double) { return fps; }; };
    return {
        camera("RateHalvesAndBackMicrophone1000ppmFast", 8, 30, rampAndBack(30, 15, 10, 1, 20), 0, 1000),
        camera("CameraClockHalfAPercentFast", 1, 30, steady(30), 5'000, 0),
        camera("Format30Delivers60", 1, 30, steady(60), 0, 0),
    };
}

INSTANTIATE_TEST_SUITE_P(PictureAndSound, EdgeCaseTest, ::testing::ValuesIn(sumCases()),
                         [](const auto &info) { return info.param.name; });

// ---- Drawn recordings -------------------------------------------------------------------------

// Forty seconds with a mark every five: a microphone with any clock error up to 0.1%, periods of 5
// to 60 ms, a first sample up to a second after it opened, losses short and long, some in close
// pairs, its capture held up for up to 1.8 s, maybe going away (or switched off, or switched to an
// input that fails) just after a loss; an encoder held up for up to 3 s; a stop while the capture
// is held up; pictures placed exactly or from a drawn camera (rates that change, stray and missing
// times, a clock off the host's) whose first picture may come late; any container.
Plan drawPlan(unsigned seed)
{
    std::mt19937_64 draw(seed * 0x9E3779B97F4A7C15ull + 7);
    const auto uniform = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(draw); };
    const auto chance = [&](double p) { return uniform(0, 1) < p; };
    Plan plan;
    plan.name = "Seed" + std::to_string(seed);
    plan.seed = seed;
    plan.lengthUs = 40 * kSecondUs;
    plan.markEveryUs = 5 * kSecondUs;
    const char *muxers[] = {"mp4", "mov", "mkv"};
    plan.muxer = muxers[draw() % 3];
    plan.readEveryMinUs = 2'000;
    plan.readEveryMaxUs = 30'000;
    Microphone &mic = plan.mic;
    mic.ppm = uniform(-1000, 1000);
    mic.shortestUs = qint64(uniform(5'000, 20'000));
    mic.longestUs = qint64(uniform(double(mic.shortestUs), 60'000));
    const double start = uniform(0, 1);
    mic.startsAfterUs =
        start < 0.3 ? 0 : start < 0.6 ? qint64(uniform(0, 100'000)) : qint64(uniform(100'000, 1'000'000));

    // Nothing is lost from a quarter of a second before a click to its end, so that each click is
    // heard; and things stay half a second apart, unless drawn as a close pair.
    const qint64 marginUs = 250'000;
    const auto clearOfMarks = [&](qint64 fromUs, qint64 toUs) {
        for (qint64 mark = plan.markEveryUs; mark < plan.lengthUs; mark += plan.markEveryUs) {
            if (fromUs < mark + kClickUs + 100'000 && toUs > mark - marginUs)
                return false;
        }
        return true;
    };
    std::vector<Span> taken;
    const auto clear = [&](const Span &span) {
        return std::none_of(taken.begin(), taken.end(), [&](const Span &other) {
            return span.atUs < other.endUs() + 500'000 && other.atUs < span.endUs() + 500'000;
        });
    };
    const auto place = [&](qint64 lengthUs, qint64 fromUs, qint64 toUs, qint64 droppedUs, Span &out) {
        for (int tries = 0; tries < 100; ++tries) {
            Span span{qint64(uniform(double(fromUs), double(toUs))), lengthUs};
            if (clear(span) && clearOfMarks(span.atUs - 100'000, span.atUs + droppedUs + 100'000)) {
                out = span;
                taken.push_back(span);
                return true;
            }
        }
        return false;
    };
    const qint64 firstUs = std::max<qint64>(2'000'000, mic.startsAfterUs + 1'000'000);
    const int losses = int(draw() % 5);
    for (int i = 0; i < losses; ++i) {
        const double kind = uniform(0, 1);
        Span span;
        if (kind < 0.4) {
            if (place(qint64(uniform(9'000, 25'000)), firstUs, plan.lengthUs - 3'000'000, 25'000, span))
                mic.losses.push_back(span);
        } else if (kind < 0.75) {
            if (place(qint64(uniform(25'000, 150'000)), firstUs, plan.lengthUs - 3'000'000, 150'000, span))
                mic.losses.push_back(span);
        } else {
            // Two close together: the pair is placed as one.
            const qint64 a = qint64(uniform(40'000, 100'000)), b = qint64(uniform(40'000, 100'000));
            const qint64 apart = qint64(uniform(100'000, 400'000));
            if (place(a + apart + b, firstUs, plan.lengthUs - 3'000'000, a + apart + b, span)) {
                mic.losses.push_back({span.atUs, a});
                mic.losses.push_back({span.atUs + a + apart, b});
            }
        }
    }
    const int holds = int(draw() % 3);
    for (int i = 0; i < holds; ++i) {
        Span span;
        if (place(qint64(uniform(200'000, 1'800'000)), firstUs, plan.lengthUs - 3'000'000, 0, span))
            mic.holds.push_back(span);
    }
    if (chance(0.3)) {
        // What the capture cannot keep for it is lost at the start of the hold: that is kept clear
        // of the clicks, and the whole hold of the flashes, whose pictures it would refuse.
        const qint64 length = qint64(uniform(500'000, 3'000'000));
        Span span;
        for (int tries = 0; tries < 100; ++tries) {
            span = {qint64(uniform(double(firstUs), double(plan.lengthUs - 5'000'000))), length};
            if (clear(span) && clearOfMarks(span.atUs - 300'000, span.endUs() + 300'000)) {
                plan.encoderHolds.push_back(span);
                taken.push_back(span);
                break;
            }
        }
    }
    std::sort(mic.losses.begin(), mic.losses.end(), [](const Span &a, const Span &b) { return a.atUs < b.atUs; });
    std::sort(mic.holds.begin(), mic.holds.end(), [](const Span &a, const Span &b) { return a.atUs < b.atUs; });
    if (!mic.losses.empty() && chance(0.3)) {
        // Gone just after a loss in the second half, if there is one.
        const Span &loss = mic.losses.back();
        const qint64 at = loss.endUs() + qint64(uniform(50'000, 350'000));
        if (loss.atUs > plan.lengthUs / 2 && at < plan.lengthUs - 1'000'000) {
            const int how = int(draw() % 3);
            (how == 0 ? mic.goneAtUs : how == 1 ? plan.switchOffAtUs : plan.failingInputAtUs) = at;
        }
    } else if (chance(0.15)) {
        // The stop comes while the capture is held up, within what it keeps.
        const qint64 into = qint64(uniform(100'000, 1'500'000));
        const Span span{plan.lengthUs - into, std::min<qint64>(2'000'000, into + qint64(uniform(50'000, 1'000'000)))};
        if (clear(span))
            mic.holds.push_back(span);
    }
    if (chance(0.6)) {
        Camera camera;
        camera.seed = seed;
        camera.model = drawCamera(seed, double(plan.lengthUs) / 1e6);
        // The way from the sensor to the program: the recorder cannot know it, and the sound's
        // is about as long.
        camera.model.latencyMs = uniform(2, 8);
        const double late = uniform(0, 1);
        camera.firstLateUs = late < 0.5 ? 0 : late < 0.67 ? 33'000 : late < 0.84 ? 100'000 : 250'000;
        camera.flashUntimed = chance(0.2);
        plan.camera = camera;
    }
    return plan;
}

std::string describe(const Plan &plan)
{
    std::ostringstream text;
    text << plan.name << ": " << plan.muxer << ", " << std::lround(plan.mic.ppm) << " ppm, periods "
         << plan.mic.shortestUs / 1000 << "-" << plan.mic.longestUs / 1000 << " ms, first sample after "
         << plan.mic.startsAfterUs / 1000 << " ms; lost:";
    for (const Span &span : plan.mic.losses)
        text << " " << span.lengthUs / 1000 << " ms at " << span.atUs / 1000;
    text << "; capture held:";
    for (const Span &span : plan.mic.holds)
        text << " " << span.lengthUs / 1000 << " ms at " << span.atUs / 1000;
    text << "; encoder held:";
    for (const Span &span : plan.encoderHolds)
        text << " " << span.lengthUs / 1000 << " ms at " << span.atUs / 1000;
    if (plan.mic.goneAtUs < plan.lengthUs)
        text << "; gone at " << plan.mic.goneAtUs / 1000;
    if (plan.switchOffAtUs < plan.lengthUs)
        text << "; switched off at " << plan.switchOffAtUs / 1000;
    if (plan.failingInputAtUs < plan.lengthUs)
        text << "; failing input at " << plan.failingInputAtUs / 1000;
    if (plan.camera) {
        const CameraModel &m = plan.camera->model;
        text << "; camera: format " << m.formatFps << ", " << m.fps(0) << " fps at first, uneven " << m.unevenMs
             << " ms, clock " << m.clockPpm << " ppm, one stray in " << m.strayOneIn << ", missing every "
             << m.missingEvery << " or " << m.missingShare << ", first picture " << plan.camera->firstLateUs / 1000
             << " ms late" << (plan.camera->flashUntimed ? ", flashes without times" : "");
    } else {
        text << "; pictures placed exactly";
    }
    return text.str();
}

class EdgeDrawTest : public EdgeRecordingTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(EdgeDrawTest, ClickStaysWithItsFlashAndSilenceOnlyWhereSoundWasLost)
{
    // Draws the recorder does not meet yet, kept here so that they are run again once it does.
    static const std::set<unsigned> open = {};
    if (open.count(GetParam()))
        GTEST_SKIP() << "open draw";
    const Plan plan = drawPlan(GetParam());
    SCOPED_TRACE(describe(plan));
    std::cout << describe(plan) << std::endl;
    recordAndCheck(plan);
}

INSTANTIATE_TEST_SUITE_P(Seeds, EdgeDrawTest, ::testing::Range(1u, 201u),
                         [](const auto &info) { return "Seed" + std::to_string(info.param); });

} // namespace
