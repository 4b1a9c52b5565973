#include "video/MicrophoneHandOvers.h"

#include <algorithm>
#include <vector>

namespace {

// The first second of a stream's hand-overs tells where its sound starts.
constexpr qint64 kLearnStartUs = 1'000'000;
// A hand-over is settled once this much time of hand-overs after it has shown whether the sound
// after it fell behind for good (a hand-over that was only late is followed by ones on time well
// within it), or when no more can come.
constexpr qint64 kWindowUs = 400'000;
// Hand-overs a loss needs after it, and the level before it is taken over at least as many: a
// lower bound may be raised by a late hand-over, so the third highest counts.
constexpr std::size_t kReads = 3;
// Less than this behind is the resampler's and the rate correction's own wander within a window.
constexpr qint64 kLossSamples = 96; // 2 ms at 48 kHz

constexpr qint64 kNone = std::numeric_limits<qint64>::min();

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
    m_learning = false;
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
    while (!m_pending.empty()) {
        HandOver h = m_pending.front();
        if (!closing && clockUs - h.clockUs < kWindowUs)
            break;
        // The level before: the recent settled hand-overs, a window of them or the last few.
        qint64 before = kNone;
        std::size_t counted = 0;
        for (auto it = m_settled.rbegin(); it != m_settled.rend(); ++it) {
            if (counted >= kReads && it->clockUs < h.clockUs - kWindowUs)
                break;
            before = before == kNone ? it->behind : std::min(before, it->behind);
            ++counted;
        }
        // And after: this hand-over and the window after it. Their upper bounds bound the level
        // here (a later loss only raises them); their lower bounds, a few of which a late
        // hand-over may have raised, show whether the level rose within the window at all.
        qint64 after = h.behind;
        std::vector<qint64> lows;
        for (const HandOver &next : m_pending) {
            if (next.clockUs > h.clockUs + kWindowUs)
                break;
            after = std::min(after, next.behind);
            lows.push_back(next.behindLow);
        }
        m_pending.pop_front();
        if (before != kNone && lows.size() >= kReads) {
            std::nth_element(lows.begin(), lows.begin() + (kReads - 1), lows.end(), std::greater<qint64>());
            // Some sound never came when, even at the earliest it could have been heard, the sound
            // of this hand-over, of every one after it and of a few later ones stands further
            // behind than any before could at the latest. A hand-over that may still be at the
            // level before (one read long after its hand-over, just before a loss) is not it: the
            // loss goes with the first that surely is not.
            const qint64 rise = before + kLossSamples;
            if (h.behindLow > rise && after > rise && lows[kReads - 1] > rise) {
                const qint64 lost = after - before;
                const qint64 moved = splice(Kind::Loss, h.fromSample, lost);
                h.fromSample += moved;
                h.endSample += moved;
                h.behind -= moved;
                h.behindLow -= moved;
                shiftPending(h.fromSample - moved, moved);
            }
        }
        m_settled.push_back(h);
        while (m_settled.size() > kReads && m_settled.front().clockUs < h.clockUs - kWindowUs)
            m_settled.pop_front();
        settled(h);
    }
}

qint64 MicrophoneHandOvers::holdFrom() const
{
    if (m_learning)
        return m_startSample;
    return m_pending.empty() ? kNoHold : m_pending.front().fromSample;
}

qint64 MicrophoneHandOvers::shortOf(qint64 clockSample) const
{
    const HandOver *latest = !m_pending.empty() ? &m_pending.back() : !m_settled.empty() ? &m_settled.back() : nullptr;
    if (!latest)
        return 0;
    qint64 level = 0;
    if (!m_settled.empty()) {
        level = m_settled.front().behind;
        for (const HandOver &h : m_settled)
            level = std::min(level, h.behind);
    }
    return clockSample - latest->endSample - level;
}
