#include "video/FrameGrid.h"

#include <algorithm>
#include <cmath>

namespace {
// The grid leaves a picture no further than this many ticks from its own place.
constexpr double kGridReachTicks = 1.5;
// A picture whose tick is taken moves to the next free one. Within a burst (pictures held up on
// the way and let through together) it may land up to this late, so that the burst keeps every
// picture; any other picture only up to kGridReachTicks, or it is left out. Nothing else frees a
// tick, and the sound keeps real time: a lateness allowed outside a burst would stay for the rest
// of the recording (a source faster than the grid, a camera clock a little fast).
constexpr qint64 kBurstSlackUs = 150000;
// Pictures closer together than this share of a tick are bunched: a camera delivers no faster
// than the grid, and one switched to twice or 1.67 times the grid's rate stays clear of it.
constexpr double kBunchedTicks = 0.4;
} // namespace

qint64 FrameGrid::tickFor(qint64 mediaUs, qint64 ownUs, bool timed, qint64 slackUs)
{
    const double exact = std::max(0.0, double(mediaUs) / m_tickUs);
    const double own = ownUs >= 0 ? double(ownUs) / m_tickUs : exact;
    // A burst lasts while its pictures come bunched, and no longer than its slack: a source that
    // keeps coming bunched (one several times faster than the grid) is no burst.
    const bool bunched =
        m_lastOfferedUs != kLeftOut && double(mediaUs - m_lastOfferedUs) < kBunchedTicks * m_tickUs;
    if (!bunched)
        m_burstStartUs = kLeftOut;
    else if (m_burstStartUs == kLeftOut)
        m_burstStartUs = m_lastOfferedUs;
    // Pictures placed by their camera's times were taken that close together: no burst to keep,
    // nor for one without a time among them.
    const bool inBurst = !timed && !m_lastTimed && bunched && mediaUs - m_burstStartUs <= kBurstSlackUs;
    m_lastOfferedUs = mediaUs;
    m_lastTimed = timed;
    // The tick nearest the picture's place, or the earliest its slack allows, or the one nearest its
    // own place where that is earlier still: a picture takes the free tick now rather than the one
    // the next picture will need. A tick left free before a picture is lost for good, while a picture
    // a little early still leaves every later tick to the pictures after it.
    const double earliest = std::min(exact, own) - 0.5 - double(slackUs) / m_tickUs;
    qint64 tick = std::clamp<qint64>(std::min(qint64(std::ceil(earliest)), std::llround(own)),
                                     qint64(std::ceil(own - kGridReachTicks)), qint64(std::floor(own + kGridReachTicks)));
    if (m_lastTick != kLeftOut && tick <= m_lastTick) {
        const double allowed =
            inBurst ? std::max(kGridReachTicks, double(kBurstSlackUs) / m_tickUs) : kGridReachTicks;
        if (double(m_lastTick + 1) - own > allowed) {
            // Leaving it out frees a tick: the pictures after a burst come back to their sound.
            return kLeftOut;
        }
        tick = m_lastTick + 1;
    }
    m_lastTick = tick;
    return tick;
}
