#include "video/MicrophoneHandOvers.h"

#include "platform/AudioCaptureStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The first hand-overs of a stream tell where its sound starts, as closely as the window below
// tells a loss.
constexpr qint64 kLearnStartUs = 400'000;
// A hand-over is settled once this much time of hand-overs after it has shown whether the sound
// after it fell behind for good (a hand-over that was only late is followed by ones on time well
// within it), or when no more can come.
constexpr qint64 kWindowUs = 400'000;
// Hand-overs further apart than this have a pause between them (a capture or the encoder held up),
// not a microphone's periods.
constexpr qint64 kPauseUs = 100'000;
// Hand-overs a loss needs after it.
constexpr std::size_t kReads = 3;
// The hand-overs whose lower bounds show the level right after one: close losses each have theirs.
constexpr std::size_t kNear = 5;
// Less than this behind is the resampler's and the rate correction's own wander within a window.
constexpr qint64 kLossSamples = 96; // 2 ms at 48 kHz
// A rise this large is no unevenness of the reads even where their lower bounds tell little
// (unless the reads wander further, see below).
constexpr qint64 kClearLossSamples = 480; // 10 ms
// The reads' spread above the level is the microphone's periods' and the reader's own: it shows
// over a few seconds of reads, where one window's may lack the few that stand high.
constexpr qint64 kSpreadUs = 2'000'000;
// Reads enough that every one of them standing in the upper half of the reads' spread is no
// chance (under one in a thousand). The level before a loss is taken over at least as many, for
// the same reason: a microphone read every 40-50 ms has only eight reads in a window, which may
// all stand well above the level, and a short loss then hardly rises above that (the lower bounds
// that prove it, against the level as it was, come after the window has let it go).
constexpr std::size_t kManyReads = 10;

// A loss no hand-over near it proves is put at a hand-over only where the odds of every later
// place together stand at one in four or less against it.
constexpr double kLaterOdds = 0.25;
// The shortest periods a microphone handed over that tell how much shorter still one may come.
constexpr std::size_t kShortest = 5;
// Odds under which what the last hand-overs of a stream show is no chance.
constexpr double kByChance = 1e-3;
// A microphone that has handed nothing over for longer than its capture keeps is gone: a capture
// held up that long hands over only the end of what it heard, after a stall the encoder has filled
// with silence by then. Until then a window cut short may be a hold, whose reads just before it
// may all stand high, and whose backlog is still to come.
constexpr qint64 kGoneUs = platform::kCaptureBacklogUs + kPauseUs;

constexpr qint64 kNone = std::numeric_limits<qint64>::min();
constexpr qint64 kNoLevel = std::numeric_limits<qint64>::max();
// A drift of the level faster than 1 % (in samples a microsecond at 48 kHz) no rate correction
// leaves: it bounds the search, not the answer.
constexpr double kMostDrift = 0.01 * MicrophoneHandOvers::kRate / 1e6;
// How far back the reads tell the microphone's clock. Over two seconds, reads that stand anywhere
// within a period or two of the level leave its drift free by a few thousand ppm, and the level a
// few ms high; over several the clock shows, while the rate correction (which the reads are
// measured with) may change meanwhile, as it does when its fit is taken.
constexpr qint64 kClockSpanUs = 8'000'000;
// A cheap microphone's clock runs up to 1,000 ppm off the machine's, and until the rate correction
// has learnt it (in its first ten seconds or so) the level drifts by that much, 48 samples a second.
// Within a window that stays well short of what a loss must show; across a pause no read follows
// it, and a second or two of it looks like a short loss.
constexpr double kUnseenDrift = 0.001 * MicrophoneHandOvers::kRate / 1e6;

// Reads that pin the level exactly leave no room but at one drift, which a search finds only to
// within a sample.
constexpr double kWithin = -1.0;

// A hand-over that has no lower bound (one after a pause, a switch's rest) carries one far below any
// level.
constexpr bool hasLowerBound(qint64 behindLow)
{
    return behindLow > std::numeric_limits<qint64>::min() / 4;
}

// The room the reads leave is concave in the drift: where it is widest, a search by thirds finds.
template <typename Room>
double driftWithMostRoom(const Room &room)
{
    double low = -kMostDrift, high = kMostDrift;
    for (int i = 0; i < 60; ++i) {
        const double a = low + (high - low) / 3, b = high - (high - low) / 3;
        if (room(a) < room(b))
            low = a;
        else
            high = b;
    }
    return (low + high) / 2;
}

// The steepest drift up to `steepest` that still leaves the reads room, from one that `fits`.
template <typename Room>
double steepestThatFits(const Room &room, double fits, double steepest)
{
    if (room(steepest) >= kWithin)
        return steepest;
    for (int i = 0; i < 60; ++i) {
        const double middle = (fits + steepest) / 2;
        (room(middle) >= kWithin ? fits : steepest) = middle;
    }
    return fits;
}

} // namespace

void MicrophoneHandOvers::restart(qint64 startSample, qint64 clockUs)
{
    clear();
    m_startSample = startSample;
    m_restartUs = clockUs;
    m_learning = true;
}

void MicrophoneHandOvers::clear()
{
    m_pending.clear();
    m_settled.clear();
    m_stands.clear();
    m_lowStands.clear();
    m_periods.clear();
    m_sinceLoss = kNoLossYet;
    m_lossPutBackUs = std::numeric_limits<qint64>::min() / 2;
    m_learning = false;
    m_clockReads.clear();
    m_putIn = 0;
    m_stretchOpen = false;
    m_lossLevel = kNoLevel;
}

void MicrophoneHandOvers::handedOver(const HandOver &handOver)
{
    m_pending.push_back(handOver);
}

void MicrophoneHandOvers::shiftPending(qint64 fromSample, qint64 samples)
{
    if (samples == 0)
        return;
    for (HandOver &h : m_pending) {
        if (h.endSample > fromSample) {
            h.endSample += samples;
            h.behind -= samples;
            h.behindLow -= samples;
        }
        if (h.fromSample >= fromSample)
            h.fromSample += samples;
    }
}

void MicrophoneHandOvers::moved(qint64 fromSample, qint64 samples)
{
    shiftPending(fromSample, samples);
    // A step places the sound anew on purpose: the level the next hand-overs are measured against
    // moves with it, or a step back would look like sound lost.
    for (HandOver &h : m_settled) {
        h.behind -= samples;
        h.behindLow -= samples;
    }
    for (ClockRead &read : m_clockReads) {
        read.behind -= samples;
        read.behindLow -= samples;
    }
    if (m_lossLevel != kNoLevel)
        m_lossLevel -= samples;
}

