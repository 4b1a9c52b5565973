#include "video/FrameTimeline.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 kMinimumStepUs = 1000;
}

FrameTimeline::FrameTimeline(double fps)
    : m_intervalUs(std::max<qint64>(kMinimumStepUs, qint64(std::llround(1e6 / (fps > 0 ? fps : 30.0)))))
{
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
    const qint64 source = bySource(arrivalUs, sourceUs);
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
    if (sourceUs >= 0 && (!m_any || bySource(arrivalUs, sourceUs) < 0))
        m_sourceOffsetUs = std::min(mediaUs, arrivalUs + kSourceToleranceUs) - sourceUs;
    m_any = true;
    m_lastMediaUs = mediaUs;
    m_lastSourceUs = sourceUs;
}
