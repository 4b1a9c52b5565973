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
// How far the kept pictures may sit from their own places on average, over the last second (late)
// or half second (early: any second is two halves, and a rate that changes moves them quickly).
constexpr double kMeanReachTicks = 0.5;
constexpr double kMeanOverUs = 1000000;
constexpr double kEarlyMeanOverUs = 500000;
// After a correction one way, the other waits until they sit this much further, and two standard
// errors of their scatter about the mean further still.
constexpr double kMeanHysteresisTicks = 0.05;
constexpr double kScatterHysteresis = 2.0;
// A mean of fewer pictures than this says more about their unevenness than about where they sit.
constexpr std::size_t kFewestForMean = 8;
// How far back a picture may go to take a tick that would be left free.
constexpr double kFillReachTicks = 1.0;
// A picture whose slack is less than this share of a tick comes from a steady camera, whose
// pictures keep to their ticks.
constexpr double kFillLeastSlackTicks = 0.15;
// How fast the pictures' usual step is learned, per picture.
constexpr double kStepWeight = 1.0 / 16;
// Pictures this many ticks apart on average come from a source slower than the grid.
constexpr double kSlowerStepTicks = 1.15;
// Pictures this few ticks apart on average come from a source clearly faster than the grid (50 or
// 60 pictures a second on a 30 grid), which has a picture near every tick.
constexpr double kFasterStepTicks = 0.8;
// A source whose pictures come at most this many ticks apart has a picture to spare every twenty.
constexpr double kSpareStepTicks = 0.95;
// How fast the pictures' step over some seconds is learned, per picture, and after how many it is
// known: to a thousandth of a tick, for times uneven by a third of a camera's period.
constexpr double kLongStepWeight = 1.0 / 256;
constexpr int kLongStepsKnown = 256;
// Pictures enough, their step over some seconds under kFasterStepTicks, to tell a source that was
// clearly faster than the grid: two and a half seconds of a 50 fps camera on a 30 fps grid.
constexpr int kClearlyFasterSteps = 128;
// Below this step in ticks any moment lasting a tick has three pictures, with the step's
// uncertainty to spare: a camera at twice the grid's rate has two.
constexpr double kThreeInATickSteps = 0.498;
// The usual step is known after this many pictures.
constexpr int kStepsKnown = 16;
// A source whose pictures come at most this many ticks apart over some seconds frees no tick of its
// own for a minute or more: the step over some seconds is known to about that.
constexpr double kNoSpareLongStepTicks = 1.001;
// A picture of such a source gives its tick to the next one only where that one is expected this
// much nearer the tick, so that a little unevenness seldom leaves the tick free.
constexpr double kNearerMarginTicks = 0.05;
// The camera's pace chooses a picture's tick, but no further than this from the picture's own time.
constexpr double kPaceTrustTicks = 0.5;
// How far before its own place a camera slower than the grid may take a stray time's pace for its
// place: its tick then stays within kGridReachTicks of its time.
constexpr double kStrayBackTicks = kGridReachTicks - 0.5;
// How far before its camera's pace a picture without a time of a camera slower than the grid may
// take its arrival for its place.
constexpr double kArrivalBeforePaceTicks = 0.5;
} // namespace

void FrameGrid::forgetBefore(double own)
{
    const double from = own - kMeanOverUs / m_tickUs;
    while (!m_recent.empty() && m_recent.front().own < from) {
        m_recentSum -= m_recent.front().off;
        m_recentSquares -= m_recent.front().off * m_recent.front().off;
        m_recent.pop_front();
    }
}