void MicrophoneHandOvers::settle(qint64 clockUs, bool closing, const Splice &splice, const Settled &settled)
{
    if (m_learning) {
        const bool ready = closing || (!m_pending.empty() && clockUs - m_pending.front().clockUs >= kLearnStartUs)
                           || (m_pending.empty() && clockUs - m_restartUs >= kLearnStartUs + kWindowUs);
        if (!ready)
            return;
        m_learning = false;
        if (!m_pending.empty()) {
            // Placed where the hand-over closest to its read puts it: later than that it cannot
            // have been heard, and the closest is within a few milliseconds of when it was.
            qint64 best = m_pending.front().behind;
            for (const HandOver &h : m_pending)
                best = std::min(best, h.behind);
            if (best != 0) {
                const qint64 at = best > 0 ? m_startSample : m_startSample + best;
                shiftPending(at, splice(Kind::Start, at, best));
            }
        }
    }
    // The hand-overs a close judges at once: each is one more chance for a loss to show by chance.
    const std::size_t judged = m_pending.size();
    while (!m_pending.empty()) {
        HandOver h = m_pending.front();
        if (!closing && clockUs - h.clockUs < kWindowUs)
            break;
        // Where no pause lies between the last settled hand-over and this one, what this one brought
        // after it is a period of the microphone's or a few.
        const bool afterPause = !m_settled.empty() && h.clockUs - m_settled.back().clockUs > kPauseUs;
        const bool followsSettled = !m_settled.empty() && !afterPause;
        // The level before: the recent settled hand-overs, a window of them or enough of them, as
        // far back as the reads' spread is judged. After a pause (a capture or the encoder held up)
        // that is the window before the pause: the last few alone stand above the level by as much
        // as the reads spread, and what the pause cost would be told that much short.
        const qint64 windowEndUs = afterPause ? m_settled.back().clockUs : h.clockUs;
        qint64 before = kNone;
        qint64 highest = kNone;
        // The same with each read from before a pause standing as high as the level may have
        // drifted since it was read: what the reads across a pause show is a loss only beyond that.
        qint64 drifted = kNone;
        std::size_t counted = 0;
        qint64 laterUs = h.clockUs;
        bool acrossPause = false;
        for (auto it = m_settled.rbegin(); it != m_settled.rend(); ++it) {
            if (counted >= kReads && it->clockUs < windowEndUs - kSpreadUs)
                break;
            if (counted >= kManyReads && it->clockUs < windowEndUs - kWindowUs)
                break;
            acrossPause = acrossPause || laterUs - it->clockUs > kPauseUs;
            laterUs = it->clockUs;
            const qint64 mayStand =
                it->behind + (acrossPause ? qint64(kUnseenDrift * double(h.clockUs - it->clockUs)) : 0);
            before = before == kNone ? it->behind : std::min(before, it->behind);
            drifted = drifted == kNone ? mayStand : std::min(drifted, mayStand);
            highest = std::max(highest, it->behind);
            ++counted;
        }
        // The earliest read the level before is taken over.
        const qint64 levelFromUs = laterUs;
        qint64 spread = before == kNone ? 0 : highest - before;
        // How far the reads spread is the window's; the level itself is pinned by the seconds
        // before it, where a read that came right at its period's end is far likelier than in one
        // window. Only where no pause lies between: what a hold did to the level is not drift. How
        // far it drifted meanwhile, the microphone's clock tells, over more seconds than that; where
        // those reads fit no steady clock (one came late, its lower bound no bound), the last two
        // seconds' reads alone tell it.
        const qint64 lowestBefore = before;
        // The level a loss was told against stays the level for the window after it, where the
        // clock's reads start anew: the reads before the loss stand higher than that, and the rest
        // of a loss whose hand-over was read while it went on would be told short by as much.
        bool byTheClock = false;
        bool byTheLossLevel = false;
        qint64 readsLevel = kNone;
        // The highest level the reads allow now, with the level drifting as they allow it.
        qint64 driftAllows = kNoLevel;
        if (before != kNone && windowEndUs == h.clockUs) {
            const qint64 allowed = levelAllowed(h.clockUs);
            const qint64 nearBy = std::min(before, allowed);
            readsLevel = nearBy;
            drifted = std::min(drifted, allowed);
            qint64 byClock = levelTheClockAllows(h);
            if (byClock == kNoLevel && h.clockUs <= m_lossPutBackUs + kWindowUs) {
                byClock = m_lossLevel;
                byTheLossLevel = byClock < nearBy;
            }
            byTheClock = byClock < nearBy;
            before = byTheClock ? byClock : nearBy;
            driftAllows = std::min(allowed, byClock);
            // The clock's reads take the seconds across a pause in with their drift: the level
            // stands no higher than they allow, whatever drifted unseen.
            if (byClock != kNoLevel)
                drifted = std::max(before, std::min(drifted, byClock));
        }
        // A loss is shown against the level the drift may have raised; what was lost is told from the
        // level the reads showed, as a drift that small is not told apart from it. A capture that was
        // full let some go for certain, however little the rise.
        const qint64 unseenDrift = before == kNone || h.fullBacklog ? 0 : drifted - before;
        before += unseenDrift;
        while (!m_stands.empty() && m_stands.front().first < h.clockUs - kSpreadUs)
            m_stands.pop_front();
        while (!m_periods.empty() && m_periods.front().first < h.clockUs - kSpreadUs)
            m_periods.pop_front();
        while (!m_lowStands.empty() && m_lowStands.front().first < h.clockUs - kSpreadUs)
            m_lowStands.pop_front();
        for (const auto &stand : m_stands)
            spread = std::max(spread, stand.second);
        // And after: the upper bounds of the window after this hand-over bound the level there (a
        // later loss only raises them). The lower bounds of the next few at that level show that it
        // rose, where the reads come often enough to tell; those standing well above it belong to
        // a later loss.
        qint64 later = kNone;
        qint64 tail = kNone; // the same over the window's second half
        std::size_t inWindow = 0;
        qint64 lastUs = h.clockUs;
        for (const HandOver &next : m_pending) {
            if (next.clockUs > h.clockUs + kWindowUs)
                break;
            if (inWindow++ > 0)
                later = later == kNone ? next.behind : std::min(later, next.behind);
            if (next.clockUs > h.clockUs + kWindowUs / 2)
                tail = tail == kNone ? next.behind : std::min(tail, next.behind);
            lastUs = next.clockUs;
        }
        // A capture that handed over all it keeps was full, and let some go for certain; where the
        // window before the pause shows less than that, its reads just before the pause may all have
        // come a millisecond or so after their periods' ends and stand that much above the level.
        // The clock's reads of the seconds before carry the level over the pause with its drift, and
        // what the capture let go is told from there.
        if (h.captureFull && before != kNone && later != kNone && windowEndUs != h.clockUs
            && later - before <= kLossSamples / 2)
            before = std::min(before, levelTheClockAllows(h));
        // How far the lowest of a window's upper bounds wanders: the reads' spread over their number.
        const qint64 wander = counted > 0 ? 2 * (highest - lowestBefore) / qint64(counted) : 0;
        // And how far it may stray by itself: that, or a loss's least.
        const qint64 stray = std::max(kLossSamples, wander);
        // A hand-over read while a loss still went on: its period ended where the loss began, so
        // its upper bound stands part of the way up, below the new level by what was lost after its
        // read. As the window's lowest it would tell the loss short, and the rest would show a few
        // hundred ms on as a second silence where nothing was lost. Where its own lower bound shows
        // it past the loss's start and the hand-overs after it all stand clearly higher, it bounds
        // the level after the loss no lower than they do.
        std::size_t readDuringLoss = 0; // its place in m_pending, 0 for none
        if (before != kNone && later != kNone) {
            std::size_t index = 0;
            std::size_t lowestAt = 0;
            qint64 others = kNone;
            std::size_t afterLowest = 0;
            for (const HandOver &next : m_pending) {
                if (next.clockUs > h.clockUs + kWindowUs)
                    break;
                if (index > 0 && next.behind == later && lowestAt == 0)
                    lowestAt = index;
                else if (index > 0)
                    others = others == kNone ? next.behind : std::min(others, next.behind);
                if (lowestAt != 0 && index > lowestAt)
                    ++afterLowest;
                ++index;
            }
            // The same over the window's second half: where that stands higher still by more than
            // the reads' unevenness can, a second loss follows, and the one read between the two,
            // lowest, may be the only one that tells how much the first took.
            qint64 tailOthers = kNone;
            index = 0;
            for (const HandOver &next : m_pending) {
                if (next.clockUs > h.clockUs + kWindowUs)
                    break;
                if (index++ != lowestAt && next.clockUs > h.clockUs + kWindowUs / 2)
                    tailOthers = tailOthers == kNone ? next.behind : std::min(tailOthers, next.behind);
            }
            if (lowestAt != 0 && others != kNone && afterLowest >= kReads && later - before > kLossSamples
                && m_pending[lowestAt].behindLow - before > kLossSamples / 2 && others - later > stray
                && (tailOthers == kNone || tailOthers - others <= std::max(stray, kClearLossSamples))) {
                later = others;
                tail = tailOthers;
                readDuringLoss = lowestAt;
            }
        }
        // A window cut short (the capture held up, the microphone gone or closed) holds too few
        // hand-overs to tell a loss by their upper bounds alone; it may hold even fewer than a loss
        // needs, when the microphone stopped a period or two after one: their lower bounds still
        // show it, and nothing will come after them to show it better.
        const bool full = lastUs - h.clockUs >= kWindowUs / 2;
        // A hand-over's level is bounded by its own upper bound and by every later one's (the level
        // only rises): one read long after its period, with a lower one after it, stands no higher
        // than that one. Where the window was cut short that later read may be all there is.
        std::vector<qint64> bounds; // the window's, each the lowest from it on
        for (const HandOver &next : m_pending) {
            if (next.clockUs > h.clockUs + kWindowUs)
                break;
            bounds.push_back(next.behind);
        }
        for (std::size_t i = bounds.size(); i-- > 1;)
            bounds[i - 1] = std::min(bounds[i - 1], bounds[i]);
        // A later hand-over whose upper bound a lower bound of the window after it passes came
        // before a rise: the level rose after its read. Where its own lower bound shows sound
        // missing too, one loss explains both, not two: its period ended inside that loss, its
        // sound ends where the loss began, and the read before it found the microphone empty only
        // after the loss had begun. What it shows missing lies at the end of its own sound, not
        // before this hand-over's, however soon after this one it was read. The lower bound that
        // shows the rise past it may come a few hand-overs on (those right after a loss may all be
        // read long after their periods), where it stands past none of their upper bounds: one
        // that does shows a rise after them, a later loss's.
        // A loss longer than a pause leaves a gap in the reads as a hold does, but no backlog comes
        // after it: the microphone handed nothing over. The level rose across it all the same, and
        // with `acrossLosses` such a gap is looked across.
        const auto risesAfterItsRead = [&](std::size_t i, bool acrossLosses = false) {
            qint64 between = kNone; // the lowest upper bound of those read in between
            for (std::size_t j = i + 1; j < m_pending.size(); ++j) {
                const bool gap = m_pending[j].clockUs - m_pending[j - 1].clockUs > kPauseUs;
                if ((gap && (!acrossLosses || m_pending[j].wholeBacklog || m_pending[j].fullBacklog))
                    || m_pending[j].clockUs > m_pending[i].clockUs + kWindowUs)
                    break;
                if (m_pending[j].behindLow - m_pending[i].behind > kLossSamples / 2
                    && (between == kNone || m_pending[j].behindLow - between <= kLossSamples / 2))
                    return true;
                between = between == kNone ? m_pending[j].behind : std::min(between, m_pending[j].behind);
            }
            return false;
        };
        std::vector<bool> endedInsideLater(bounds.size()); // by place in the window, this one's false
        for (std::size_t i = 1; i < endedInsideLater.size(); ++i)
            endedInsideLater[i] = risesAfterItsRead(i);
        // The same proof for this hand-over itself: the level rose after its read.
        const bool risesAfterOwnRead = risesAfterItsRead(0);
        qint64 risen = kNone;
        qint64 risenNear = kNone; // this hand-over's and the next one's
        qint64 risenNearUs = h.clockUs; // and the read it bounds
        std::size_t near = 0;
        for (const HandOver &next : m_pending) {
            if (near++ == kNear || later == kNone || next.clockUs > h.clockUs + kWindowUs)
                break;
            if (endedInsideLater[near - 1])
                continue;
            if (bounds[near - 1] <= later + kClearLossSamples)
                risen = std::max(risen, next.behindLow);
            if (near <= 2 && next.behindLow > risenNear) {
                risenNear = next.behindLow;
                risenNearUs = next.clockUs;
            }
        }
        // The lower bounds over the whole window, of the hand-overs standing no further above its
        // level than the reads spread (higher ones belong to a later loss). A lower bound above the
        // window's level proves a rise after the read that set that level: a later loss's, however
        // small, not one before this hand-over. So does a later hand-over's whose period ended
        // inside a loss (see above): what its own lower bound shows missing is that loss's start,
        // however high the reads before it happen to stand. Nor does any lower bound after one that
        // proved such a later rise: the level it bounds holds that loss, whose size no upper bound
        // limits, and one far under the new level may still stand past the old by what that loss
        // alone took.
        // Nor does the lower bound of a hand-over whose period that later loss may have begun in:
        // where every upper bound from it on stands at least as high as the lower bound that proves
        // the loss, the level may have risen within its period, after its sound. Its sound then
        // ends where the loss began, and the read before it, which found the microphone empty, came
        // while the loss went on: its lower bound shows the loss's start, not a rise before it. One
        // read during the loss shows that (see above); one read after the loss was over does not,
        // and would put silence a few hundred ms early, where nothing was lost.
        qint64 laterRiseLow = kNone;
        for (std::size_t i = 0; later != kNone && i < bounds.size(); ++i) {
            if (m_pending[i].behindLow - later > kLossSamples / 2) {
                laterRiseLow = m_pending[i].behindLow;
                break;
            }
        }
        qint64 risenWide = kNone;
        for (std::size_t i = 0; i < m_pending.size(); ++i) {
            const HandOver &next = m_pending[i];
            if (later == kNone || next.clockUs > h.clockUs + kWindowUs)
                break;
            const bool mayFollowLaterRise = laterRiseLow != kNone && bounds[i] >= laterRiseLow;
            if (next.behind <= later + spread && next.behindLow - later <= kLossSamples / 2 && !endedInsideLater[i]
                && (i == 0 || !risesAfterItsRead(i, true)) && !mayFollowLaterRise)
                risenWide = std::max(risenWide, next.behindLow);
            if (next.behindLow - later > kLossSamples / 2)
                break;
        }
        // Whether those show the rise: otherwise only upper bounds, or nothing, do. A stream's first
        // hand-over has no level before it to rise from, and nothing to wait for.
        const bool lowerBoundsTell = before != kNone && risenWide != kNone && risenWide - before > kLossSamples / 2;
        // A hand-over still in question waits for the hand-overs that tell, a second window at most.
        const bool mayWait = !closing && clockUs - h.clockUs < 2 * kWindowUs;
        // Where the lower bound that shows the rise is the last read's so far, and the microphone
        // has handed nothing over since for longer than its periods and the reads' lateness
        // explain, that read may be the first of a loss still going on: its period ended inside it,
        // and only the reads after it tell, by standing past its upper bound. Wait for one whose
        // lower bound tells, or for what ends a hold, as long as for many reads alone.
        if (lowerBoundsTell && mayWait) {
            std::size_t proof = 0;
            for (std::size_t i = 1; i < m_pending.size() && m_pending[i].clockUs <= h.clockUs + kWindowUs; ++i)
                if (m_pending[i].behindLow == risenWide)
                    proof = i;
            bool told = proof == 0;
            bool gapAfter = false;
            for (std::size_t j = proof + 1; !told && j < m_pending.size(); ++j) {
                const bool gap = m_pending[j].clockUs - m_pending[j - 1].clockUs > kPauseUs;
                told = hasLowerBound(m_pending[j].behindLow)
                       || (gap && (m_pending[j].wholeBacklog || m_pending[j].fullBacklog));
                gapAfter = gapAfter || gap;
            }
            qint64 longest = 0;
            for (const auto &period : m_periods)
                longest = std::max(longest, period.second);
            const qint64 overdueUs = qint64(double(longest + spread) * 1e6 / kRate);
            if (!told && (gapAfter || clockUs - m_pending.back().clockUs > overdueUs))
                break;
        }
        // Nothing rises further within the window after this hand-over: the lowest upper bound of
        // its second half stands no higher above the whole window's than the lowest of half as
        // many reads wanders above that of all of them.
        const bool level = tail != kNone && later != kNone && tail - later <= stray;
        // Where only many reads all standing high show a loss (no lower bound anywhere near it),
        // the reads of the window after theirs must stand as high too: a run of a dozen reads all
        // high by chance is rare in one window but not over a recording's thousand, and the level
        // never falls back after sound was lost, while it does after such a run. Such a run may
        // stand higher than a clear loss, as high as the reads spread.
        const bool manyAlone = before != kNone && later != kNone && later - before > kLossSamples && full
                               && level && inWindow > kManyReads
                               && 2 * (later - before) > spread
                               && !lowerBoundsTell
                               && h.behindLow - before <= kLossSamples / 2
                               && later - before <= std::max({kClearLossSamples, wander, spread});
        if (manyAlone && mayWait)
            break;
        // Reads from one whose lower bound shows the level rose again on stand higher for that later
        // loss whether or not this one was: they bear nothing out, and where they are all the
        // window after holds, nothing does.
        qint64 afterWindow = kNone;
        bool risesAgain = false;
        for (const HandOver &next : m_pending) {
            if (next.clockUs > h.clockUs + 2 * kWindowUs)
                break;
            if (later != kNone && next.behindLow - later > kLossSamples / 2) {
                risesAgain = true;
                break;
            }
            if (next.clockUs > h.clockUs + kWindowUs)
                afterWindow = afterWindow == kNone ? next.behind : std::min(afterWindow, next.behind);
        }
        const bool fellBack = manyAlone
                              && (afterWindow != kNone ? 2 * (afterWindow - before) <= later - before : risesAgain);
        m_pending.pop_front();
        // Where this hand-over's lower bound stood above the level, if nothing rose after it.
        qint64 quietStand = kNone;
        if (before != kNone && later != kNone && (inWindow >= kReads || !full)) {
            const qint64 rise = later - before;
            if (full && rise <= kLossSamples && windowEndUs == h.clockUs && hasLowerBound(h.behindLow))
                quietStand = h.behindLow - before;
            // A lower bound proves a rise by the read it bounds only beyond how far the lower bounds
            // stray above the level by themselves: half a loss's least wherever they may. Where one
            // later in the window proves the loss, a nearer one shows where it came when it stands
            // past the level further than any of the last seconds' windows that rose by nothing did,
            // and past the highest level the reads allow with it drifting as they let it, up to that
            // read as fast as a microphone's clock may run (early in a stream, before the rate
            // correction has learnt that clock, the level itself rises that fast), and a sample for
            // the rounding: with periods that spread widely and reads that stand anywhere within
            // them, neither the upper bounds nor how much sound each hand-over brought tell where,
            // and the lower bounds between may all lie far under the new level for a few hundred ms.
            // Only where the level is taken over reads a window clear of the last loss put back: the
            // read that set the level after it may have come while that loss still went on, its
            // period ended inside it, and so stand short of the new level by what was lost after its
            // read. The loss went back that much short, and lower bounds that stand past such a
            // level by less than a loss's least show only how short, not a loss of their own.
            qint64 lowWander = kNone;
            for (const auto &stand : m_lowStands)
                lowWander = std::max(lowWander, stand.second);
            const bool quietShown =
                risenNear != kNone && lowerBoundsTell && m_lowStands.size() >= kManyReads && driftAllows != kNoLevel
                && risenNear > driftAllows + qint64(std::ceil(kUnseenDrift * double(risenNearUs - h.clockUs))) + 1
                && risenNear - before > std::max<qint64>(0, lowWander)
                && levelFromUs > m_lossPutBackUs + kWindowUs;
            const bool lowShown = risen != kNone && (risen - before > kLossSamples / 2 || quietShown);
            // The lowest upper bound of the few reads left before a larger loss later in the
            // window stands above the level by chance, the more so the fewer they are and the
            // more unevenly the microphone hands over: a rise no larger than the upper bounds'
            // own spread, with the window's second half standing clearly higher still, is that
            // loss's and is told there, whole; so are the lower bounds of its first reads, which
            // the near ones above may already count.
            // The spread of the last seconds may still fall short of it where the periods are long
            // and a few reads in a row came late in theirs: such a run lifts the lowest upper bound
            // by up to a period, and where no lower bound in the window stands past the level, a
            // rise no larger than one period is as likely that run as a loss of its own. A larger
            // one, and one the lower bounds show, is told where it rose, however close the next.
            const bool beforeLarger = tail != kNone && tail - later > std::max(kLossSamples, rise / 2)
                                      && (rise <= spread || (!lowerBoundsTell && rise <= longestSinglePeriod()));
            // A rise within that spread is a loss only where the lower bounds of this hand-over or
            // the next show it: otherwise a read before the loss whose upper bound stands high by
            // chance takes the silence, up to 150 ms early.
            const bool withinSpread = rise <= spread;
            const bool nearShown = risenNear != kNone && (risenNear - before > kLossSamples / 2 || quietShown);
            // Where the lower bounds tell little (reads that come less often than the periods), a
            // loss of about a period still shows in the upper bounds: each read after it stands
            // somewhere within their spread above the new level, so that a window of many reads,
            // none nearer the old level than half the spread, with nothing rising further within
            // it, fell behind for good. It goes with a hand-over that stands higher than any read
            // at the old level reached, past the loss: the few reads just before a loss may all
            // stand high by chance, and the reads after it count as many.
            const bool flat = level && !fellBack;
            // Where a lower bound later in the window shows the rise, the loss came no later than
            // that, and a read standing higher than any of the last seconds is still one in as many
            // as there were: the few after it, before the loss, may stand as high by chance, and the
            // silence would go in periods early. It takes the loss only where the sound it brought
            // and what was lost make a length the microphone hands over; otherwise what each
            // hand-over brought places it, or the lower bound that proves it.
            const bool cameFromAPeriod = followsSettled && handsOver(h.endSample - m_settled.back().endSample + rise);
            // Only against a level and a spread taken over as many reads: a stream's first few may
            // all have come soon after their periods' ends, and a window of reads standing higher
            // than those few then shows only that the reads spread wider than they did.
            const bool spreadKnown = counted >= kManyReads;
            const bool manyReadsShow = full && flat && spreadKnown && inWindow > kManyReads && 2 * rise > spread;
            const bool manyShown = manyReadsShow && h.behind - before > spread && (!lowerBoundsTell || cameFromAPeriod);
            // One or two hand-overs with nothing after them (the microphone stopped, or its capture
            // was held up) show a loss only by lower bounds standing well clear of the level: the
            // last hand-over before a hold may come up to a period late and its lower bound stand
            // that much above the level, and the upper bounds spread over half a period or more.
            const bool few = inWindow < kReads;
            const bool fewClear = risen != kNone && risen - before > std::max(kClearLossSamples, 2 * (highest - before));
            // Unless the stream ended with them and the reads before them stand as high as the
            // lower bound shows: a window after them would have borne a loss out, and none will
            // come; a hand-over that was only late shows a lower bound above the level, but the
            // reads before it stand where they always did.
            // A microphone gone away leaves its stream open, and no close comes to say it ended:
            // nothing handed over for longer than its capture keeps says so instead. Until then a
            // capture held up may still hand its backlog over, and these wait for it.
            bool borneOut = false;
            const bool nothingAfter = m_pending.empty() || m_pending.back().clockUs <= lastUs;
            const bool streamEnded = nothingAfter && (closing || clockUs - lastUs >= kGoneUs);
            bool mayEndHere = false;
            if (nothingAfter && few && !fewClear && risen != kNone && risen - before > kLossSamples) {
                // Counted back from the stream's last hand-over, as long as each stands that high.
                std::size_t standing = 0;
                bool through = true;
                const auto count = [&](const HandOver &read) {
                    through = through && read.behind >= risen;
                    standing += through ? 1 : 0;
                };
                std::for_each(m_pending.rbegin(), m_pending.rend(), count);
                count(h);
                for (auto it = m_settled.rbegin(); through && standing < kReads && it != m_settled.rend(); ++it)
                    count(*it);
                borneOut = standing >= kReads && streamEnded;
                mayEndHere = standing >= kReads && !streamEnded;
            }
            const bool fewShown = !few || fewClear || borneOut;
            // Unless this hand-over's own lower bound shows that it stands past a loss: whatever
            // comes later in the window, this much was lost before it.
            const bool ownShown = h.behindLow - before > kLossSamples / 2;
            const bool shown = (lowShown || manyShown || (full && rise > std::max(kClearLossSamples, wander)))
                               && (!beforeLarger || ownShown) && (!withinSpread || nearShown || manyShown) && fewShown;
            // Some sound never came when every hand-over of the window after this one stands
            // further behind than the level before. It goes with the first hand-over that stands
            // nearer the new level than the old: one before it that was only read long after its
            // hand-over looks a little short, not that short.
            // Where the microphone stopped a period or two after the loss, the one or two after
            // this hand-over are all there is: their lowest upper bound strays by up to a period,
            // so this one goes with the new level when it stands nearer it than the old, and its
            // own upper bound bounds the level too.
            // A capture's whole backlog was read when the hold ended, not with its last period: its
            // upper bound may stand below all of the reads' after it, and what the capture let go
            // went before it all the same when it stands nearer the new level than the old.
            // A hand-over whose own lower bound stands nearer the new level than the old is past
            // the loss whatever the reads after it show: where a second loss comes soon after, the
            // few reads between may all happen to stand high, and the silence would follow them.
            // Its upper bound bounds the new level then as well as theirs.
            const bool ownNearer = h.behindLow - before > rise / 2;
            const bool atNewLevel = few || h.wholeBacklog ? 2 * (h.behind - before) > rise
                                                          : h.behind >= later - kLossSamples || ownNearer;
            // A loss the window shows, by lower bounds anywhere in it or by many reads, that no
            // hand-over near it proves: reads that come less often than the periods prove the new
            // level only a few hand-overs later. How much sound each hand-over from this one on
            // brought tells how likely the loss came in it (see likeliestHere).
            const bool windowShown = lowerBoundsTell || manyReadsShow;
            // The rest of a loss put back a hand-over or two ago: the hand-over whose period the
            // loss began in stands part of the way up, and the rest shows after it, in a window
            // the microphone may have cut short since.
            const bool rest = m_sinceLoss <= 2;
            // Whether the rise is the window's own, clear of how far its lowest upper bound may
            // stray: larger than that, and no read after the lowest one standing higher by more,
            // as a later loss in the window would lift them. A rise the lowest of a few reads
            // before a later loss makes by chance is no loss that a short hand-over can have lost.
            qint64 afterLowest = kNone;
            bool pastLowest = false;
            for (const HandOver &next : m_pending) {
                if (next.clockUs > h.clockUs + kWindowUs)
                    break;
                if (pastLowest)
                    afterLowest = afterLowest == kNone ? next.behind : std::min(afterLowest, next.behind);
                pastLowest = pastLowest || next.behind == later;
            }
            const bool ownRise = rise > stray && (afterLowest == kNone || afterLowest - later <= stray);
            const bool byOdds = !few && withinSpread && !beforeLarger && windowShown && atNewLevel
                                && (rest || (full && likeliestHere(h, before, later, ownRise)));
            // A capture that was full let go of what it could not keep, before all it kept: the
            // rise over the hold is that, down to less than the 2 ms a loss needs elsewhere, where
            // nothing says that any sound was lost. Not where it kept clearly less than it could:
            // a hold a few ms shorter than the capture keeps leaves a backlog as long as a full
            // one looks, and the reads after it may all stand a few ms higher by chance.
            const bool letGo = h.fullBacklog && rise > kLossSamples / 2 && atNewLevel
                               && h.roomLeft <= rise + kLossSamples;
            // Where the stream ended before any lower bound could prove the new level, the sound
            // this hand-over brought still may. A microphone hands whole periods over: one that
            // brought less than any hand-over of the last seconds, by more than a loss's least (a
            // millisecond less comes by chance where the periods spread widely), lost the rest on
            // its way, or its period is the shortest yet (no likelier than one in as many as there
            // were). So did one longer than every hand-over of a single period, by more than a
            // loss's least, yet too short for two (its period the longest yet, no likelier), where
            // some length they did bring lies within what the reads after it show lost.
            // The stream ended too where nothing came for the rest of a window that the hand-overs
            // left short (a microphone gone or handing nothing over: the stream stays open, but no
            // close comes to say so). The reads from it to the end must stand as high as such a loss
            // lifted them, which by chance is the likelier the more often the reads of the last
            // seconds stood so high: where both together have odds under one in a thousand, over
            // all the hand-overs the close judges, it is the loss. Reads standing high prove
            // nothing on their own: where a period ends between two reads is as likely anywhere
            // with a loss as without one. Not where the reads rise further within the window (a
            // later loss lifts them whether or not this one was), nor where a later lower bound
            // shows the rise: that places it, and the reads before a loss may stand high by chance.
            bool cameShort = false;
            const bool endedInWindow = (closing || !full) && nothingAfter;
            const qint64 lift = std::min(h.behind, later) - before;
            const auto unlikeAnyWithoutTheLoss = [&](qint64 samples) {
                if (shorterThanAny(samples))
                    return true;
                if (m_periods.size() < kManyReads)
                    return false;
                // One longer than every single period, by more than a loss's least, and too short
                // for two, is the longest period yet.
                const qint64 shortest = shortestPeriod();
                const qint64 longestSingle = longestSinglePeriod();
                const bool fits = std::any_of(m_periods.begin(), m_periods.end(), [&](const auto &period) {
                    return period.second - samples > kLossSamples && period.second - samples <= lift + kLossSamples;
                });
                return samples > longestSingle + kLossSamples && samples < 2 * shortest - kLossSamples && fits;
            };
            if (endedInWindow && !few && followsSettled
                && unlikeAnyWithoutTheLoss(h.endSample - m_settled.back().endSample) && !beforeLarger
                && (tail == kNone || level)
                && std::none_of(m_pending.begin(), m_pending.end(),
                                [&](const HandOver &next) { return next.behindLow - before > kLossSamples / 2; })) {
                const auto asHigh = std::count_if(m_stands.begin(), m_stands.end(),
                                                  [&](const auto &stand) { return stand.second >= lift; });
                const double oneRead = double(asHigh + 1) / double(m_stands.size() + 1);
                const double odds = std::pow(oneRead, double(inWindow)) / double(m_periods.size() + 1);
                cameShort = lift > kLossSamples && odds * double(judged) < kByChance;
            }
            if ((cameShort && !streamEnded && clockUs - lastUs < kGoneUs) || mayEndHere) {
                m_pending.push_front(h);
                break;
            }
            // A rise that only the level the last loss was told against shows (the reads around
            // this hand-over show none) is that loss's rest, lost right after its hand-over: a
            // lower bound some hand-overs on shows it no nearer than that. It goes in where this
            // hand-over's own lower bound shows it missing before it, or a hand-over or two after
            // the loss; elsewhere it would be silence up to a window from where anything was lost,
            // while left out it moves the sound by no more than itself.
            const bool onlyTheLossLevelShows = byTheLossLevel && later - readsLevel <= kLossSamples;
            const bool restsHere = !onlyTheLossLevelShows || ownShown || rest;
            // A hand-over whose own lower bound shows sound missing while its upper bound stands
            // below the new level was read while the loss went on: its period ended inside the
            // loss, so its sound ends where the loss began, and what was lost goes right after it.
            // Its lower bound may stand more than half way up, where the read before it that found
            // the microphone empty came late in a large loss, and its upper bound within a loss's
            // least of the new level, read just before the loss ended: it is still short of it
            // where a lower bound after it stands past its upper bound (the level rose after its
            // read), or where every upper bound after it stands above its own by more than their
            // lowest strays, in a window that rises no further (no later loss lifts them). Not
            // where one read as low was set aside as read while a loss went on: it may be the only
            // one that tells the level after it. Taken as past the loss, it would take only as
            // much as its own upper bound allows, before sound heard before the loss, and the rest
            // would go in a few hundred ms on where nothing was lost.
            const bool readInside = !h.fullBacklog
                                    && (risesAfterOwnRead
                                        || (readDuringLoss == 0 && later - h.behind > stray && ownRise && level));
            const bool endedInside = rise > kLossSamples && shown && ownShown && (!atNewLevel || readInside) && !few
                                     && !h.wholeBacklog && !m_pending.empty();
            if (endedInside) {
                const qint64 at = m_pending.front().fromSample;
                shiftPending(at, splice(Kind::Loss, at, rise + unseenDrift));
                m_sinceLoss = -1; // the silence lies with the next hand-over
                m_lossPutBackUs = h.clockUs;
                m_lossLevel = byTheClock ? before : kNoLevel;
            } else if ((rise > kLossSamples && ((shown && atNewLevel && restsHere) || byOdds || (cameShort && atNewLevel)))
                       || letGo) {
                // What the lower bounds prove, where only the reads before them bore it out: the one
                // upper bound after this hand-over may stand up to a period above the new level.
                const qint64 lost = unseenDrift
                                    + (few && !fewClear && !letGo ? risen - before
                                       : few || ownNearer         ? lift
                                                                  : rise);
                const qint64 moved = splice(Kind::Loss, h.fromSample, lost);
                h.fromSample += moved;
                h.endSample += moved;
                h.behind -= moved;
                h.behindLow -= moved;
                shiftPending(h.fromSample - moved, moved);
                // This hand-over may have been read while the loss went on: its sound ends where
                // the loss began, and its upper bound, moved with the whole silence, stands below
                // the new level by what was lost after its read. Taken as the level before the
                // next ones, it would make them look risen by that much, and a second silence of
                // that size would follow a few hundred ms on. It bounds the new level no lower
                // than the hand-overs after it do.
                h.behind = std::max(h.behind, later - moved);
                // So does the one read during the loss that the window after this one held.
                if (readDuringLoss > 0) {
                    HandOver &during = m_pending[readDuringLoss - 1];
                    during.behind = std::max(during.behind, later - moved);
                }
                m_sinceLoss = 0;
                m_lossPutBackUs = h.clockUs;
                m_lossLevel = byTheClock ? before : kNoLevel;
            }
        }
        // Measured against the higher of the levels around it: a hand-over that holds a loss
        // within its own sound stands between them, and is no measure of the reads' spread.
        if (before != kNone)
            m_stands.emplace_back(h.clockUs, h.behind - std::max(before, later));
        if (quietStand != kNone)
            m_lowStands.emplace_back(h.clockUs, quietStand);
        if (followsSettled)
            m_periods.emplace_back(h.clockUs, h.endSample - m_settled.back().endSample);
        m_sinceLoss = std::min(m_sinceLoss + 1, kNoLossYet);
        keepForTheClock(h, afterPause);
        m_settled.push_back(h);
        while (m_settled.size() > kManyReads && m_settled.front().clockUs < h.clockUs - kSpreadUs)
            m_settled.pop_front();
        settled(h);
    }
}

