#include "video/FrameTimeline.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
constexpr qint64 kMinimumStepUs = 1000;
// Frames placed by their source before its pace counts as known: the times go to the grid as they
// are until then.
constexpr int kSteadyFrames = 8;
// A time within this many times the source's usual unevenness of the pace is the pace's place,
// within a third of a frame however steady the source, but never further than a few frames or a
// tenth of a second: beyond that it is a stall or a new stream, not unevenness.
constexpr double kNearUneven = 6.0;
constexpr double kNearAtLeastFrames = 1.0 / 3.0;
constexpr double kNearAtMostFrames = 3.0;
constexpr double kNearAtMostUs = 100000;
// How fast the unevenness is learned, per frame, once the first frames have told it.
constexpr double kUnevenWeight = 1.0 / 16.0;
// How far each frame moves the pace towards its time, and its period towards the source's: slow
// enough that a camera's unevenness hardly shows, fast enough to follow a clock that is a percent off
// within a second or two.
constexpr double kPhaseGain = 0.1;
constexpr double kPeriodGain = 0.005;
// Frames a camera may lose between two and keep its pace.
constexpr int kMostLost = 3;
// Times this many times in a row far from the pace: the source's rate changed, and its latest
// steps tell the new one.
constexpr int kRestartsForNewRate = 3;
constexpr double kShortestPeriodUs = 1e6 / 240;
constexpr double kLongestPeriodUs = 1e6 / 5;
} // namespace

FrameTimeline::FrameTimeline(double fps, double sourceFps)
    : m_intervalUs(std::max<qint64>(kMinimumStepUs, qint64(std::llround(1e6 / (fps > 0 ? fps : 30.0))))),
      m_periodUs(std::clamp(sourceFps > 0 ? 1e6 / sourceFps : double(m_intervalUs), kShortestPeriodUs, kLongestPeriodUs))
{
}

FrameTimeline::Paced FrameTimeline::pace(double timeUs) const
{
    const double period = m_periodUs;
    const double near = std::min({std::max(kNearUneven * m_unevenUs, kNearAtLeastFrames * period),
                                  kNearAtMostFrames * period, kNearAtMostUs});
    const double offByOne = timeUs - (m_lastPacedUs + period);
    if (std::abs(offByOne) <= near)
        return {false, m_lastPacedUs + period + kPhaseGain * offByOne, 1, offByOne};
    if (offByOne > 0) {
        // Later by about a whole number of frames: the camera lost some on the way.
        const qint64 frames = std::llround((timeUs - m_lastPacedUs) / period);
        if (frames >= 2 && frames <= kMostLost + 1) {
            const double due = m_lastPacedUs + double(frames) * period;
            const double off = timeUs - due;
            if (std::abs(off) <= near)
                return {false, due + kPhaseGain * off, int(frames), off};
        }
    }
    return {true, timeUs, 1, offByOne};
}

void FrameTimeline::follow(const Paced &step, double timeUs)
{
    // The mean of the first frames, so that the pace knows the unevenness by the time it is used.
    // Unevenness is the scatter about the times' trend: times off the same way frame after frame
    // are a wrong period (the rate guessed or switched), which must not widen "close".
    const double weight = std::max(kUnevenWeight, 1.0 / m_pacedFrames);
    const double off = std::clamp(step.offByUs, -m_periodUs, m_periodUs);
    m_trendUs += (off - m_trendUs) * weight;
    m_unevenUs += (std::abs(off - m_trendUs) - m_unevenUs) * weight;
    m_steps[0] = m_steps[1];
    m_steps[1] = m_steps[2];
    m_steps[2] = timeUs - m_lastTimeUs;
    if (step.restarts) {
        if (++m_restarts >= kRestartsForNewRate) {
            double sorted[3] = {m_steps[0], m_steps[1], m_steps[2]};
            std::sort(std::begin(sorted), std::end(sorted));
            if (sorted[1] >= kShortestPeriodUs && sorted[1] <= kLongestPeriodUs)
                m_periodUs = sorted[1];
        }
    } else {
        m_restarts = 0;
        m_periodUs = std::clamp(m_periodUs + kPeriodGain * step.offByUs / step.frames, kShortestPeriodUs,
                                kLongestPeriodUs);
    }
    m_lastPacedUs = step.atUs;
    m_lastTimeUs = timeUs;
    ++m_pacedFrames;
}

void FrameTimeline::dropPace()
{
    m_pacing = false;
    m_pacedFrames = 0;
    m_restarts = 0;
}

qint64 FrameTimeline::bySource(qint64 arrivalUs, qint64 sourceUs) const
{
    if (sourceUs < 0 || m_lastSourceUs < 0 || sourceUs < m_lastSourceUs)
        return -1;
    // The absolute offset, not the step from the frame before: a frame that came late after a
    // stall must not carry its lateness over to every frame after it.
    const qint64 wanted = sourceUs + m_sourceOffsetUs;
    if (wanted > arrivalUs + kSourceToleranceUs || wanted < arrivalUs - kMaxLagUs)
        return -1;
    return wanted;
}

qint64 FrameTimeline::place(qint64 arrivalUs, qint64 sourceUs) const
{
    if (!m_any)
        return std::max<qint64>(0, arrivalUs);
    qint64 source = bySource(arrivalUs, sourceUs);
    if (source >= 0 && m_pacing && m_pacedFrames >= kSteadyFrames) {
        // Never further from the arrival than the source itself may place a frame.
        const qint64 paced = std::llround(pace(double(source)).atUs);
        if (paced <= arrivalUs + kSourceToleranceUs && paced >= arrivalUs - kMaxLagUs)
            source = paced;
    }
    const qint64 wanted = source >= 0 ? source : arrivalUs;
    if (wanted < m_lastMediaUs + kMinimumStepUs) {
        // At its arrival, or a millisecond on where that is no later. Not a whole frame interval
        // on: frames of a burst would carry the lateness that puts on to every frame after them,
        // which nothing takes back. The recorder's frame grid spreads a burst, and brings the
        // frames after it back to their time.
        return std::max(arrivalUs, m_lastMediaUs + kMinimumStepUs);
    }
    return wanted;
}

void FrameTimeline::accept(qint64 mediaUs, qint64 sourceUs, qint64 arrivalUs)
{
    // A frame placed by its source keeps the offset; any other one takes the source up anew from
    // where it was placed, but no further after its arrival than the source may lead: a frame
    // pushed along behind the one before must not push every later one as well.
    const qint64 source = m_any ? bySource(arrivalUs, sourceUs) : -1;
    if (sourceUs >= 0 && source < 0)
        m_sourceOffsetUs = std::min(mediaUs, arrivalUs + kSourceToleranceUs) - sourceUs;
    // The pace follows the source's times, wherever the frame itself had to go.
    if (sourceUs < 0) {
        dropPace();
    } else if (source < 0 || !m_pacing) {
        dropPace();
        m_pacing = true;
        m_pacedFrames = 1;
        m_lastPacedUs = m_lastTimeUs = double(sourceUs + m_sourceOffsetUs);
    } else {
        follow(pace(double(source)), double(source));
    }
    m_any = true;
    m_lastMediaUs = mediaUs;
    m_lastSourceUs = sourceUs;
}