qint64 FrameGrid::tickFor(qint64 mediaUs, qint64 ownUs, bool timed, qint64 slackUs, qint64 strayPaceUs,
                          bool frameLateByArrival, double paceStepUs)
{
    const double exact = std::max(0.0, double(mediaUs) / m_tickUs);
    double own = ownUs >= 0 ? double(ownUs) / m_tickUs : exact;
    // How far apart the pictures come, in ticks: a source faster than the grid has pictures to
    // spare.
    if (m_lastOfferedOwn != kNone) {
        const double step = std::clamp(own - m_lastOfferedOwn, 0.0, 4.0);
        m_stepTicks = m_stepTicks < 0 ? step : m_stepTicks + (step - m_stepTicks) * kStepWeight;
        ++m_steps;
        m_longStepTicks = m_longStepTicks < 0
            ? step
            : m_longStepTicks + (step - m_longStepTicks) * std::max(kLongStepWeight, 1.0 / m_steps);
    }
    m_lastOfferedOwn = own;
    forgetBefore(own);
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
    // A source clearly faster than the grid keeps, for each tick, the picture nearest it: a
    // picture moved on to the next tick would sit up to half a tick late, and the one after it,
    // left out, might be the only picture of a moment that lasts a tick (a flash). Nearest by the
    // camera's pace, within half a tick of the picture's own time: its times are uneven by a few
    // milliseconds, when the pictures were taken is not, and a choice by the uneven times keeps
    // now and then neither of two pictures in a row. A pace further off lags a rate that changes.
    // One clearly faster over some seconds stays so while its rate wobbles down towards the grid's
    // (auto exposure) and it still has pictures to spare: moved on tick by tick they would drift up
    // to a tick late before the last second's mean, still holding the pictures kept on their
    // nearest ticks, has one left out. Not once it runs at the grid's rate: with none to spare, a
    // picture that takes the tick before its nearest (to leave none free) would keep every later
    // one a tick early, where the grid's other rule brings them back to their times. It counts as
    // such as soon as that step tells it clearly faster, not only once the step is known to a
    // thousandth of a tick: a dip four and a half seconds into a recording was pushed on tick by
    // tick, and both pictures of a flash found their ticks taken.
    const bool fasterForSeconds =
        m_steps >= kClearlyFasterSteps && m_longStepTicks < kFasterStepTicks && m_stepTicks < kSpareStepTicks;
    m_wasClearlyFaster = m_wasClearlyFaster || (m_steps >= kClearlyFasterSteps && m_longStepTicks < kFasterStepTicks);
    if (!inBurst && m_steps >= kStepsKnown && (m_stepTicks < kFasterStepTicks || fasterForSeconds)) {
        const double place = std::clamp(exact, own - kPaceTrustTicks, own + kPaceTrustTicks);
        qint64 nearest = std::llround(place);
        // A picture that would leave the tick before it free (the one given its tick came later
        // than expected) takes that one, up to a tick back.
        if (m_lastTick != kLeftOut && nearest > m_lastTick + 1 && double(m_lastTick + 1) >= place - kFillReachTicks)
            nearest = m_lastTick + 1;
        const bool taken = m_lastTick != kLeftOut && nearest <= m_lastTick;
        const double early = double(nearest) - place;
        // It gives its tick to the next picture only where the one before it was kept: a moment
        // lasting a tick spans two pictures of such a camera, and a guess that leaves out both
        // loses it. A camera more than twice as fast as the grid has three pictures in every
        // such moment, and must leave two out in a row now and then: its pictures come a little
        // earlier tick by tick, and the one nearest the tick moves on to the next picture.
        // Without that, it moves on only where the picture kept would sit half a tick late.
        const bool mayGive = !m_lastLeftOut || (m_steps >= kLongStepsKnown && m_longStepTicks < kThreeInATickSteps);
        const bool nextNearer = mayGive && early > 0
            && place + m_stepTicks - double(nearest) < std::min(0.5, early) - kNearerMarginTicks;
        m_lastLeftOut = taken || nextNearer;
        m_pushedInARow = 0;
        if (m_lastLeftOut)
            return kLeftOut;
        keep(own, nearest);
        return nearest;
    }
    // The tick nearest the picture's place, or the earliest its slack allows, or the one nearest its
    // own place where that is earlier still: a picture takes the free tick now rather than the one
    // the next picture will need. A tick left free before a picture is lost for good, while a picture
    // a little early still leaves every later tick to the pictures after it. A source slower than
    // the grid leaves ticks free whatever its pictures do: its pictures take the tick nearest their
    // own place, as going early would only move them away from their time. A picture without a
    // time of its own has only its arrival for that, which is always after it was taken, by as long
    // as its way took: it takes the tick nearest the pace's place where that is earlier, or it would
    // land a tick late whenever its way took more than half a tick. But its arrival came the way
    // the camera's times come, as unevenly: one more than half a tick before the pace's place is no
    // sign that the picture was taken that early, and the picture keeps within half a tick of that
    // place (a tick the picture before left free would take it a tick before it was taken, its
    // flash a tick ahead of its click); it is pushed on no further from its arrival than any
    // picture from its own place. A stray time came late on its way as well: it takes the tick
    // nearest the place its camera's pace gives it, or on the tick after it would push the pictures
    // after it a tick late too, up to the camera's next free tick.
    const bool slower = m_stepTicks > kSlowerStepTicks;
    const double ownPlace = own;
    // Where the kept pictures sit on average is judged from that place too.
    // One without a time that the pace finds a frame or more late by its arrival takes the pace's
    // place like a stray time, not merely half a tick back.
    if (slower && !timed && (strayPaceUs < 0 || !frameLateByArrival))
        own = std::clamp(own, exact - kArrivalBeforePaceTicks, exact);
    else if (slower && strayPaceUs >= 0)
        own = std::clamp(double(strayPaceUs) / m_tickUs, own - kStrayBackTicks, own);
    const double earliest = slower ? own - 0.5 : std::min(exact, own) - 0.5 - double(slackUs) / m_tickUs;
    qint64 tick = std::clamp<qint64>(std::min(qint64(std::ceil(earliest)), std::llround(own)),
                                     qint64(std::ceil(own - kGridReachTicks)), qint64(std::floor(own + kGridReachTicks)));
    // Where it would leave the tick after the last picture free, an uneven camera's picture that
    // came late on its way (or a stray time) takes that one, up to a tick back.
    if (timed && double(slackUs) >= kFillLeastSlackTicks * m_tickUs && !slower && m_lastTick != kLeftOut
        && tick > m_lastTick + 1 && double(m_lastTick + 1) >= own - kFillReachTicks)
        tick = m_lastTick + 1;
    // But never so early that the kept pictures of the last half second would sit early by more
    // than half a tick on average: then it takes the tick nearest its own place, even where that
    // leaves one free, and the pictures after it sit at their time again.
    double earlySum = 0;
    std::size_t earlyCount = 1;
    for (auto kept = m_recent.rbegin(); kept != m_recent.rend() && kept->own >= own - kEarlyMeanOverUs / m_tickUs;
         ++kept) {
        earlySum += kept->off;
        ++earlyCount;
    }
    // A camera that keeps to the grid, its pictures half a tick off their ticks, would leave a tick
    // free and then a picture out by turns, each time its uneven times made them seem a little past
    // half a tick one way or the other: after a correction one way, the other waits until they sit
    // further than their unevenness explains.
    const double n = double(std::max<std::size_t>(1, m_recent.size()));
    const double meanNow = m_recentSum / n;
    const double scatter = std::sqrt(std::max(0.0, m_recentSquares / n - meanNow * meanNow) / n);
    const double earlyScatter = scatter * std::sqrt(n / double(earlyCount));
    const double earlyReach = kMeanReachTicks
        + (m_lastCorrection == Correction::Late ? kMeanHysteresisTicks + kScatterHysteresis * earlyScatter : 0);
    const qint64 meanEarliest = qint64(std::ceil(own - earlyReach * double(earlyCount) - earlySum - 1e-9));
    if (earlyCount >= kFewestForMean && meanEarliest > tick) {
        tick = std::min(meanEarliest, std::llround(own));
        if (m_lastTick != kLeftOut && tick > m_lastTick + 1)
            m_lastCorrection = Correction::Early;
    }
    if (m_lastTick != kLeftOut && tick <= m_lastTick) {
        const double allowed =
            inBurst ? std::max(kGridReachTicks, double(kBurstSlackUs) / m_tickUs) : kGridReachTicks;
        const double late = double(m_lastTick + 1) - std::min(own, ownPlace);
        // Late past its nearest tick where the kept pictures of the last second would sit late by
        // more than half a tick on average: leaving it out brings the next one back to its time.
        // A source faster than the grid has a picture to spare every so often, and gives it before
        // its pictures sit late by half its step.
        const double lateReach = std::min(kMeanReachTicks, 0.5 * std::max(0.0, m_stepTicks))
            + (m_lastCorrection == Correction::Early ? kMeanHysteresisTicks + kScatterHysteresis * scatter : 0);
        // Pushed off its tick by a stray kept a tick after its pace, on a source that frees no tick
        // of its own: every picture after it would sit a tick late until the kept pictures of the
        // last second sat late on average, and the one left out then, a second on, might be the
        // only picture of a moment lasting a tick (a flash). One must go; this one goes now.
        const bool pushedByStray = m_strayTookNextTick && late > 0.5 && m_steps >= kLongStepsKnown
                                   && m_longStepTicks < kNoSpareLongStepTicks;
        // Pushed on after pictures pushed on in a row, whose own places came clearly less than a
        // tick apart, on a source that has had pictures to spare for some seconds: its rate rose
        // back past the grid's after a dip under it, and it frees no tick of its own. Each picture
        // after this one would sit later still, up to a tick and a half, before the kept pictures
        // of the last second, most of them kept on their ticks while it was slower, sat late on
        // average: a flash that much after its click. One must go; this one goes now, as on a
        // source known to be faster. After a dip of many seconds the step over some seconds holds
        // the slow stretch for seconds after the camera is faster again, while its pace, which
        // follows its times as they come, already shows it clearly faster than the grid (auto
        // exposure taking 50 fps to 25 for eleven seconds and back: the pictures drifted a tick and
        // a half late, and the flash's first picture, out of reach, was left out). Only on a source
        // that was clearly faster before: a camera at the grid's rate whose times scatter by half
        // its period has a pace that strays under 0.8 of a tick now and then.
        const bool paceClearlyFaster =
            m_wasClearlyFaster && paceStepUs > 0 && paceStepUs < kFasterStepTicks * m_tickUs;
        const bool outrunsTheGrid = !inBurst && late > 0.5 && m_pushedInARow > 0
                                    && (ownPlace - m_pushedFromOwn) / m_pushedInARow < kSpareStepTicks
                                    && m_steps >= kLongStepsKnown
                                    && (m_longStepTicks < kSpareStepTicks || paceClearlyFaster);
        if (late > allowed || pushedByStray || outrunsTheGrid
            || (!inBurst && late > 0.5 && m_recent.size() + 1 >= kFewestForMean
                && (m_recentSum + late) / double(m_recent.size() + 1) > lateReach)) {
            // Leaving it out frees a tick: the pictures after a burst come back to their sound.
            m_lastCorrection = Correction::Late;
            m_strayTookNextTick = false;
            m_pushedInARow = 0;
            return kLeftOut;
        }
        tick = m_lastTick + 1;
        if (m_pushedInARow++ == 0)
            m_pushedFromOwn = ownPlace;
    } else {
        m_pushedInARow = 0;
    }
    // A tick left free takes back whatever a stray pushed on. A stray time whose pace puts it on the
    // tick after the last picture, more than a tick and a half before its own time, cannot sit there:
    // the tick it takes is the next picture's.
    if (m_lastTick != kLeftOut && tick > m_lastTick + 1) {
        m_strayTookNextTick = timed && strayPaceUs >= 0 && !slower
                              && std::llround(double(strayPaceUs) / m_tickUs) == m_lastTick + 1
                              && double(m_lastTick + 1) < own - kGridReachTicks;
    }
    keep(own, tick);
    return tick;
}

void FrameGrid::keep(double own, qint64 tick)
{
    m_recent.push_back({own, double(tick) - own});
    m_recentSum += double(tick) - own;
    m_recentSquares += (double(tick) - own) * (double(tick) - own);
    m_lastTick = tick;
}