void MicrophoneHandOvers::keepForTheClock(const HandOver &h, bool afterPause)
{
    m_putIn += h.correction * double(h.endSample - h.fromSample);
    if (afterPause)
        m_stretchOpen = false;
    if (m_lossPutBackUs == h.clockUs) {
        // The reads a window before the loss went in may stand past it, where it was put back a
        // little late; and those a window after it around a level as far off as its place was.
        while (!m_clockReads.empty() && m_clockReads.back().stretch == m_stretch
               && m_clockReads.back().clockUs > h.clockUs - kWindowUs)
            m_clockReads.pop_back();
        m_stretchOpen = false;
    }
    if (h.clockUs > m_lossPutBackUs + kWindowUs) {
        if (!m_stretchOpen)
            ++m_stretch;
        m_stretchOpen = true;
        m_clockReads.push_back({h.clockUs, h.behind, h.behindLow, m_putIn, m_stretch});
    }
    while (!m_clockReads.empty() && m_clockReads.front().clockUs < h.clockUs - kClockSpanUs)
        m_clockReads.pop_front();
}

qint64 MicrophoneHandOvers::levelTheClockAllows(const HandOver &h) const
{
    // As levelAllowed, in the level the microphone's clock alone makes (what the correction put in
    // added back): each stretch's reads bound its own level, and every stretch the same drift.
    if (!m_stretchOpen || m_clockReads.empty() || m_clockReads.back().stretch != m_stretch)
        return kNoLevel;
    const double putInNow = m_putIn + h.correction * double(h.endSample - h.fromSample);
    struct Bound {
        double ageUs;
        double upper, lower;
        int stretch;
    };
    std::vector<Bound> bounds;
    for (const ClockRead &read : m_clockReads) {
        const double shift = read.putIn - putInNow;
        const double lower =
            hasLowerBound(read.behindLow) ? double(read.behindLow) + shift : std::numeric_limits<double>::lowest();
        bounds.push_back({double(h.clockUs - read.clockUs), double(read.behind) + shift, lower, read.stretch});
    }
    const auto highestNow = [&](double drift) {
        double level = std::numeric_limits<double>::max();
        for (const Bound &b : bounds) {
            if (b.stretch == m_stretch)
                level = std::min(level, b.upper + drift * b.ageUs);
        }
        return level;
    };
    const auto room = [&](double drift) {
        double least = std::numeric_limits<double>::max();
        std::size_t from = 0;
        while (from < bounds.size()) {
            double upper = std::numeric_limits<double>::max(), lower = std::numeric_limits<double>::lowest();
            std::size_t to = from;
            for (; to < bounds.size() && bounds[to].stretch == bounds[from].stretch; ++to) {
                upper = std::min(upper, bounds[to].upper + drift * bounds[to].ageUs);
                lower = std::max(lower, bounds[to].lower + drift * bounds[to].ageUs);
            }
            least = std::min(least, upper - lower);
            from = to;
        }
        return least;
    };
    const double fits = driftWithMostRoom(room);
    if (room(fits) < kWithin)
        return kNoLevel;
    // In this level the drift is the microphone's clock's own, and no steeper than such a clock
    // runs off the machine's: where the reads leave it freer (a stream only a second or two old,
    // with none of the seconds that would pin it), the level stands no higher than that allows.
    // Reads that fit only a steeper one show the clock as it is.
    return qint64(std::floor(highestNow(steepestThatFits(room, fits, std::max(fits, kUnseenDrift)))));
}

