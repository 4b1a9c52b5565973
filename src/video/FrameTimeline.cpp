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

qint64 FrameTimeline::place(qint64 arrivalUs, qint64 sourceUs) const
{
    if (!m_any)
        return std::max<qint64>(0, arrivalUs);
    qint64 wanted = arrivalUs;
    if (sourceUs >= 0 && m_lastSourceUs >= 0) {
        const qint64 sourceStep = sourceUs - m_lastSourceUs;
        const qint64 arrivalStep = arrivalUs - m_lastArrivalUs;
        if (sourceStep >= 0 && std::llabs(sourceStep - arrivalStep) <= kSourceToleranceUs)
            wanted = m_lastMediaUs + sourceStep;
    }
    if (wanted < m_lastMediaUs + kMinimumStepUs)
        return m_lastMediaUs + m_intervalUs;
    return wanted;
}

void FrameTimeline::accept(qint64 mediaUs, qint64 sourceUs, qint64 arrivalUs)
{
    m_any = true;
    m_lastMediaUs = mediaUs;
    m_lastSourceUs = sourceUs;
    m_lastArrivalUs = arrivalUs;
}
