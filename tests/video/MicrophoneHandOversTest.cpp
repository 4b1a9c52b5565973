// Where a short loss of sound is put back, from hand-overs whose bounds are set by hand: a
// microphone with periods of 20 ms (or 50) read now and then, whose sound ends each hand-over a
// little behind the clock, and which loses 12 ms once (about half of how far its reads spread).

#include "video/MicrophoneHandOvers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr qint64 kPerMs = 48; // samples at 48 kHz
constexpr qint64 kPeriodMs = 20;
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
int aboveBefore(const Case &c, int i)
{
    static const std::vector<int> usual = {1, 2, 0, 3, 1, 2, 14, 1, 2, 3, 0, 1, 2, 16};
    const std::vector<int> &cycle = c.aboveCycle.empty() ? usual : c.aboveCycle;
    return cycle[std::size_t(i) % cycle.size()];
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
             {9, 13, 16, 14, 0, 9, 8, 10, 7, 9, 10, 8}, 50}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