qint64 MicrophoneHandOvers::levelAllowed(qint64 clockUs) const
{
    // Each settled read bounds the level where it was read: no lower than its lower bound, no
    // higher than its upper one. The level drifts meanwhile, as far as the rate correction has
    // yet to follow the microphone's clock, so older reads bound today's level only through a
    // drift the others allow: the highest level now that some steady drift reconciles with every
    // read is as high as it may stand. A lower bound that no drift reconciles with the reads
    // before it shows sound missing by then (a period that ended inside a loss, or a hand-over
    // that came late): the level before that is what the others tell, and the newest lower bounds
    // are left out until they fit. Giving the level up instead would leave the next hand-over's
    // loss measured against the last few reads, which may all stand well above it.
    struct Bound {
        double ageUs;
        qint64 upper, lower;
    };
    // No lower bound: a hand-over after a pause, or one left out below.
    constexpr qint64 kNoLower = std::numeric_limits<qint64>::min();
    std::vector<Bound> bounds; // the newest first
    qint64 laterUs = clockUs;
    for (auto it = m_settled.rbegin(); it != m_settled.rend() && it->clockUs >= clockUs - kSpreadUs; ++it) {
        if (laterUs - it->clockUs > kPauseUs || it->clockUs <= m_lossPutBackUs + kWindowUs)
            break;
        const qint64 lower = hasLowerBound(it->behindLow) ? it->behindLow : kNoLower;
        bounds.push_back({double(clockUs - it->clockUs), it->behind, lower});
        laterUs = it->clockUs;
    }
    if (bounds.empty())
        return kNoLevel;
    // The level now given a drift (samples a microsecond, the level rising with time): no higher
    // than any upper bound carried forward, and no lower than any lower bound.
    const auto highestNow = [&](double drift) {
        double level = std::numeric_limits<double>::max();
        for (const Bound &b : bounds)
            level = std::min(level, double(b.upper) + drift * b.ageUs);
        return level;
    };
    const auto room = [&](double drift) {
        double lowest = std::numeric_limits<double>::lowest();
        for (const Bound &b : bounds) {
            if (b.lower != kNoLower)
                lowest = std::max(lowest, double(b.lower) + drift * b.ageUs);
        }
        return highestNow(drift) - lowest;
    };
    // Where the room is widest, then the steepest drift that still leaves some: the level it
    // allows is the highest.
    double fits = 0;
    for (std::size_t newest = 0;; ++newest) {
        fits = driftWithMostRoom(room);
        if (room(fits) >= kWithin)
            break;
        if (newest == bounds.size())
            return kNoLevel;
        bounds[newest].lower = kNoLower;
    }
    return qint64(std::floor(highestNow(steepestThatFits(room, fits, kMostDrift))));
}

