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
    const qint64 wanted = (sourceUs >= 0 && m_lastSourceUs >= 0) ? m_lastMediaUs + (sourceUs - m_lastSourceUs) : arrivalUs;
    if (wanted < m_lastMediaUs + kMinimumStepUs)
        return m_lastMediaUs + m_intervalUs;
    return wanted;
}

void FrameTimeline::accept(qint64 mediaUs, qint64 sourceUs)
{
    m_any = true;
    m_lastMediaUs = mediaUs;
    m_lastSourceUs = sourceUs;
}
