// Where a short loss of sound is put back, from hand-overs whose bounds are set by hand: a
// microphone with periods of 20 ms (or 50) read now and then, whose sound ends each hand-over a
// little behind the clock, and which loses 12 ms once (about half of how far its reads spread).

#include "video/MicrophoneHandOvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr qint64 kPerMs = 48; // samples at 48 kHz
constexpr qint64 kPeriodMs = 20;
constexpr qint64 kPeriodUs = kPeriodMs * 1000;
constexpr qint64 kLossAtUs = 3'010'000;
constexpr qint64 kLossMs = 12;

struct Case {
    const char *name;
    qint64 lostMs;
    // How far each hand-over after the loss stands above the new level, and how far its lower
    // bound lies below it, in ms, from the first on; the reads go on as before after these.
    std::vector<int> aboveAfter;
    std::vector<int> belowAfter;
    // How far the reads before it stand above the level, in ms, over and over (none: the usual
    // reads, see aboveBefore), and the microphone's period.
    std::vector<int> aboveCycle = {};
    qint64 periodMs = kPeriodMs;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

struct Splice {
    qint64 atSample;
    qint64 samples;
};

class MicrophoneHandOversTest : public ::testing::TestWithParam<Case> {};

// Most reads come just after a period's end, a few well after it; the lower bounds lie far below
// the level (the read before was long before the period's end), so that they prove nothing.
int aboveBefore(int i)
{
    static const std::vector<int> usual = {1, 2, 0, 3, 1, 2, 14, 1, 2, 3, 0, 1, 2, 16};
    return usual[std::size_t(i) % usual.size()];
}

int aboveBefore(const Case &c, int i)
{
    return c.aboveCycle.empty() ? aboveBefore(i) : c.aboveCycle[std::size_t(i) % c.aboveCycle.size()];
}

TEST_P(MicrophoneHandOversTest, ShortLossGoesBackAtItsPlace)
{
    const Case &c = GetParam();
    MicrophoneHandOvers handOvers;
    std::vector<Splice> splices;
    const auto splice = [&](MicrophoneHandOvers::Kind kind, qint64 at, qint64 samples) {
        if (kind == MicrophoneHandOvers::Kind::Loss)
            splices.push_back({at, samples});
        return samples;
    };
    const auto settled = [](const MicrophoneHandOvers::HandOver &) {};
    handOvers.restart(0, 0);

    qint64 moved = 0;        // silence put back so far, which every later sound follows
    qint64 endSample = 0;
    qint64 firstAfterLoss = -1; // where the sound of the first hand-over after the loss begins
    int after = 0;
    for (int i = 1; i * c.periodMs * 1000 <= 4'500'000; ++i) {
        const qint64 periodEndUs = i * c.periodMs * 1000;
        const bool past = periodEndUs > kLossAtUs;
        const int k = past ? after++ : -1;
        const int above = past && k < int(c.aboveAfter.size()) ? c.aboveAfter[std::size_t(k)] : aboveBefore(c, i);
        const int below = past && k < int(c.belowAfter.size()) ? c.belowAfter[std::size_t(k)] : 18;
        const qint64 lost = past ? c.lostMs * kPerMs : 0;
        MicrophoneHandOvers::HandOver h;
        h.clockUs = periodEndUs + above * 1000;
        h.fromSample = endSample;
        h.endSample = periodEndUs * kPerMs / 1000 - lost + moved;
        h.behind = h.clockUs * kPerMs / 1000 - h.endSample;
        h.behindLow = (periodEndUs - below * 1000) * kPerMs / 1000 - h.endSample;
        endSample = h.endSample;
        if (past && firstAfterLoss < 0)
            firstAfterLoss = h.fromSample;
        handOvers.handedOver(h);
        const std::size_t before = splices.size();
        handOvers.settle(h.clockUs, false, splice, settled);
        for (std::size_t s = before; s < splices.size(); ++s) {
            moved += splices[s].samples;
            endSample += splices[s].samples;
        }
    }
    handOvers.settle(4'600'000, true, splice, settled);

    if (c.lostMs == 0) {
        EXPECT_TRUE(splices.empty()) << "silence put in where nothing was lost";
        return;
    }
    ASSERT_EQ(splices.size(), 1u);
    // Within a period of the first hand-over after it: a period is as closely as the reads tell.
    EXPECT_NEAR(double(splices[0].atSample - firstAfterLoss) / kPerMs, 0.0, 20.0) << "ms from the loss's place";
    EXPECT_NEAR(double(splices[0].samples) / kPerMs, double(c.lostMs), 2.0) << "ms put back";
}

INSTANTIATE_TEST_SUITE_P(
    Reads, MicrophoneHandOversTest,
    ::testing::Values(
        // Nothing lost: the reads as they come put nothing in.
        Case{"NothingLost", 0, {}, {}},
        // The reads after the loss stand low, as most do, and only the seventh one's lower bound
        // shows the new level: the loss goes at the first of them, not a hundred ms later.
        Case{"ShownOnlyByTheSeventhLowerBound", kLossMs, {1, 2, 0, 3, 1, 2, 0}, {18, 16, 17, 15, 18, 16, 2}},
        // The first hand-over after the loss shows it by its own lower bound, while the reads of
        // the window's second half happen to stand high, as if a larger loss came later.
        Case{"ShownByItsOwnLowerBoundBeforeHighReads", kLossMs,
             {1, 2, 0, 3, 1, 2, 0, 1, 2, 3, 9, 9, 10, 9, 9, 11, 9, 10, 9, 9, 10},
             {1, 16, 17, 15, 18, 16, 18, 17, 16, 18, 18, 17, 16, 18, 18, 17, 16, 18, 18, 17, 16}},
        // Periods of 50 ms, read anywhere up to 16 ms after their end: the 400 ms before the loss
        // hold eight reads, all standing 7 ms or more above the level, and the one that stood at
        // it came just before them. The first hand-over after the loss proves it by its own lower
        // bound, 7 ms above the level: no higher than the lowest of those eight, so that the loss
        // was never put back once the window had let the read at the level go.
        Case{"FewReadsAllStandingHighBeforeIt", kLossMs, {3, 5, 1, 4, 6, 3}, {5},
             {9, 13, 16, 14, 0, 9, 8, 10, 7, 9, 10, 8}, 50},
        // Periods of 40 ms: the eleven reads of a window all stand 9 ms or more above the level,
        // more than half as high as any read of the seconds before, and then stand as before.
        // Nothing was lost: the level never falls back after a loss.
        Case{"RunOfHighReadsWithNothingLost", 0, {17, 9, 12, 9, 15, 11, 9, 13, 9, 14, 9}, {}, {}, 40},
        // The same microphone losing 9 ms, more than half as far as its reads spread: the reads
        // after it stand as the usual ones do above the new level, and no lower bound shows it;
        // the reads after their window stand at the new level too, so it is put back at its place.
        Case{"ShownByManyReadsAlone", 9, {8, 3, 1, 4, 6, 3, 2, 7, 1, 4, 2, 3, 5}, {}, {}, 40},
        // Reads anywhere up to 18 ms after a period's end, as a busy encoder reads: each of the
        // six hand-overs after the loss stands as likely 2-6 ms above the new level as 14-18
        // above the old one, and only the seventh one's lower bound shows it. The sound they
        // bring does tell: the first brought 8 ms where the microphone hands 20 over.
        Case{"ReadsCannotTellButItsShortSoundDoes", kLossMs, {2, 4, 3, 5, 6, 2, 3}, {14, 13, 15, 12, 12, 14, 2},
             {3, 15, 8, 12, 1, 17, 6, 10, 14, 4, 16, 9, 2, 13, 7, 11, 5, 18, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// A microphone with periods of 20 ms whose hand-overs are set one by one: when each is read after
// its period's end, how far its lower bound lies below the level, how much was lost before it.
class HandOverFeed {
public:
    std::vector<Splice> splices;
    // The rate correction the sound is made with from here on: it puts in that many more samples
    // per sample the microphone brings.
    double correction = 0;

    // `slowPpm`: the microphone's clock runs that much slow and no rate correction follows it yet,
    // so that its sound falls behind the clock by that much, lost or not.
    explicit HandOverFeed(double slowPpm = 0) : m_slowPpm(slowPpm) { m_handOvers.restart(0, 0); }
    // The hand-over of the period ending at `periodEndUs`, read `aboveMs` after it; its lower bound
    // `belowMs` under the level (negative: none, as after a pause). Returns where its sound begins.
    qint64 read(qint64 periodEndUs, double aboveMs, double belowMs, qint64 lostMs, bool wholeBacklog = false,
                bool fullBacklog = false, qint64 roomLeftUs = 0, bool captureFull = false)
    {
        MicrophoneHandOvers::HandOver h;
        h.clockUs = periodEndUs + qint64(aboveMs * 1000);
        h.fromSample = m_endSample;
        const qint64 heard = periodEndUs * kPerMs / 1000 - lostMs * kPerMs;
        m_putIn += correction * double(heard - m_heard);
        m_heard = heard;
        const qint64 slow = qint64(std::llround(double(periodEndUs * kPerMs / 1000) * m_slowPpm * 1e-6));
        h.endSample = heard - slow + m_moved + qint64(std::llround(m_putIn));
        h.correction = correction;
        h.behind = h.clockUs * kPerMs / 1000 - h.endSample;
        h.behindLow = belowMs < 0 ? std::numeric_limits<qint64>::min() / 2
                                  : (periodEndUs - qint64(belowMs * 1000)) * kPerMs / 1000 - h.endSample;
        h.wholeBacklog = wholeBacklog;
        h.fullBacklog = fullBacklog;
        h.roomLeft = roomLeftUs * kPerMs / 1000;
        h.captureFull = captureFull;
        m_endSample = h.endSample;
        m_handOvers.handedOver(h);
        settle(h.clockUs, false);
        return h.fromSample;
    }
    // The usual reads (see aboveBefore) of the periods ending up to `lastUs`, nothing lost; returns
    // the end of the period after them.
    qint64 readUsualUntil(qint64 lastUs)
    {
        qint64 periodEndUs = kPeriodUs;
        for (int i = 1; periodEndUs <= lastUs; ++i, periodEndUs += kPeriodUs)
            read(periodEndUs, aboveBefore(i), 18, 0);
        return periodEndUs;
    }
    // The usual reads of the `reads` periods after the one ending at `periodEndUs`, `lostMs` lost
    // before them all, and the microphone closed after them.
    void readUsualAndClose(qint64 periodEndUs, int reads, qint64 lostMs)
    {
        for (int i = 1; i <= reads; ++i)
            read(periodEndUs += kPeriodUs, aboveBefore(i), 18, lostMs);
        close(periodEndUs + kPeriodUs);
    }
    void close(qint64 clockUs) { settle(clockUs, true); }
    // The encoder's reads find nothing until `untilUs` (a microphone gone, its stream still open).
    void readNothingUntil(qint64 fromUs, qint64 untilUs)
    {
        for (qint64 atUs = fromUs; atUs <= untilUs; atUs += 10'000)
            settle(atUs, false);
    }

private:
    void settle(qint64 clockUs, bool closing)
    {
        const auto splice = [this](MicrophoneHandOvers::Kind kind, qint64 at, qint64 samples) {
            if (kind == MicrophoneHandOvers::Kind::Loss)
                splices.push_back({at, samples});
            return samples;
        };
        const std::size_t before = splices.size();
        m_handOvers.settle(clockUs, closing, splice, [](const MicrophoneHandOvers::HandOver &) {});
        for (std::size_t s = before; s < splices.size(); ++s) {
            m_moved += splices[s].samples;
            m_endSample += splices[s].samples;
        }
    }

    MicrophoneHandOvers m_handOvers;
    double m_slowPpm = 0;
    qint64 m_moved = 0;
    qint64 m_endSample = 0;
    qint64 m_heard = 0;
    double m_putIn = 0;
};

// The loss went back once, whole, within `placeMs` of `atSample`.
void expectPutBackOnce(const HandOverFeed &feed, qint64 atSample, qint64 lostMs, double placeMs)
{
    ASSERT_EQ(feed.splices.size(), 1u) << "the loss put back once, nothing where nothing was lost";
    EXPECT_NEAR(double(feed.splices[0].atSample - atSample) / kPerMs, 0.0, placeMs) << "ms from the loss's place";
    EXPECT_NEAR(double(feed.splices[0].samples) / kPerMs, double(lostMs), 2.0) << "ms put back";
}

// Two losses, each put back once at its own place; the second's place lies after the first's
// silence, which shifted the sound after it by the first's length.
void expectBothPutBack(const HandOverFeed &feed, qint64 afterFirst, qint64 firstMs, qint64 afterSecond,
                       qint64 secondMs, double placeMs)
{
    ASSERT_EQ(feed.splices.size(), 2u);
    EXPECT_NEAR(double(feed.splices[0].atSample - afterFirst) / kPerMs, 0.0, placeMs) << "ms from the first's place";
    EXPECT_NEAR(double(feed.splices[0].samples) / kPerMs, double(firstMs), 2.0) << "ms put back for the first";
    EXPECT_NEAR(double(feed.splices[1].atSample - afterSecond) / kPerMs, double(firstMs), placeMs)
        << "ms from the second's place, after the first's silence";
    EXPECT_NEAR(double(feed.splices[1].samples) / kPerMs, double(secondMs), 2.0) << "ms put back for the second";
}

// Periods from 14 to 26 ms, in a fixed order: with periods that uneven, how much sound a hand-over
// brought tells little of whether some of it was lost.
struct UnevenPeriods {
    qint64 endUs = 0;
    int count = 0;
    qint64 next()
    {
        static const std::vector<qint64> periodsMs = {14, 26, 19, 23, 16, 24, 18, 21, 25, 15, 20, 22, 17};
        lastUs = periodsMs[std::size_t(count++) % periodsMs.size()] * 1000;
        return endUs += lastUs;
    }
    qint64 lastUs = 0;
};

// The reads before a capture held up 2.1 s: most just after their periods, the last three before
// the hold long after theirs. The capture heard 2.12 s meanwhile, keeps 2 s and lets the oldest
// 120 ms go; its backlog is handed over at once when the hold ends, and the reads go on as before.
// What was let go is told by the level the reads before the hold stood at, not by the last three.
TEST(HandOversAfterAPauseTest, WhatTheCaptureLetGoIsToldByTheWindowBeforeThePause)
{
    constexpr qint64 kHoldFromUs = 3'000'000;
    constexpr qint64 kHoldUs = 2'100'000;
    constexpr qint64 kLetGoMs = 120;
    HandOverFeed feed;
    qint64 periodEndUs = kPeriodUs;
    for (int i = 1; periodEndUs < kHoldFromUs; ++i, periodEndUs += kPeriodUs) {
        const bool lastThree = periodEndUs > kHoldFromUs - 4 * kPeriodUs;
        feed.read(periodEndUs, lastThree ? 12 + i % 3 : aboveBefore(i), 18, 0);
    }
    // The backlog, read as the hold ends: the 2 s the capture kept, placed right after the sound
    // handed over before the hold.
    periodEndUs = kHoldFromUs + kHoldUs;
    const qint64 backlogFrom = feed.read(periodEndUs, 1, -1, kLetGoMs, true);
    for (int i = 1; i < 40; ++i) {
        periodEndUs += kPeriodUs;
        feed.read(periodEndUs, aboveBefore(i), 18, kLetGoMs);
    }
    feed.close(periodEndUs + kPeriodUs);

    ASSERT_EQ(feed.splices.size(), 1u);
    EXPECT_EQ(feed.splices[0].atSample, backlogFrom) << "put back before the backlog";
    EXPECT_NEAR(double(feed.splices[0].samples) / kPerMs, double(kLetGoMs), 2.0) << "ms put back";
}

// A microphone whose clock runs 800 ppm slow, with no rate correction yet (its first seconds): its
// sound falls 38 samples a second further behind the clock. The encoder is held up 1.4 s and the
// capture keeps all it heard meanwhile, handed over at once when the hold ends. The reads a window
// before the hold pinned the level; after it every read comes a ms or more after its period's end
// and every third finds the microphone empty right at the one before, its lower bound standing
// where the level drifted to, 1.4 ms further on. Nothing was lost.
TEST(HandOversAfterAPauseTest, DriftOverAnEncoderHoldIsNoLoss)
{
    HandOverFeed feed(800);
    qint64 periodEndUs = feed.readUsualUntil(5'000'000) + 1'400'000;
    feed.read(periodEndUs, 1, -1, 0);
    for (int i = 1; i < 60; ++i)
        feed.read(periodEndUs += kPeriodUs, aboveBefore(i) + 1, i % 3 == 0 ? 0 : 18, 0);
    feed.close(periodEndUs + kPeriodUs);

    EXPECT_TRUE(feed.splices.empty()) << feed.splices.size() << " silences, the first "
                                      << (feed.splices.empty() ? 0 : feed.splices[0].samples) << " samples";
}

// A capture held up a little longer than it keeps, or a little shorter: its backlog is handed over
// at once when the hold ends, and the reads before and after it stand as usual.
struct Hold {
    const char *name;
    qint64 letGoUs;         // what the capture could not keep
    bool full;              // the backlog is as long as all the capture keeps, or nearly
    int aboveAfterMs = 0;   // how much higher than before the reads after it all happen to stand
    int backlogAboveMs = 1; // how long after its last period's end the backlog was read
    qint64 roomLeftUs = 0;  // how much more the capture could have kept
};

void PrintTo(const Hold &c, std::ostream *os)
{
    *os << c.name;
}

class HandOversAfterAHoldTest : public ::testing::TestWithParam<Hold> {};

TEST_P(HandOversAfterAHoldTest, WhatAFullCaptureLetGoGoesBeforeItsBacklog)
{
    const Hold &c = GetParam();
    constexpr qint64 kHoldFromUs = 3'000'000;
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(kHoldFromUs - 1);
    // The capture keeps 2 s: a full one was held that much longer than what it let go.
    const qint64 lostMs = c.letGoUs / 1000;
    periodEndUs += c.full ? 2'000'000 + c.letGoUs - c.roomLeftUs : 1'900'000;
    const qint64 backlogFrom = feed.read(periodEndUs, c.backlogAboveMs, -1, lostMs, true, c.full, c.roomLeftUs,
                                         c.full && c.roomLeftUs <= 0);
    for (int i = 1; i < 40; ++i) {
        periodEndUs += kPeriodUs;
        feed.read(periodEndUs, aboveBefore(i) + c.aboveAfterMs, 18, lostMs);
    }
    feed.close(periodEndUs + kPeriodUs);

    if (c.letGoUs == 0) {
        EXPECT_TRUE(feed.splices.empty()) << "silence put in where nothing was lost";
        return;
    }
    ASSERT_EQ(feed.splices.size(), 1u);
    EXPECT_EQ(feed.splices[0].atSample, backlogFrom) << "put back before the backlog";
    EXPECT_NEAR(double(feed.splices[0].samples) / kPerMs, double(c.letGoUs) / 1000, 0.5) << "ms put back";
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HandOversAfterAHoldTest,
    ::testing::Values(
        // Held 3 or 2 ms longer than the capture keeps: less than the reads after it spread, and no
        // lower bound after a hold, yet the capture was full and let those go.
        Hold{"FullLetGo3ms", 3'000, true},
        Hold{"FullLetGo2ms", 2'000, true},
        // Held less than it keeps, with the reads after it all happening to stand 2 ms higher:
        // nothing was let go.
        Hold{"NotFullNothingLetGo", 0, false, 2},
        // Held 6 ms less than it keeps: a backlog as long as a full one looks, by its length alone,
        // where the microphone's clock and the rate correction may shorten it. The backlog and
        // the reads after it all happen to stand 3 ms higher than before: nothing was let go.
        Hold{"SixMsShortOfFullNothingLetGo", 0, true, 3, 4, 6'000}),
    [](const auto &info) { return std::string(info.param.name); });

// A capture held up 2 ms longer than it keeps, whose backlog is all it keeps, counted in its own
// frames. The reads of the seconds before the hold pin the level: most come just after their
// periods' ends and every third finds the microphone empty just before one. Those of its last half
// second all happen to come 1.5 ms or more after theirs, so that their lowest stands that much
// above the level, and the rise over the hold looks like half a millisecond.
TEST(HandOversAfterAPauseTest, WhatAFullCaptureLetGoIsToldFromTheLevelTheSecondsBeforeShow)
{
    constexpr qint64 kHoldFromUs = 3'000'000;
    constexpr qint64 kLetGoMs = 2;
    HandOverFeed feed;
    qint64 periodEndUs = kPeriodUs;
    for (int i = 1; periodEndUs < kHoldFromUs; ++i, periodEndUs += kPeriodUs) {
        const bool lastHalfSecond = periodEndUs > kHoldFromUs - 500'000;
        feed.read(periodEndUs, aboveBefore(i) + (lastHalfSecond ? 1.5 : 0), !lastHalfSecond && i % 3 == 0 ? 0.2 : 18,
                  0);
    }
    periodEndUs += 2'000'000 + kLetGoMs * 1000;
    const qint64 backlogFrom = feed.read(periodEndUs, 1, -1, kLetGoMs, true, true, 0, true);
    for (int i = 1; i < 40; ++i)
        feed.read(periodEndUs += kPeriodUs, aboveBefore(i), 18, kLetGoMs);
    feed.close(periodEndUs + kPeriodUs);

    ASSERT_EQ(feed.splices.size(), 1u) << "what the capture let go put back once";
    EXPECT_EQ(feed.splices[0].atSample, backlogFrom) << "put back before the backlog";
    EXPECT_NEAR(double(feed.splices[0].samples) / kPerMs, double(kLetGoMs), 0.5) << "ms put back";
}

// A loss, and the microphone replaced by another input three hand-overs later. Of those three, the
// one whose lower bound shows the new level was read long after its period; the one after it was
// read just after its own, and bounds the level of both. The loss goes back at its place.
TEST(HandOversCutShortTest, LowerBoundOfAReadLongAfterItsPeriodShowsALossJustBeforeTheEnd)
{
    constexpr qint64 kLostMs = 10;
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000);
    const qint64 firstAfter = feed.read(periodEndUs, 5, 18, kLostMs);
    feed.read(periodEndUs + kPeriodUs, 19, 4, kLostMs);
    feed.read(periodEndUs + 2 * kPeriodUs, 1, 18, kLostMs);
    feed.close(periodEndUs + 2 * kPeriodUs + 2'000);

    expectPutBackOnce(feed, firstAfter, kLostMs, 20.0);
}

// A loss three periods before the sound ends. The two reads after it stand at the new level, the
// last one well above it, and only that one's lower bound shows the new level: no window will come
// after it to bear it out, and the one before it is too close to the end to be judged on its lower
// bound alone. The reads standing at the new level before it bear it out, whether the sound was
// switched off or the microphone went away (its stream stays open and no close comes; the encoder's
// reads go on finding nothing).
class HandOversLossBeforeTheEndTest : public ::testing::TestWithParam<bool> {};

TEST_P(HandOversLossBeforeTheEndTest, LossOnlyTheLastLowerBoundShowsGoesBackAtItsPlace)
{
    const bool gone = GetParam();
    constexpr qint64 kLostMs = 12;
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000);
    const qint64 firstAfter = feed.read(periodEndUs, 2, 18, kLostMs);
    feed.read(periodEndUs += kPeriodUs, 2, 18, kLostMs);
    feed.read(periodEndUs += kPeriodUs, 14, 1, kLostMs);
    if (gone)
        feed.readNothingUntil(periodEndUs + 15'000, periodEndUs + 3'000'000);
    else
        feed.close(periodEndUs + 15'000);

    ASSERT_EQ(feed.splices.size(), 1u) << "the loss put back once";
    EXPECT_NEAR(double(feed.splices[0].atSample - firstAfter) / kPerMs, 0.0, 20.0) << "ms from the loss's place";
    EXPECT_NEAR(double(feed.splices[0].samples) / kPerMs, double(kLostMs), 2.0) << "ms put back";
}

INSTANTIATE_TEST_SUITE_P(Ends, HandOversLossBeforeTheEndTest, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Gone" : "SwitchedOff"); });

// Late reads whose hand-overs brought whole periods just before the microphone went away are no
// loss, however high they stand.
TEST(HandOversCutShortTest, LateReadsOfWholePeriodsJustBeforeTheEndAreNoLoss)
{
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000);
    for (int above : {14, 15, 13, 14})
        feed.read(periodEndUs += kPeriodUs, above, 18, 0);
    feed.close(periodEndUs + kPeriodUs);

    EXPECT_TRUE(feed.splices.empty()) << feed.splices.size() << " silences";
}

// The last hand-overs before the microphone went away, none of whose lower bounds shows anything:
// the one a loss may have come in, how much sound was lost there, and how far it and the reads
// after it stand above the level they are at.
struct EndCase {
    const char *name;
    qint64 periodMs; // how much the microphone heard from the hand-over before to that one
    qint64 lostMs;
    std::vector<int> above;
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandOversAtTheEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(HandOversAtTheEndTest, LastHandOversShowALossOnlyWhereTheReadsRoseWithIt)
{
    const EndCase &c = GetParam();
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000) - kPeriodUs + c.periodMs * 1000;
    const qint64 cameShort = feed.read(periodEndUs, c.above.front(), 18, c.lostMs);
    for (std::size_t i = 1; i < c.above.size(); ++i)
        feed.read(periodEndUs += kPeriodUs, c.above[i], 18, c.lostMs);
    feed.close(periodEndUs + kPeriodUs);

    if (c.lostMs == 0)
        EXPECT_TRUE(feed.splices.empty()) << feed.splices.size() << " silences where nothing was lost";
    else
        expectPutBackOnce(feed, cameShort, c.lostMs, 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, HandOversAtTheEndTest,
    ::testing::Values(
        // 12 ms lost in a period, three periods before the end: its hand-over brought 8 ms where
        // the microphone always hands over 20, and the reads after it stand 13-16 ms above the old
        // level, as few of the usual ones do. The loss goes back there.
        EndCase{"SoundCameShortByALoss", kPeriodMs, 12, {2, 3, 1, 4}},
        // A period of 8 ms, shorter than any before, and nothing lost: the reads after it stand
        // as usual.
        EndCase{"ShortPeriodWithTheReadsAsUsual", 8, 0, {2, 1, 2, 0, 3}},
        // The same with it and the reads after it standing 3-4 ms high, as a quarter of the usual
        // ones do: that and a short period together are no rarer than one in a thousand.
        EndCase{"ShortPeriodWithTheReadsALittleHigh", 8, 0, {3, 4, 3}},
        // A read 20 ms after its period (the reader lost its core), higher than any of the last
        // seconds (16 at most), nothing lost: the reads after it stand as usual.
        EndCase{"LateReadWithTheReadsAsUsual", kPeriodMs, 0, {20, 2, 1, 3}},
        // The same with the reads after it standing 3-4 ms high, as a third of the usual ones do:
        // a late read and that are no rarer than one in a thousand.
        EndCase{"LateReadWithTheReadsALittleHigh", kPeriodMs, 0, {20, 4, 3, 4}},
        // The same with the eight reads after it standing 5-7 ms high, a reader keeping its pace
        // against the periods: taken one by one, eight such reads would be no chance, but reads
        // come in runs, and nothing was lost.
        EndCase{"LateReadWithARunOfReadsInTheLowerHalf", kPeriodMs, 0, {19, 5, 6, 5, 7, 5, 6, 5, 6}},
        // Or 9-11 ms high: a run of late reads, as a reader that fell behind the microphone's
        // periods for a while makes, and nothing lost.
        EndCase{"LateReadWithARunOfReadsUnderAClearLoss", kPeriodMs, 0, {19, 9, 10, 9, 11}},
        // A late read and the two after it 17 ms after their periods, the microphone closed then:
        // two reads are too few to tell a loss from periods that happened to end just after the
        // reads before them.
        EndCase{"LateReadsJustBeforeTheEndTooFewToTell", kPeriodMs, 0, {19, 17, 17}}),
    [](const auto &info) { return std::string(info.param.name); });

// A reader slower than the microphone's 20 ms periods: each read hands over one period, two or three, and
// stands anywhere up to a period after the last one's end. Then a hand-over of `heardMs` with
// `lostMs` of it lost, the reads after it standing `above` ms after their periods, and nothing
// more: the microphone went away (its stream stays open), was closed, or its capture was held up
// for `heldMs` and then handed its backlog over, the reads going on as before. No lower bound shows
// anything; the length of that hand-over may, as no read of one or two periods brings it.
struct BetweenPeriodsCase {
    const char *name;
    qint64 heardMs;
    qint64 lostMs;
    std::vector<int> above; // the odd hand-over's own read first
    bool closed;
    qint64 heldMs = 0;
};

void PrintTo(const BetweenPeriodsCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandOversBetweenPeriodsTest : public ::testing::TestWithParam<BetweenPeriodsCase> {};

TEST_P(HandOversBetweenPeriodsTest, SoundBetweenOnePeriodAndTwoShowsALossJustBeforeTheEnd)
{
    const BetweenPeriodsCase &c = GetParam();
    static const std::vector<int> periods = {1, 2, 1, 2, 3, 1, 1};
    static const std::vector<int> stands = {3, 12, 7, 15, 1, 9, 18, 5, 11, 2, 14, 8, 16, 4, 10, 6, 13, 0, 17, 19};
    HandOverFeed feed;
    qint64 periodEndUs = 0, readUs = 0;
    const auto readAt = [&](qint64 endUs, int aboveMs, qint64 lostMs) {
        const qint64 from = feed.read(endUs, aboveMs, double(endUs - readUs) / 1000, lostMs);
        readUs = endUs + aboveMs * 1000;
        return from;
    };
    for (std::size_t i = 0; periodEndUs < 3'000'000; ++i)
        readAt(periodEndUs += periods[i % periods.size()] * kPeriodUs, stands[i % stands.size()], 0);
    const qint64 odd = readAt(periodEndUs += c.heardMs * 1000, c.above.front(), c.lostMs);
    for (std::size_t i = 1; i < c.above.size(); ++i)
        readAt(periodEndUs += kPeriodUs, c.above[i], c.lostMs);
    if (c.heldMs > 0) {
        feed.readNothingUntil(readUs + 10'000, readUs + c.heldMs * 1000);
        const qint64 heldUntilUs = readUs + c.heldMs * 1000;
        while (periodEndUs + kPeriodUs <= heldUntilUs)
            periodEndUs += kPeriodUs;
        feed.read(periodEndUs, double(heldUntilUs - periodEndUs) / 1000, -1, c.lostMs);
        readUs = heldUntilUs;
        for (std::size_t i = 0; i < 40; ++i)
            readAt(periodEndUs += periods[i % periods.size()] * kPeriodUs, stands[i % stands.size()], c.lostMs);
        feed.close(readUs + 10'000);
    } else if (c.closed) {
        feed.close(readUs + 10'000);
    } else {
        feed.readNothingUntil(readUs + 10'000, readUs + 3'000'000);
    }

    if (c.lostMs == 0)
        EXPECT_TRUE(feed.splices.empty()) << feed.splices.size() << " silences where nothing was lost";
    else
        expectPutBackOnce(feed, odd, c.lostMs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, HandOversBetweenPeriodsTest,
    ::testing::Values(
        // 16 ms lost in a hand-over of two periods: it brought 24 ms, and the reads after it stand
        // 17-19 ms above the old level, as few of the usual ones do. It goes back there, whether
        // the microphone went away or was closed.
        BetweenPeriodsCase{"LossThenGone", 40, 16, {2, 1, 3, 2}, false},
        BetweenPeriodsCase{"LossThenClosed", 40, 16, {2, 1, 3, 2}, true},
        // A hand-over of 24 ms with nothing lost and the reads after it as usual: a length never
        // seen alone is no loss.
        BetweenPeriodsCase{"OddLengthWithTheReadsAsUsual", 24, 0, {3, 12, 7, 15}, false},
        // A period of 24 ms with nothing lost, the reads after it standing 17-19 ms high, then the
        // capture held up 0.7 s: a window cut short by a hold is no end, and the reads after the
        // backlog stand as before.
        BetweenPeriodsCase{"OddLengthThenAHold", 24, 0, {18, 17, 19, 18}, false, 700},
        // 50 ms heard, nothing lost, the reads after it 17-19 ms high: between two periods and
        // three, which reads that now and then bring three leave seldom seen, and no loss.
        BetweenPeriodsCase{"BetweenTwoPeriodsAndThreeIsNoLoss", 50, 0, {18, 17, 19, 18}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Periods of 40 ms: the eleven reads of a window all stand 9 ms or more above the level with
// nothing lost, and a third of a second later 46 ms are lost, which the lower bounds of the reads
// after it show. Those reads stand higher for that loss whether or not the run was one: they bear
// nothing out, and only the 46 ms go back (told against the level of the reads just before them,
// which the run set high, as much as they were told before).
TEST(HandOversCloseLossesTest, RunOfHighReadsBeforeALaterLossIsNoLoss)
{
    constexpr qint64 kPeriod40Us = 40'000;
    constexpr qint64 kLostMs = 46;
    HandOverFeed feed;
    qint64 periodEndUs = kPeriod40Us;
    for (int i = 1; periodEndUs <= 3'000'000; ++i, periodEndUs += kPeriod40Us)
        feed.read(periodEndUs, aboveBefore(i), 18, 0);
    for (int above : {17, 9, 12, 9, 15, 11, 9, 13, 9, 14, 9})
        feed.read(periodEndUs += kPeriod40Us, above, 18, 0);
    periodEndUs += kLostMs * 1000;
    const qint64 afterLoss = feed.read(periodEndUs += kPeriod40Us, 1, 2, kLostMs);
    for (int i = 1; i < 40; ++i)
        feed.read(periodEndUs += kPeriod40Us, aboveBefore(i), i % 2 ? 3 : 18, kLostMs);
    feed.close(periodEndUs + kPeriod40Us);

    ASSERT_EQ(feed.splices.size(), 1u) << "silence put in where nothing was lost";
    EXPECT_NEAR(double(feed.splices[0].atSample - afterLoss) / kPerMs, 0.0, 40.0) << "ms from the loss's place";
    EXPECT_LE(double(feed.splices[0].samples) / kPerMs, double(kLostMs) + 2.0) << "ms put back";
}

// The read three periods before a 12 ms loss comes 17 ms after its period's end, later than any
// of the seconds before it, and the two after it 13-14 ms after theirs: all three stand as high as
// the reads after the loss do. The third hand-over after the loss shows the new level by its lower
// bound. A read that high is rare, not proof, and its 20 ms with the 12 lost would make 32, which
// this microphone never hands over: the loss goes back where the sound came short.
TEST(HandOversCloseLossesTest, HighestReadJustBeforeALossTheLowerBoundsShowTakesNoSilence)
{
    constexpr qint64 kLostMs = 12;
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000);
    for (int above : {17, 13, 14}) {
        feed.read(periodEndUs, above, 18, 0);
        periodEndUs += kPeriodUs;
    }
    const qint64 afterLoss = feed.read(periodEndUs, aboveBefore(1), 18, kLostMs);
    feed.read(periodEndUs += kPeriodUs, aboveBefore(2), 18, kLostMs);
    feed.read(periodEndUs += kPeriodUs, aboveBefore(3), 2, kLostMs);
    feed.readUsualAndClose(periodEndUs, 59, kLostMs);

    expectPutBackOnce(feed, afterLoss, kLostMs, 20.0);
}

// Periods of 14-26 ms; a loss in one of them, and only the seventh hand-over after it shows the
// new level by its lower bound. With periods that uneven, how much each hand-over brought tells
// little, but what that period's hand-over shows takes the loss there, not with the proof 130 ms on.
struct OwnPeriodCase {
    const char *name;
    qint64 periodUs; // the period the loss came in
    int above;       // how far after that period's end its hand-over is read, ms
    qint64 lostMs;
};

void PrintTo(const OwnPeriodCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandOversLossInItsOwnPeriodTest : public ::testing::TestWithParam<OwnPeriodCase> {};

TEST_P(HandOversLossInItsOwnPeriodTest, GoesBackWithThatPeriodNotWithTheLaterProof)
{
    const OwnPeriodCase &c = GetParam();
    HandOverFeed feed;
    UnevenPeriods periods;
    while (periods.next() < 3'000'000 || periods.lastUs != c.periodUs)
        feed.read(periods.endUs, aboveBefore(periods.count), 18, 0);
    const qint64 withTheLoss = feed.read(periods.endUs, c.above, 18, c.lostMs);
    for (int i = 0; i < 6; ++i)
        feed.read(periods.next(), aboveBefore(periods.count), 18, c.lostMs);
    feed.read(periods.next(), 1, 2, c.lostMs);
    for (int i = 0; i < 60; ++i)
        feed.read(periods.next(), aboveBefore(periods.count), 18, c.lostMs);
    feed.close(periods.next());

    expectPutBackOnce(feed, withTheLoss, c.lostMs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, HandOversLossInItsOwnPeriodTest,
    ::testing::Values(
        // 12 ms lost in a period of 24, whose hand-over is read 17 ms after its end, later than any
        // of the seconds before: the 12 ms it brought and the 12 lost make a period the microphone
        // hands over.
        OwnPeriodCase{"HighestReadOfTheLossesOwnPeriod", 24'000, 17, 12},
        // 9 ms lost at the end of a 21 ms period, whose hand-over brings 12 ms: 2 ms under the
        // shortest the microphone hands over, close enough to it to pass for a period, and with
        // what was lost one it hands over. The reads after it stand as usual above the new level;
        // where within its period the loss came the reads cannot tell.
        OwnPeriodCase{"SoundShorterThanAnyPeriod", 21'000, 2, 9}),
    [](const auto &info) { return std::string(info.param.name); });

// The same microphone hands over a 12 ms period, the shortest yet, and nothing is lost. The reads
// after it stand 6-22 ms after their periods' end, all but the last before an 11 ms loss 0.38 s
// later, read 3 ms after its own: the lowest upper bound of the window after the short period
// stands that much above the level. The first read after the loss, still within that window, has
// its lower bound as high, which shows a rise; the next one's shows the whole loss. The reads after
// the lowest stand higher still: that rise is the later loss's, and only the 11 ms go back, at
// their place.
TEST(HandOversShortestPeriodTest, ShortestPeriodYetBeforeALaterLossTakesNoSilence)
{
    constexpr qint64 kLostMs = 11;
    HandOverFeed feed;
    UnevenPeriods periods;
    while (periods.next() < 3'000'000 || periods.lastUs != 14'000)
        feed.read(periods.endUs, aboveBefore(periods.count), 18, 0);
    // Its period ends 2 ms early, the next one as it would have.
    feed.read(periods.endUs - 2'000, 2, 18, 0);
    const qint64 shortUs = periods.endUs;
    while (periods.next() < shortUs + 360'000)
        feed.read(periods.endUs, 6 + aboveBefore(periods.count), 18, 0);
    feed.read(periods.endUs, 3, 18, 0);
    const qint64 afterLoss = feed.read(periods.next() + kLostMs * 1000, 1, kLostMs - 3, kLostMs);
    feed.read(periods.next() + kLostMs * 1000, 1, 2, kLostMs);
    for (int i = 0; i < 60; ++i)
        feed.read(periods.next() + kLostMs * 1000, aboveBefore(periods.count), 18, kLostMs);
    feed.close(periods.next() + kLostMs * 1000);

    expectPutBackOnce(feed, afterLoss, kLostMs, 1.0);
}

// Nothing lost, but for 0.44 s every read comes 11-17 ms after its period's end, more than a
// 10 ms loss and less than the reads spread, with no lower bound anywhere near the level; then the
// reads stand where they always did. A run of high reads by chance, which the window after it shows
// by falling back: no silence, whatever its size.
TEST(HandOversCloseLossesTest, RunOfHighReadsLargerThanAShortLossIsNoLoss)
{
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000);
    for (int above : {17, 12, 11, 13, 12, 14, 11, 12, 13, 11, 12, 15, 11, 12, 13, 11, 12, 14, 11, 12, 13, 11})
        feed.read(periodEndUs += kPeriodUs, above, 18, 0);
    feed.readUsualAndClose(periodEndUs, 60, 0);

    EXPECT_TRUE(feed.splices.empty()) << feed.splices.size() << " silences, the first "
                                      << (feed.splices.empty() ? 0 : feed.splices[0].samples / kPerMs) << " ms";
}

// A stream's first reads, seven of them, all come within 4 ms of their periods' end, the first
// right at it; the reads of the next second all stand 6-16 ms above that level, as far as the reads
// spread from then on, and then the usual ones come. Either nothing was lost, and the few reads at
// the start only happened to spread less than the reads do: a window of many reads all standing
// higher than they did is no loss. Or 6 ms were lost just before the next period's end, and the
// lower bound of its hand-over shows it: it goes back there.
struct AtTheStartCase {
    const char *name;
    qint64 lostMs;
    double firstBelowMs; // the lower bound of the first read after the first seven
};

void PrintTo(const AtTheStartCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandOversAtTheStartTest : public ::testing::TestWithParam<AtTheStartCase> {};

TEST_P(HandOversAtTheStartTest, ManyHighReadsAfterTheFirstFewTellALossOnlyByALowerBound)
{
    const AtTheStartCase &c = GetParam();
    HandOverFeed feed;
    qint64 periodEndUs = 0;
    for (int above : {0, 2, 1, 3, 2, 4, 1})
        feed.read(periodEndUs += kPeriodUs, above, 18, 0);
    qint64 afterLoss = 0;
    for (int i = 0; i < 50; ++i) {
        const double above = double(6 - c.lostMs + (i * 7) % 11);
        const qint64 from = feed.read(periodEndUs += kPeriodUs, above, i == 0 ? c.firstBelowMs : 18, c.lostMs);
        afterLoss = i == 0 ? from : afterLoss;
    }
    feed.readUsualAndClose(periodEndUs, 100, c.lostMs);

    if (c.lostMs == 0) {
        EXPECT_TRUE(feed.splices.empty()) << feed.splices.size() << " silences, the first "
                                          << (feed.splices.empty() ? 0 : feed.splices[0].samples / kPerMs)
                                          << " ms at " << (feed.splices.empty() ? 0 : feed.splices[0].atSample / kPerMs)
                                          << " ms";
    } else {
        expectPutBackOnce(feed, afterLoss, c.lostMs, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandOversAtTheStartTest,
                         ::testing::Values(AtTheStartCase{"NothingLost", 0, 18},
                                           AtTheStartCase{"LostWhereALowerBoundShowsIt", 6, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// Two losses a tenth of a second apart. The first hand-over after the first is read just after its
// period and its lower bound shows the new level; the two before the second loss happen to be read
// later after theirs, so that the lowest upper bound before the second stands above the first's.
// Each loss goes back at its own place.
TEST(HandOversCloseLossesTest, FirstLossGoesWhereItsOwnLowerBoundShowsIt)
{
    constexpr qint64 kFirstMs = 40;
    constexpr qint64 kSecondMs = 60;
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000);
    // Two periods lost, so nothing handed over for them; then three periods; then three lost.
    periodEndUs += kFirstMs * 1000;
    const qint64 afterFirst = feed.read(periodEndUs, 0, 2, kFirstMs);
    feed.read(periodEndUs += kPeriodUs, 6, 18, kFirstMs);
    feed.read(periodEndUs += kPeriodUs, 8, 18, kFirstMs);
    periodEndUs += kSecondMs * 1000;
    const qint64 afterSecond = feed.read(periodEndUs += kPeriodUs, 1, 3, kFirstMs + kSecondMs);
    for (int i = 1; i < 40; ++i)
        feed.read(periodEndUs += kPeriodUs, aboveBefore(i), 18, kFirstMs + kSecondMs);
    feed.close(periodEndUs + kPeriodUs);

    expectBothPutBack(feed, afterFirst, kFirstMs, afterSecond, kSecondMs, 20.0);
}

// Reads that all happen to stand 3 ms above the level for 0.3 s after a hand-over that brought a
// short period, and then 11 ms lost (less than the reads spread), which the lower
// bound of the first read after it shows. That lower bound proves a rise after the reads standing
// 3 ms up, not before them: only the 11 ms go back, at their place.
TEST(HandOversCloseLossesTest, LowerBoundPastALaterLossShowsNoneBeforeIt)
{
    constexpr qint64 kLostMs = 11;
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000) - 3'000;
    feed.read(periodEndUs, 4, 18, 0);
    feed.read(periodEndUs += kPeriodUs + 3'000, 3, 18, 0);
    for (int i = 1; periodEndUs < 3'300'000; ++i)
        feed.read(periodEndUs += kPeriodUs, aboveBefore(i) + 3, 18, 0);
    periodEndUs += kLostMs * 1000;
    const qint64 afterLoss = feed.read(periodEndUs += kPeriodUs, 1, 2, kLostMs);
    feed.readUsualAndClose(periodEndUs, 59, kLostMs);

    expectPutBackOnce(feed, afterLoss, kLostMs, 20.0);
}

// 12 ms lost, and 30 ms more 0.36 s later. The first hand-over after the first loss is read 2 ms
// after its period, its lower bound far below the level; the next one's lower bound shows the new
// level. The lower bounds after the second loss stand past the upper bound of that next one, and
// past those of the reads in between too: they show the second loss, not that the next one's period
// ended inside the first. Each goes back at its own place.
TEST(HandOversCloseLossesTest, SecondLossLeavesTheFirstWhereTheNextLowerBoundShowsIt)
{
    constexpr qint64 kFirstMs = 12;
    constexpr qint64 kSecondMs = 30;
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000) + kFirstMs * 1000;
    const qint64 afterFirst = feed.read(periodEndUs, 2, 18, kFirstMs);
    feed.read(periodEndUs += kPeriodUs, 1, 1, kFirstMs);
    for (int i = 1; i <= 16; ++i)
        feed.read(periodEndUs += kPeriodUs, aboveBefore(i), 18, kFirstMs);
    periodEndUs += kSecondMs * 1000;
    const qint64 afterSecond = feed.read(periodEndUs += kPeriodUs, 1, 2, kFirstMs + kSecondMs);
    feed.readUsualAndClose(periodEndUs, 59, kFirstMs + kSecondMs);

    expectBothPutBack(feed, afterFirst, kFirstMs, afterSecond, kSecondMs, 1.0);
}

// A microphone that hands over 20 ms periods with a 10 ms and a 14 ms one now and then, read just
// after each period's end near the short ones; five seconds on, a 10 ms hand-over, and after it a
// run of twelve reads all standing 4 to 9 ms above the level, their lower bounds 18 ms under it.
// Returns the last period's end.
qint64 readTenMsHandOverAndARunAboveTheLevel(HandOverFeed &feed)
{
    qint64 periodEndUs = 0;
    const auto periodMs = [](int i) { return i % 13 == 5 ? 10 : i % 13 == 9 ? 14 : 20; };
    for (int i = 1; periodEndUs < 5'000'000 || periodMs(i) != 10; ++i) {
        periodEndUs += periodMs(i) * 1000;
        const bool shortNear = periodMs(i) < 20 || periodMs(i + 1) < 20;
        feed.read(periodEndUs, shortNear ? 1 : aboveBefore(i), 18, 0);
    }
    periodEndUs += 10'000;
    feed.read(periodEndUs, 4, 18, 0);
    for (const double aboveMs : {4, 6, 5, 9, 4, 7, 5, 8, 5, 4, 6, 4})
        feed.read(periodEndUs += kPeriodUs, aboveMs, 18, 0);
    return periodEndUs;
}

// A microphone handing over 20 ms periods, now and then a 10 or 14 ms one, the level pinned by the
// seconds before. After a 10 ms hand-over, a run of reads all 4 ms or more after their periods' end
// (more than a loss needs, less than half as far as the reads spread), which by itself proves
// nothing. The run ends with 16 ms lost from 6 ms before a period's end: that period's hand-over
// brings 20 ms, as most do, and its lower bound stands 4 ms above the level, no higher than the
// run: the read before it found the microphone empty while the loss went on. What that lower bound
// shows is the later loss's start, not a rise under the run: the 10 ms hand-over (4 ms more would
// make it a 14 ms one, which the microphone also hands over) takes no silence, and the loss goes
// back once, whole, where it began, or where that period's sound begins where the reads cannot
// tell which.
struct EndingInsideCase {
    const char *name;
    double readAfterMs; // when that period's hand-over is read after its end
    double placeMs;     // how far from where the loss began it may go back
};

void PrintTo(const EndingInsideCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandOversEndingInsideALaterLossTest : public ::testing::TestWithParam<EndingInsideCase> {};

TEST_P(HandOversEndingInsideALaterLossTest, LowerBoundOfThatPeriodShowsNoneBeforeIt)
{
    constexpr qint64 kLostMs = 16;
    constexpr qint64 kCutMs = 6; // lost from the end of the period the loss began in
    const EndingInsideCase &c = GetParam();
    HandOverFeed feed;
    qint64 periodEndUs = readTenMsHandOverAndARunAboveTheLevel(feed);
    periodEndUs += kPeriodUs + kCutMs * 1000;
    feed.read(periodEndUs, c.readAfterMs, 2, kCutMs);
    const qint64 afterLoss = feed.read(periodEndUs += kPeriodUs, 1, 1, kLostMs);
    feed.readUsualAndClose(periodEndUs, 60, kLostMs);

    expectPutBackOnce(feed, afterLoss, kLostMs, c.placeMs);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, HandOversEndingInsideALaterLossTest,
    ::testing::Values(
        // Read at its end, while the loss still goes on: the next hand-over's lower bound stands
        // past its upper bound, which shows it, and the loss goes right after its sound.
        EndingInsideCase{"ReadWhileTheLossWentOn", 0, 1.0},
        // Read 12 ms after its end, when the loss is over: its upper bound stands above the new
        // level, and no later lower bound can stand past it. The loss may as well have come
        // before its sound as after it.
        EndingInsideCase{"ReadAfterTheLossEnded", 12, 21.0}),
    [](const auto &info) { return std::string(info.param.name); });

// The same microphone, the same 10 ms hand-over and the run of reads after it, and then 16 ms lost
// right at a period's end, which the first read after it shows by its lower bound. The read after
// that one has its lower bound 13 ms under the new level: past the old level, yet under the run's
// lowest upper bound. It comes after the rise the first one showed, and may stand that high for
// that loss alone: it proves nothing lost under the run, and the 10 ms hand-over takes no silence.
TEST(HandOversCloseLossesTest, WeakLowerBoundPastALaterLossShowsNoneBeforeIt)
{
    constexpr qint64 kLostMs = 16;
    HandOverFeed feed;
    qint64 periodEndUs = readTenMsHandOverAndARunAboveTheLevel(feed);
    periodEndUs += kLostMs * 1000;
    const qint64 afterLoss = feed.read(periodEndUs += kPeriodUs, 1, 1, kLostMs);
    feed.read(periodEndUs += kPeriodUs, 1, 13, kLostMs);
    feed.readUsualAndClose(periodEndUs, 60, kLostMs);

    expectPutBackOnce(feed, afterLoss, kLostMs, 1.0);
}

// Periods of 14-26 ms, read up to 16 ms after their end. The four before a 100 ms loss happen
// to be read 19-24 ms after theirs, the last of them while the loss goes on, their lower bounds at
// the level: the lowest stands higher than any read of the seconds before, yet less than a period.
// Nothing is handed over through the loss, and the reads after it show it. A run of late reads
// lifts the lowest upper bound by up to a period, so the rise is the larger loss's: it goes back
// once, whole, where the sound ended, not a fifth of it 60 ms before.
TEST(HandOversCloseLossesTest, RunOfLateReadsJustBeforeALargerLossTakesNoneOfIt)
{
    constexpr qint64 kLostMs = 100;
    HandOverFeed feed;
    UnevenPeriods periods;
    while (periods.next() < 3'000'000)
        feed.read(periods.endUs, aboveBefore(periods.count), 18, 0);
    for (const double aboveMs : {24, 21, 20})
        feed.read(periods.next(), aboveMs, 0.5, 0);
    feed.read(periods.next(), 19, 0, 0);
    const qint64 afterLoss = feed.read(periods.next() + kLostMs * 1000, 1, -1, kLostMs);
    for (int i = 0; i < 60; ++i)
        feed.read(periods.next() + kLostMs * 1000, aboveBefore(periods.count), i % 2 ? 3 : 18, kLostMs);
    feed.close(periods.next() + kLostMs * 1000);

    expectPutBackOnce(feed, afterLoss, kLostMs, 1.0);
}

// Periods of 14-26 ms, read up to 16 ms after their end, and one of 10 ms, shorter than any before
// it, after which a dozen reads all stand 4 ms or more above the level, as a run of late reads
// does. Then 120 ms are lost, 6 ms before the end of a period: that period is read 8 ms after its
// end, while the loss goes on, its lower bound 3 ms past the level, and nothing else is handed
// over for longer than a pause. The lower bound shows where that loss began, not that the short
// period lost 4 ms: the loss goes back once, whole, after the sound handed over before it.
TEST(HandOversCloseLossesTest, LowerBoundOfAReadInsideALossLongerThanAPauseShowsNoneBeforeIt)
{
    constexpr qint64 kLostMs = 120;
    constexpr qint64 kCutMs = 6; // lost from the end of the period the loss began in
    HandOverFeed feed;
    UnevenPeriods periods;
    while (periods.next() < 3'000'000)
        feed.read(periods.endUs, aboveBefore(periods.count), 18, 0);
    feed.read(periods.endUs, 1, 18, 0);
    feed.read(periods.endUs += 10'000, 4, 18, 0);
    for (const double aboveMs : {6, 9, 5, 12, 7, 4, 10, 8, 5, 4, 11, 6})
        feed.read(periods.next(), aboveMs, 18, 0);
    feed.read(periods.next(), 8, 3, kCutMs);
    const qint64 resumedUs = (kLostMs - kCutMs) * 1000;
    const qint64 afterLoss = feed.read(periods.next() + resumedUs, 1, -1, kLostMs);
    for (int i = 0; i < 60; ++i)
        feed.read(periods.next() + resumedUs, aboveBefore(periods.count), i % 2 ? 3 : 18, kLostMs);
    feed.close(periods.next() + resumedUs);

    expectPutBackOnce(feed, afterLoss, kLostMs, 1.0);
}

// A 12 ms loss from 3.010 s, and the period ending at 3.020 read right at its end, while the loss
// went on: its sound ends where the loss began, 2 ms short of the new level, and the reads after it
// stand a little above the new level, as the usual ones do. The loss goes back once, whole; the
// hand-over it went at does not make the ones after it look risen by the 2 ms it stood short.
TEST(HandOversReadDuringALossTest, ReadBeforeTheLossEndedGetsNoSecondSilence)
{
    constexpr qint64 kLostMs = 12;
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000);
    const qint64 firstAfter = feed.read(periodEndUs, 0, 18, kLostMs - 2);
    feed.read(periodEndUs += kPeriodUs, 0, 0, kLostMs);
    for (int i = 1; i < 60; ++i)
        feed.read(periodEndUs += kPeriodUs, aboveBefore(i) + (i < 25 ? 1 : 0), 18, kLostMs);
    feed.close(periodEndUs + kPeriodUs);

    expectPutBackOnce(feed, firstAfter, kLostMs, 20.0);
}

// 23 ms lost from 3.034 s, 6 ms before the end of the period it began in. The hand-over before
// that period was read 16 ms after its own, and the one of that period 10 ms after its end, while
// the loss went on (its sound ends where the loss began, its lower bound just past that): both
// stand part of the way up, the latter 7 ms short of the new level, which the usual reads after the
// loss show. The loss goes back once, whole, after the sound handed over before it.
TEST(HandOversReadDuringALossTest, ReadWhileTheLossWentOnTellsNeitherItsSizeNorItsPlace)
{
    constexpr qint64 kLostMs = 23;
    constexpr qint64 kCutMs = 6; // lost from the period the loss began in
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000);
    feed.read(periodEndUs, 16, 18, 0);
    feed.read(periodEndUs += kPeriodUs, 10, 4, kCutMs);
    const qint64 afterLoss = feed.read(periodEndUs += kPeriodUs, 1, 10, kLostMs);
    feed.readUsualAndClose(periodEndUs, 59, kLostMs);

    expectPutBackOnce(feed, afterLoss, kLostMs, 5.0);
}

// 12 ms lost from 8 ms before the end of a period: that period's sound ends where the loss began,
// and is read a ms after its end, 2 ms after a read that found the microphone empty. Its lower
// bound stands 6 ms above the level, its upper bound 3 ms below the new one. The usual reads after
// it stand far above their lower bounds, so that no other hand-over proves the loss. It goes back
// once, whole, right after that period's sound.
TEST(HandOversReadDuringALossTest, PeriodEndingInsideTheLossPutsItRightAfterItsSound)
{
    constexpr qint64 kLostMs = 12;
    constexpr qint64 kCutMs = 8; // lost before the end of the period it began in
    HandOverFeed feed;
    UnevenPeriods periods;
    while (periods.next() < 3'000'000)
        feed.read(periods.endUs, aboveBefore(periods.count), 18, 0);
    feed.read(periods.endUs, 1, 2, kCutMs);
    const qint64 afterItsSound = feed.read(periods.next(), aboveBefore(periods.count), 18, kLostMs);
    for (int i = 0; i < 60; ++i)
        feed.read(periods.next(), aboveBefore(periods.count), 18, kLostMs);
    feed.close(periods.next());

    expectPutBackOnce(feed, afterItsSound, kLostMs, 1.0);
}

// 12 ms lost from 6 ms before a period's end. The hand-over before that period was read 16 ms after
// its own end, after the loss began: the period the loss began in, read 4 ms after its end, has its
// lower bound 2 ms past the level and its upper bound 2 ms short of the new one. The next hand-over,
// read long after its period, shows nothing by its lower bound; the one after it, read right after
// a read that found the microphone empty, shows the level risen past that upper bound. One loss
// explains them all, at the end of the period it began in: it goes back with that period's sound,
// not before the sound of the hand-over read long after its own, a period early.
TEST(HandOversReadDuringALossTest, LowerBoundOfAPeriodEndingInsideTheLossPutsItNoEarlierThanThatPeriod)
{
    constexpr qint64 kLostMs = 12;
    constexpr qint64 kCutMs = 6; // lost before the end of the period it began in
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000);
    feed.read(periodEndUs, 16, 18, 0);
    const qint64 itsPeriod = feed.read(periodEndUs += kPeriodUs, 4, 4, kCutMs);
    const qint64 afterItsSound = feed.read(periodEndUs += kPeriodUs, 14, 15, kLostMs);
    feed.read(periodEndUs += kPeriodUs, 1, 0.2, kLostMs);
    feed.readUsualAndClose(periodEndUs, 58, kLostMs);

    ASSERT_EQ(feed.splices.size(), 1u) << "the loss put back once, nothing where nothing was lost";
    EXPECT_GE(feed.splices[0].atSample, itsPeriod) << (itsPeriod - feed.splices[0].atSample) / kPerMs
                                                   << " ms before the sound of the period the loss began in";
    EXPECT_LE(feed.splices[0].atSample, afterItsSound) << "put back past the end of the sound of the period the loss began in";
    EXPECT_NEAR(double(feed.splices[0].samples) / kPerMs, double(kLostMs), 2.0) << "ms put back";
}


// 30 ms lost from 16 ms before a period's end: that period's hand-over brings the 4 ms before the
// loss, and a read that found the microphone empty half a ms before its end puts its lower bound
// more than half way up to the new level. It is read while the loss still goes on, its upper bound
// short of the new level by what was lost after its read. Either a lower bound right after it
// stands past that upper bound (2 ms short, as far as the reads' own wander), or the usual reads
// after it all stand further above it than that, in a window that rises no further. Its sound ends
// where the loss began: the loss goes back once, whole, right after it, not its upper bound's worth
// before it and the rest a few hundred ms on.
struct ReadInsideCase {
    const char *name;
    double readAfterItsEndMs; // when the hand-over of the period the loss began in is read
    double nextAboveMs, nextBelowMs; // the next hand-over's read and lower bound
};

void PrintTo(const ReadInsideCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandOversReadInsideALargeLossTest : public ::testing::TestWithParam<ReadInsideCase> {};

TEST_P(HandOversReadInsideALargeLossTest, LowerBoundMoreThanHalfWayUpLeavesItAfterThatPeriodsSound)
{
    const ReadInsideCase &c = GetParam();
    constexpr qint64 kLostMs = 30;
    constexpr qint64 kCutMs = 16; // lost before the end of the period it began in
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000);
    feed.read(periodEndUs, 1, 18, 0);
    feed.read(periodEndUs += kPeriodUs, c.readAfterItsEndMs, 0.5, kCutMs);
    const qint64 afterItsSound = feed.read(periodEndUs += kPeriodUs, c.nextAboveMs, c.nextBelowMs, kLostMs);
    feed.readUsualAndClose(periodEndUs, 58, kLostMs);

    expectPutBackOnce(feed, afterItsSound, kLostMs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Shown, HandOversReadInsideALargeLossTest,
    ::testing::Values(ReadInsideCase{"ByALaterLowerBound", 12.5, 1, 0.2},
                      ReadInsideCase{"ByTheUpperBoundsAfterIt", 10, 1, 18}),
    [](const auto &info) { return std::string(info.param.name); });


// 40 ms lost, two whole periods. The first hand-over after it is read a ms after its period, its
// lower bound 2 ms under the new level. The reads after it come 10-12 ms after their periods, but
// for one read half a ms after its own, as low as the first: set aside as one read while a later
// loss went on, the rest alone would stand clearly above the first hand-over's upper bound. It is
// past the loss all the same: the loss goes back once, whole, before its sound, not a period late
// with the high reads' 10 ms more.
TEST(HandOversReadInsideALargeLossTest, FirstHandOverPastItKeepsItWhereAReadAfterItStandsAsLow)
{
    constexpr qint64 kLostMs = 40;
    HandOverFeed feed;
    qint64 periodEndUs = feed.readUsualUntil(3'000'000) + kLostMs * 1000;
    const qint64 afterLoss = feed.read(periodEndUs, 1, 2, kLostMs);
    for (const double aboveMs : std::vector<double>{10, 11, 12, 0.5, 10, 11, 10, 12, 11, 10, 11, 10, 12, 10, 11, 10, 10, 11, 12, 10})
        feed.read(periodEndUs += kPeriodUs, aboveMs, 18, kLostMs);
    feed.readUsualAndClose(periodEndUs, 40, kLostMs);

    expectPutBackOnce(feed, afterLoss, kLostMs, 1.0);
}


TEST(HandOversLevelTest, LowerBoundPastTheLevelTheSecondsBeforePinnedProvesTheLoss)
{
    constexpr qint64 kLostMs = 12;
    HandOverFeed feed;
    UnevenPeriods periods;
    while (periods.next() < 3'000'000 || periods.lastUs != 26'000) {
        const bool pinned = periods.count % 7 == 0 && periods.endUs < 2'500'000;
        feed.read(periods.endUs, pinned ? 0 : 2 + aboveBefore(periods.count), pinned ? 0 : 18, 0);
    }
    const qint64 withTheLoss = feed.read(periods.endUs, 2, kLostMs - 2, kLostMs);
    for (int i = 0; i < 60; ++i)
        feed.read(periods.next(), 2 + aboveBefore(periods.count), 18, kLostMs);
    feed.close(periods.next());

    expectPutBackOnce(feed, withTheLoss, kLostMs, 1.0);
}


// The level pinned by the seconds before, and the last reads before a 12 ms loss all standing 3 ms
// or more above it. The period the loss began in ends 8 ms after it began, and is read a ms after
// its end, right after a read that found the microphone empty: its lower bound stands a ms past the
// level, as far as no steady drift of it allows, yet too little to show the loss on its own. The
// next one's lower bound stands 3 ms past the level, no higher than the last reads stood: measured
// against them it shows nothing, and only the proof that comes with a later lower bound would
// place the loss. It goes back once, whole, right after the sound of the period it began in.
TEST(HandOversLevelTest, LowerBoundJustPastTheLevelOfAPeriodEndingInsideTheLossLeavesTheLevelPinned)
{
    constexpr qint64 kLostMs = 12;
    constexpr qint64 kCutMs = 8; // lost before the end of the period it began in
    HandOverFeed feed;
    UnevenPeriods periods;
    while (periods.next() < 3'000'000 || periods.lastUs != 26'000) {
        const bool pinned = periods.count % 7 == 0 && periods.endUs < 2'500'000;
        feed.read(periods.endUs, pinned ? 0 : 3 + aboveBefore(periods.count), pinned ? 0 : 18, 0);
    }
    feed.read(periods.endUs, 1, kCutMs - 1, kCutMs);
    const qint64 afterItsSound = feed.read(periods.next(), 2, kLostMs - 3, kLostMs);
    for (int i = 0; i < 60; ++i)
        feed.read(periods.next(), 2 + aboveBefore(periods.count), 18, kLostMs);
    feed.close(periods.next());

    expectPutBackOnce(feed, afterItsSound, kLostMs, 1.0);
}

// Periods of 20-56 ms in a fixed order, each read up to 17 ms after its end, its lower bound 1-30
// ms under the level: the reads spread wider than a 9 ms loss, and how much sound a hand-over
// brought tells nothing of it.
struct WidePeriods {
    qint64 endUs = 0;
    std::size_t count = 0;
    qint64 next() { return endUs += periodsMs[count++ % periodsMs.size()] * 1000; }
    double above() const { return aboveMs[count % aboveMs.size()]; }
    double below() const { return belowMs[count % belowMs.size()]; }
    // The usual reads of the periods ending before `untilUs`, `lostMs` lost before them; returns the
    // end of the period after them.
    qint64 readUntil(HandOverFeed &feed, qint64 untilUs, qint64 lostMs)
    {
        while (next() < untilUs)
            feed.read(endUs, above(), below(), lostMs);
        return endUs;
    }
    const std::vector<qint64> periodsMs = {34, 52, 22, 45, 28, 56, 38, 24, 49, 31, 42, 20, 54, 26, 47};
    const std::vector<double> aboveMs = {2, 9, 0, 14, 5, 1, 17, 3, 11, 6, 0, 8, 15, 4, 12, 7};
    const std::vector<double> belowMs = {18, 6, 25, 1, 12, 30, 3, 19, 9, 15, 2, 22};
};

// 9 ms are lost from 4 ms before the end of a period, whose hand-over, read a ms after its end,
// stands 4 ms under the new level. The next one stands 6 ms above it, and the lower bound of the
// one after that stands 0.9 ms past the old level: short of the 1 ms that shows a loss wherever
// lower bounds may stray, but past every lower bound of the seconds before. The lower bounds of the
// next 250 ms lie far under the level again, and only the one after them shows the new level. The
// loss goes back once, whole, right after the sound of the period it began in.
TEST(HandOversLevelTest, LowerBoundPastWhereTheLowerBoundsBeforeStoodPlacesALossTheReadsSpreadWiderThan)
{
    constexpr qint64 kLostMs = 9;
    constexpr qint64 kCutMs = 4; // lost before the end of the period it began in
    HandOverFeed feed;
    WidePeriods periods;
    feed.read(periods.readUntil(feed, 3'000'000, 0), 1, 20, kCutMs);
    const qint64 afterItsSound = feed.read(periods.next(), 6, 20, kLostMs);
    feed.read(periods.next(), 2, kLostMs - 0.9, kLostMs);
    for (const qint64 untilUs = periods.endUs + 250'000; periods.next() < untilUs;)
        feed.read(periods.endUs, periods.above(), 20, kLostMs);
    feed.read(periods.endUs, 3, 0.5, kLostMs);
    periods.readUntil(feed, periods.endUs + 3'000'000, kLostMs);
    feed.close(periods.next());

    expectPutBackOnce(feed, afterItsSound, kLostMs, 1.0);
}

// The same reads of a microphone whose clock runs 1,000 ppm slow, before the rate correction has
// learnt it: the level rises 48 samples a second. One hand-over stands 12 ms high, the next has its
// lower bound at the level (the read before came right at its period's end), and those of the 150
// ms after stand 7-15 ms high, as high as 9 ms lost would lift them; the 9 ms are lost then, and the
// read after the loss shows it by its lower bound. The lower bound at the level stands past the
// lowest upper bound of the window before and past every lower bound of the seconds before, but no
// higher than the level drifting as the reads allow: the silence goes within a period (56 ms at
// most) of the loss, not 150 ms before it.
TEST(HandOversLevelTest, LowerBoundAtALevelThatDriftsUpPlacesNoLoss)
{
    constexpr qint64 kLostMs = 9;
    HandOverFeed feed(1000);
    WidePeriods periods;
    feed.read(periods.readUntil(feed, 3'000'000, 0), 12, 20, 0);
    feed.read(periods.next(), 7, 0, 0);
    for (const qint64 untilUs = periods.endUs + 150'000; periods.next() < untilUs;)
        feed.read(periods.endUs, 7 + periods.above() / 2, 20, 0);
    const qint64 afterLoss = feed.read(periods.endUs, 1, kLostMs - 2, kLostMs);
    periods.readUntil(feed, periods.endUs + 3'000'000, kLostMs);
    feed.close(periods.next());

    expectPutBackOnce(feed, afterLoss, kLostMs, 56.0);
}

// A 15 ms loss begins 11 ms into a 20 ms period; the reads of the 0.4 s before it all stand a ms or
// more after their periods, so that it is told against the level the seconds before pin. The
// hand-over before it, read 16 ms late, takes it; the next one, whose period ended inside the loss,
// is read `shortMs` before the loss ends: its upper bound is the window's lowest and sets the new
// level that much short. A few hundred ms on, while that read still counts for the level, one lower
// bound stands 0.2 ms past it, `nearMs` after the loss's period (its own hand-over's, or the next
// one's), and one 200 ms later stands 1.2 ms past it; the reads of the 0.4 s from the first all
// stand a ms or more after their periods. Nothing more was lost: those lower bounds show only how
// short the level was set, and the loss goes back once, near its place.
struct ShortSetLevel {
    const char *name;
    double shortMs;
    qint64 nearMs;
    bool nextOnesLowerBound;
};

void PrintTo(const ShortSetLevel &c, std::ostream *os)
{
    *os << c.name;
}

class HandOversShortSetLevelTest : public ::testing::TestWithParam<ShortSetLevel> {};

TEST_P(HandOversShortSetLevelTest, LowerBoundsPastALevelAReadDuringTheLossSetPlaceNoSecondSilence)
{
    const ShortSetLevel &c = GetParam();
    constexpr qint64 kLostMs = 15;
    constexpr qint64 kIntoPeriodMs = 11; // where the loss begins within the period it takes from
    HandOverFeed feed;
    qint64 lossPeriodEndUs = feed.readUsualUntil(2'600'000);
    for (int i = 1; lossPeriodEndUs <= 3'000'000; ++i, lossPeriodEndUs += kPeriodUs)
        feed.read(lossPeriodEndUs, 1 + aboveBefore(i) / 4.0, 18, 0);
    feed.read(lossPeriodEndUs, 16, 18, 0);
    const qint64 insideEndUs = lossPeriodEndUs + kPeriodUs;
    const qint64 cutMs = kPeriodMs - kIntoPeriodMs;
    const qint64 lossEndUs = lossPeriodEndUs + (kIntoPeriodMs + kLostMs) * 1000;
    const qint64 afterItsSound = feed.read(insideEndUs, double(lossEndUs - insideEndUs) / 1000 - c.shortMs, 4, cutMs);
    qint64 periodEndUs = insideEndUs;
    const qint64 nearUs = lossPeriodEndUs + c.nearMs * 1000;
    for (int i = 1; (periodEndUs += kPeriodUs) < nearUs; ++i)
        feed.read(periodEndUs, aboveBefore(i), 18, kLostMs);
    const qint64 highUntilUs = periodEndUs + 400'000;
    const qint64 proofUs = periodEndUs + 200'000;
    for (int i = 1; periodEndUs <= highUntilUs; ++i, periodEndUs += kPeriodUs) {
        const bool near = periodEndUs == nearUs + (c.nextOnesLowerBound ? kPeriodUs : 0);
        const double below = near ? c.shortMs - 0.2 : periodEndUs == proofUs ? c.shortMs - 1.2 : 18;
        feed.read(periodEndUs, periodEndUs == nearUs ? 0 : 1 + aboveBefore(i) / 4.0, below, kLostMs);
    }
    for (int i = 1; periodEndUs <= 6'000'000; ++i, periodEndUs += kPeriodUs)
        feed.read(periodEndUs, aboveBefore(i), 18, kLostMs);
    feed.close(periodEndUs);

    expectPutBackOnce(feed, afterItsSound, kLostMs, 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, HandOversShortSetLevelTest,
    ::testing::Values(ShortSetLevel{"OwnLowerBound280MsOn", 1.5, 280, false},
                      ShortSetLevel{"NextOnesLowerBound240MsOn", 1.5, 240, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The level the reads of the last two seconds allow before a loss drifts as the microphone's clock
// runs: where no lower bound there comes near it, any drift up to 1 % fits them, and the level may
// stand as high as the last few reads, which here all come 1.5 ms after their periods' end (less
// than a loss). The reads of the seconds before, some right at a period's end, show a clock with
// no drift and the level where it was; the rate correction may have changed meanwhile (its fit
// taken), which moves the level the reads show by what it puts in, not the microphone's clock.
// 12 ms are then lost, and the lower bound of the first read after it stands 1.5 ms above the
// level: the loss goes back there, whole.
struct CorrectionChange {
    const char *name;
    double correction; // from 3.5 s on
};

void PrintTo(const CorrectionChange &c, std::ostream *os)
{
    *os << c.name;
}

class HandOversClockTest : public ::testing::TestWithParam<CorrectionChange> {};

// 20 ms periods read up to `lossUs`, `correction` in force from `changeUs` on: every seventh read
// until `atTheEndUntilUs` comes right at its period's end (with no lower bound where `pinned`), those
// of the last half second 1.5 ms after it, the rest as the seconds before stood. Returns the end of
// the first period from `lossUs` on.
qint64 readsBeforeTheLoss(HandOverFeed &feed, double correction, qint64 lossUs, qint64 changeUs, qint64 atTheEndUntilUs,
                          bool pinned)
{
    qint64 periodEndUs = kPeriodUs;
    for (int i = 1; periodEndUs < lossUs; ++i, periodEndUs += kPeriodUs) {
        if (periodEndUs > changeUs)
            feed.correction = correction;
        const bool atItsEnd = i % 7 == 0 && periodEndUs < atTheEndUntilUs;
        const bool lastHalf = periodEndUs > lossUs - 500'000;
        feed.read(periodEndUs, atItsEnd ? 0 : lastHalf ? 1.5 : aboveBefore(i) + 1, atItsEnd && pinned ? 0 : 18, 0);
    }
    return periodEndUs;
}

TEST_P(HandOversClockTest, ClockTheSecondsBeforeShowPinsTheLevelTheLastTwoLeaveFree)
{
    constexpr qint64 kLostMs = 12;
    constexpr qint64 kLossUs = 6'000'000;
    HandOverFeed feed;
    qint64 periodEndUs = readsBeforeTheLoss(feed, GetParam().correction, kLossUs, 3'500'000, kLossUs - 2'000'000, true);
    periodEndUs += kLostMs * 1000;
    const qint64 afterLoss = feed.read(periodEndUs, 1, kLostMs - 1.5, kLostMs);
    feed.readUsualAndClose(periodEndUs, 60, kLostMs);

    expectPutBackOnce(feed, afterLoss, kLostMs, 1.0);
}

// The same reads before the loss, and 23 ms lost from 16 ms before the end of a period, whose
// hand-over is read 3.6 ms after its end while the loss goes on: its own lower bound stands past
// most of the loss, its upper bound 3.4 ms short of the new level, and that rest shows only in the
// reads after it. Told against the level the reads just before the loss stand at, rather than the
// one the first part was told against, the rest looks less than a loss, and 3.4 ms are never put
// back.
TEST_P(HandOversClockTest, RestOfALossReadWhileItWentOnIsToldAgainstTheSameLevel)
{
    constexpr qint64 kLostMs = 23;
    constexpr qint64 kCutMs = 16; // lost from the period the loss began in
    constexpr qint64 kLossUs = 6'000'000;
    HandOverFeed feed;
    qint64 periodEndUs = readsBeforeTheLoss(feed, GetParam().correction, kLossUs, 3'500'000, kLossUs - 2'000'000, true);
    const qint64 withTheLoss = feed.read(periodEndUs, 3.6, 2, kCutMs);
    const qint64 afterLoss = feed.read(periodEndUs += kPeriodUs, 1, 1, kLostMs);
    feed.readUsualAndClose(periodEndUs, 59, kLostMs);

    ASSERT_FALSE(feed.splices.empty());
    qint64 putBack = 0;
    for (const Splice &splice : feed.splices) {
        EXPECT_GE(splice.atSample, withTheLoss);
        EXPECT_LE(double(splice.atSample - afterLoss) / kPerMs, 20.0) << "ms past the loss's place";
        putBack += splice.samples;
    }
    EXPECT_NEAR(double(putBack) / kPerMs, double(kLostMs), 2.0) << "ms put back";
}

// The same loss, but the hand-overs after it are read with lower bounds 18 ms under the level, so
// that none near it shows the rest, and from the 11th to the 30th 3 ms later than usual, so that the
// window after the first ones stands higher in its second half; only the one read 20 periods on, as
// the window after the loss's hand-over ends, has its lower bound past the rest. Every hand-over
// since stood at the new level: the rest was lost right after the first part, and a silence put in
// a window on is silence where nothing was lost (left out, it moves the sound by 3.4 ms).
TEST_P(HandOversClockTest, RestOfALossOnlyALowerBoundAWindowOnShowsGoesNowhereNearThat)
{
    constexpr qint64 kLostMs = 23;
    constexpr qint64 kCutMs = 16;
    constexpr qint64 kLossUs = 6'000'000;
    constexpr int kShowsAt = 20;
    HandOverFeed feed;
    qint64 periodEndUs = kPeriodUs;
    for (int i = 1; periodEndUs < kLossUs; ++i, periodEndUs += kPeriodUs) {
        if (periodEndUs > 3'500'000)
            feed.correction = GetParam().correction;
        const bool pinned = i % 7 == 0 && periodEndUs < kLossUs - 2'000'000;
        const bool lastHalf = periodEndUs > kLossUs - 500'000;
        feed.read(periodEndUs, pinned ? 0 : lastHalf ? 1.5 : aboveBefore(i) + 1, pinned ? 0 : 18, 0);
    }
    const qint64 withTheLoss = feed.read(periodEndUs, 3.6, 2, kCutMs);
    for (int i = 1; i <= 60; ++i)
        feed.read(periodEndUs += kPeriodUs, aboveBefore(i) + (i > 10 && i <= 30 ? 3 : 0), i == kShowsAt ? 1 : 18,
                  kLostMs);
    feed.close(periodEndUs + kPeriodUs);

    ASSERT_FALSE(feed.splices.empty());
    for (const Splice &splice : feed.splices) {
        EXPECT_GE(splice.atSample, withTheLoss);
        EXPECT_LE(double(splice.atSample - withTheLoss) / kPerMs, 60.0) << "ms past the loss's place";
    }
}

// A stream only 1.6 s old (a microphone that came late): none of the seconds that would pin its
// clock were heard yet. The reads before its last half second, some right at their period's end,
// bound the level, and its drift no further than a microphone's clock runs off the machine's; those
// of the last half second all come 1.5 ms after their period's end, and a drift left free up to 1 %
// would lift the level to them. 12 ms are then lost, and the lower bound of the first read after it
// stands 2.5 ms above the level: the loss goes back there, whole.
TEST_P(HandOversClockTest, DriftOfAStreamOnlySecondsOldIsNoFasterThanAMicrophonesClock)
{
    constexpr qint64 kLostMs = 12;
    constexpr qint64 kLossUs = 1'600'000;
    HandOverFeed feed;
    qint64 periodEndUs = readsBeforeTheLoss(feed, GetParam().correction, kLossUs, 800'000, kLossUs - 600'000, false);
    periodEndUs += kLostMs * 1000;
    const qint64 afterLoss = feed.read(periodEndUs, 1, kLostMs - 2.5, kLostMs);
    feed.readUsualAndClose(periodEndUs, 60, kLostMs);

    expectPutBackOnce(feed, afterLoss, kLostMs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Corrections, HandOversClockTest,
                         ::testing::Values(CorrectionChange{"Steady", 0}, CorrectionChange{"TakenUp", 0.001},
                                           CorrectionChange{"TakenDown", -0.0015}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