bool MicrophoneHandOvers::likeliestHere(const HandOver &h, qint64 before, qint64 later, bool ownRise) const
{
    // Where a read comes within its period tells nothing of whether the sound it found was short:
    // a read stands as likely anywhere between the one before and its period's end. What the sound
    // itself tells is how long each hand-over's is: the loss took `rise` from the one it came in,
    // so that one brought a period (or two) short by that much, and put back it brings one the
    // microphone hands over. A microphone with steady periods shows at once which it was; one with
    // periods all over a wide range shows little, and the loss waits for the proof.
    const qint64 rise = later - before;
    const double unseen = 1.0 / double(m_periods.size() + 1); // rare, not impossible
    qint64 usual = 0; // what a hand-over brings on the whole, for one whose length a pause hides
    for (const auto &period : m_periods)
        usual += period.second / qint64(m_periods.size());
    // A length more than a millisecond under the shortest the microphone handed over would be its
    // shortest period yet, no likelier than a length never seen, and the rarer the further under:
    // its shortest few periods lie about as far apart as the shortest seen lies above the shortest
    // it makes. Counted as the length it is within a loss's least of, a hand-over a loss took from
    // looks like a whole period, and a later one of a length not seen takes the loss.
    std::vector<qint64> shortest;
    if (ownRise && m_periods.size() >= kManyReads) {
        for (const auto &period : m_periods)
            shortest.push_back(period.second);
        std::partial_sort(shortest.begin(), shortest.begin() + kShortest, shortest.end());
        shortest.resize(kShortest);
    }
    const auto seen = [&](qint64 samples) {
        if (!shortest.empty() && samples < shortest.front() - kLossSamples / 2) {
            const double apart = std::max(1.0, double(shortest.back() - shortest.front()) / double(kShortest - 1));
            return unseen * std::exp(-std::min(600.0, double(shortest.front() - samples) / apart));
        }
        return handsOver(samples) ? 1.0 : unseen;
    };
    // How likely the loss came in each hand-over's sound, from this one to the first whose lower
    // bound shows the new level: as likely as its sound lasted, with that much more, and as its
    // sound as it came and as it was before the loss are periods the microphone hands over.
    const auto odds = [&](const HandOver &at, const HandOver *previous) {
        if (!previous || at.clockUs - previous->clockUs > kPauseUs)
            return double(usual + rise);
        const qint64 length = at.endSample - previous->endSample;
        return double(length + rise) * seen(length + rise) / seen(length);
    };
    const double here = odds(h, m_settled.empty() ? nullptr : &m_settled.back());
    double anyLater = 0;
    const HandOver *at = &h;
    for (std::size_t next = 0; at->behindLow - before <= kLossSamples / 2; ++next) {
        if (next >= m_pending.size() || m_pending[next].clockUs > h.clockUs + kWindowUs)
            break;
        anyLater += odds(m_pending[next], at);
        at = &m_pending[next];
    }
    return anyLater <= kLaterOdds * here;
}

bool MicrophoneHandOvers::shorterThanAny(qint64 samples) const
{
    if (m_periods.size() < kManyReads)
        return false;
    return samples < shortestPeriod() - kLossSamples;
}

qint64 MicrophoneHandOvers::shortestPeriod() const
{
    if (m_periods.empty())
        return 0;
    qint64 least = m_periods.front().second;
    for (const auto &period : m_periods)
        least = std::min(least, period.second);
    return least;
}

qint64 MicrophoneHandOvers::longestSinglePeriod() const
{
    // No two periods together are shorter than twice the shortest hand-over, so every hand-over
    // shorter than that brought one period.
    const qint64 shortest = shortestPeriod();
    qint64 longest = 0;
    for (const auto &period : m_periods) {
        if (period.second < 2 * shortest)
            longest = std::max(longest, period.second);
    }
    return longest;
}

bool MicrophoneHandOvers::handsOver(qint64 samples) const
{
    return std::any_of(m_periods.begin(), m_periods.end(),
                       [&](const auto &period) { return std::abs(period.second - samples) <= kLossSamples; });
}

qint64 MicrophoneHandOvers::holdFrom() const
{
    if (m_learning)
        return m_startSample;
    return m_pending.empty() ? kNoHold : m_pending.front().fromSample;
}

qint64 MicrophoneHandOvers::longestApartUs() const
{
    qint64 longest = 0;
    const HandOver *previous = nullptr;
    for (const auto *list : {&m_settled, &m_pending}) {
        for (const HandOver &h : *list) {
            if (previous && h.clockUs - previous->clockUs <= kPauseUs)
                longest = std::max(longest, h.clockUs - previous->clockUs);
            previous = &h;
        }
    }
    return longest;
}

qint64 MicrophoneHandOvers::shortOf(qint64 clockSample) const
{
    const HandOver *latest = !m_pending.empty() ? &m_pending.back() : !m_settled.empty() ? &m_settled.back() : nullptr;
    if (!latest)
        return 0;
    // The level of the last window's hand-overs (or the last few): the older ones kept for a loss's
    // level before would make a lead gained since look like sound missing.
    qint64 level = 0;
    std::size_t counted = 0;
    for (auto it = m_settled.rbegin(); it != m_settled.rend(); ++it) {
        if (counted >= kReads && it->clockUs < m_settled.back().clockUs - kWindowUs)
            break;
        level = counted++ == 0 ? it->behind : std::min(level, it->behind);
    }
    return clockSample - latest->endSample - level;
}
