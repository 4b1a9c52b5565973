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
// How far each frame moves the pace towards its time, and its period towards the source's.
constexpr double kPhaseGain = 0.3;
constexpr double kPeriodGain = 0.03;
// A camera whose times scatter by this share of its period or less gets kPhaseGain; from there
// the gain falls to kLeastPhaseGain where they scatter by kUnevenForLeastGain.
constexpr double kUnevenForFullGain = 0.15;
constexpr double kUnevenForLeastGain = 0.35;
constexpr double kLeastPhaseGain = 0.1;
// How far the pace may bring a stray time's picture back before its own place, in grid intervals.
constexpr double kStrayReach = 0.5;
// A time within reach of the pace but later than it by more than this many times the camera's
// usual unevenness, beyond the times' trend, came late on its way; only while the trend is within
// kTrendUneven of that unevenness, as a pace that lags a rate that changes makes every time late.
constexpr double kLateUneven = 2.0;
constexpr double kTrendUneven = 0.5;
// Later than the pace by more than this many times that unevenness (if not by kLateUneven) a time
// came late on its way as well, where the two before it did not come late on the pace.
constexpr double kLateAfterOnTimeUneven = 1.0;
// How far before its own place the pace may bring such a time's picture, in grid intervals.
constexpr double kLateReach = 0.5;
// How much earlier than its place an uneven camera's picture may sit, in its usual unevenness.
constexpr double kSlackUneven = 3.0;
// And at most, in grid intervals, where the place is the pace's, not an uneven time.
constexpr double kPaceSlackFrames = 0.5;
// A rate that halved, or a frame lost on the way, makes a time late by a whole frame, give or take
// the camera's unevenness: this many times its usual unevenness, as the slack allows its pictures.
constexpr double kStepUneven = kSlackUneven;
// And this much more, however steady the camera: stamps taken as a high-speed bus hands data on
// may be a 125 us microframe off either way where the unevenness learned shows nothing. Stamping
// coarser than that (a driver that stamps as a batch of packets completes) shows in the
// unevenness itself.
constexpr double kStepGrainUs = 250;
// A time up to this many frames later than the pace is a stray one before it is lost frames.
constexpr double kStrayAtMostFrames = 1.5;
// How long times that showed frames lost say that a time a frame late may be one more. Frames are
// lost while the bus is busy, which passes; and early in a stream, a pace whose period is still a
// tenth short of an uneven camera's, with its unevenness not yet learned, reads two times late on
// it and the next one on time as a frame lost.
constexpr double kLostFramesLatelyUs = 5'000'000;
// Frames a camera may lose between two and keep its pace.
constexpr int kMostLost = 3;
// Times this many times in a row far from the pace: the source's rate changed, and its latest
// steps tell the new one.
constexpr int kRestartsForNewRate = 3;
// The pace's period stays within this share of the typical step of the source's last kSteps times.
constexpr double kStepsReach = 0.25;
// A pace within this share of that typical step has learned the source's rate: its strays are
// strays, not the rate it has yet to learn.
constexpr double kRateKnownReach = kStepsReach / 2;
// That typical step, the median of nine steps each the difference of two uneven times, is itself
// uneven by about this many times the times' usual unevenness.
constexpr double kTypicalStepUneven = 0.5;
// The period takes the rate the camera's recent times show where it is this many standard errors
// of that fit away from it: clearly off, not the scatter of a few uneven times.
constexpr double kFitOffErrors = 3.5;
constexpr double kShortestPeriodUs = 1e6 / 240;
constexpr double kLongestPeriodUs = 1e6 / 5;
} // namespace

FrameTimeline::FrameTimeline(double fps, double sourceFps)
    : m_intervalUs(std::max<qint64>(kMinimumStepUs, qint64(std::llround(1e6 / (fps > 0 ? fps : 30.0))))),
      m_periodUs(std::clamp(sourceFps > 0 ? 1e6 / sourceFps : double(m_intervalUs), kShortestPeriodUs, kLongestPeriodUs))
{
}

bool FrameTimeline::pace(double ownUs, Paced &paced) const
{
    const double period = m_periodUs;
    const double near = std::min({std::max(kNearUneven * m_unevenUs, kNearAtLeastFrames * period),
                                  kNearAtMostFrames * period, kNearAtMostUs});
    // One frame on unless the time is far from that: a late time is a late frame, not a lost one.
    const double offByOne = ownUs - (m_lastPacedUs + period);
    if (std::abs(offByOne) <= near) {
        paced = {m_lastPacedUs + period + phaseGain() * offByOne, 1, offByOne, false};
        return true;
    }
    // A time far from the pace once or twice is a stray one (a picture that came late on its way,
    // or one whose stamp came early after it): the frame keeps the pace's place as far as it may.
    // A time a frame late is taken for that too, not for a lost frame: the frame after it tells,
    // as lost frames make the next times far from the pace as well. More in a row are a new pace.
    const bool mayStray = m_restarts + 1 < kRestartsForNewRate;
    // A camera whose times have shown no frame lost, and whose pace keeps to its steps, is more
    // likely to have a time come late than to lose frames: a stray's time is as uneven as any other,
    // and one that came more than a frame late may land past a frame and a half by as much as the
    // camera's unevenness. Counted as two frames lost, an uneven 25 fps camera's flash whose time
    // came 60 ms late sat after that late time, two ticks after its click, and the pictures after
    // it, their times held back behind it by the camera's clock, later still.
    const bool noneLost = !m_timesLostFrames && paceKeepsToTheSteps();
    if (mayStray && offByOne <= kStrayAtMostFrames * period + (noneLost ? m_unevenUs : 0.0)) {
        paced = {m_lastPacedUs + period, 1, offByOne, true};
        return true;
    }
    // Later by about a whole number of frames: the camera lost some on the way. On a camera that
    // has lost none, a time short of where the frames it would have lost put it is one frame fewer
    // and late on its way: the other reading places the picture after its own time.
    qint64 frames = std::llround((ownUs - m_lastPacedUs) / period);
    if (noneLost && frames > 2 && ownUs < m_lastPacedUs + double(frames) * period)
        --frames;
    if (frames < 2 || frames > kMostLost + 1)
        return false;
    const double off = ownUs - (m_lastPacedUs + double(frames) * period);
    if (std::abs(off) <= near) {
        paced = {m_lastPacedUs + double(frames) * period + phaseGain() * off, int(frames), off, false};
        return true;
    }
    if (!mayStray)
        return false;
    paced = {m_lastPacedUs + double(frames) * period, int(frames), off, true};
    return true;
}

double FrameTimeline::typicalStep() const
{
    double sorted[kSteps];
    std::copy(std::begin(m_steps), std::end(m_steps), std::begin(sorted));
    std::nth_element(std::begin(sorted), std::begin(sorted) + kSteps / 2, std::end(sorted));
    return sorted[kSteps / 2];
}

bool FrameTimeline::paceKnowsTheRate() const
{
    // A period held at the edge of the steps' reach has not learned the rate: a camera delivering
    // half the rate its format names keeps one there, its times far from the pace by turns.
    return m_pacedFrames > kSteps && std::abs(m_periodUs - typicalStep()) < kRateKnownReach * typicalStep();
}

bool FrameTimeline::paceKeepsToTheSteps() const
{
    const double typical = typicalStep();
    return m_pacedFrames > kSteps
           && std::abs(m_periodUs - typical) < kRateKnownReach * typical + kTypicalStepUneven * m_unevenUs;
}

bool FrameTimeline::notAWholeFrameLate(double offByUs) const
{
    // A rate that halved and a frame lost on the way make a time late by a whole frame, give or take
    // the camera's unevenness. Clearly short of that, or clearly past it, the time came late on its
    // way: it is a stray.
    return std::abs(offByUs - m_periodUs) > kStepUneven * m_unevenUs + kStepGrainUs;
}

bool FrameTimeline::cameLateOnItsWay(double offByUs) const
{
    if (std::abs(m_trendUs) > kTrendUneven * m_unevenUs)
        return false;
    const double late = offByUs - m_trendUs;
    if (late > kLateUneven * m_unevenUs)
        return true;
    // Less clearly late, it still came late on its way where the times before it kept to the pace:
    // on a camera uneven by a third of a tick, the tick nearest such a time is the one after its
    // picture's as often as not, with a flash a tick after its click. Not where the two before it
    // came late on the pace as well: that is a pace lagging a rate that falls, and the time tells
    // better when the picture was taken.
    return late > kLateAfterOnTimeUneven * m_unevenUs && keepsToThePace();
}

bool FrameTimeline::lostFramesLately(double ownUs) const
{
    return m_timesLostFrames && ownUs - m_lostFramesAtUs < kLostFramesLatelyUs;
}

bool FrameTimeline::keepsToThePace() const
{
    const auto lateOnThePace = [&](double offUs) { return offUs > kTrendUneven * m_unevenUs; };
    return std::abs(m_trendUs) <= kTrendUneven * m_unevenUs
           && !(lateOnThePace(m_lastOffsUs[0]) && lateOnThePace(m_lastOffsUs[1]));
}

double FrameTimeline::phaseGain() const
{
    // A camera whose times scatter by a good share of its period is smoothed more.
    const double uneven = m_unevenUs / m_periodUs;
    return std::clamp(kPhaseGain - (uneven - kUnevenForFullGain) * (kPhaseGain - kLeastPhaseGain)
                                       / (kUnevenForLeastGain - kUnevenForFullGain),
                      kLeastPhaseGain, kPhaseGain);
}

void FrameTimeline::fitRecentRate(double ownUs, int frames)
{
    m_fitAt += frames;
    m_fitUs[m_fitCount % kFitFrames] = ownUs;
    m_fitFrame[m_fitCount % kFitFrames] = m_fitAt;
    if (++m_fitCount < kFitFrames)
        return;
    if (m_fitCount >= 2 * kFitFrames)
        m_fitCount -= kFitFrames;
    // The last times against their frame count (the newest at 0), by least squares on polynomials
    // orthogonal over those counts: a line, and a bend on it where the rate is still changing.
    double x[kFitFrames], y[kFitFrames];
    double meanX = 0, meanY = 0;
    for (int i = 0; i < kFitFrames; ++i) {
        x[i] = m_fitFrame[i] - m_fitAt;
        y[i] = m_fitUs[i] - ownUs;
        meanX += x[i] / kFitFrames;
        meanY += y[i] / kFitFrames;
    }
    double m2 = 0, m3 = 0;
    for (int i = 0; i < kFitFrames; ++i) {
        const double dx = x[i] - meanX;
        m2 += dx * dx;
        m3 += dx * dx * dx;
    }
    if (m2 <= 0)
        return;
    const auto bend = [&](double frame) {
        const double dx = frame - meanX;
        return dx * dx - m3 / m2 * dx - m2 / kFitFrames;
    };
    double slope = 0, bendSum = 0, bendSquares = 0;
    for (int i = 0; i < kFitFrames; ++i) {
        slope += (x[i] - meanX) * y[i] / m2;
        bendSum += bend(x[i]) * y[i];
        bendSquares += bend(x[i]) * bend(x[i]);
    }
    const double curve = bendSquares > 0 ? bendSum / bendSquares : 0;
    double lineSquares = 0, curveSquares = 0;
    for (int i = 0; i < kFitFrames; ++i) {
        const double line = y[i] - meanY - slope * (x[i] - meanX);
        lineSquares += line * line;
        const double curved = line - curve * bend(x[i]);
        curveSquares += curved * curved;
    }
    // Where the bend is clearly more than the times' scatter, the rate is changing as they come
    // (auto exposure ramping it): a line through them lags the newest by a good share of a frame.
    const bool bent = bendSquares > 0
        && std::abs(curve) > kFitOffErrors * std::sqrt(curveSquares / (kFitFrames - 3) / bendSquares);
    const auto at = [&](double frame) {
        return meanY + slope * (frame - meanX) + (bent ? curve * bend(frame) : 0.0);
    };
    // The step to the next frame, and its standard error as a line's slope.
    const double step = at(1) - at(0);
    const double error = std::sqrt((bent ? curveSquares / (kFitFrames - 3) : lineSquares / (kFitFrames - 2)) / m2);
    double period = step;
    if (m_pacedFrames > kSteps) {
        const double typical = typicalStep();
        period = std::clamp(period, typical * (1 - kStepsReach), typical * (1 + kStepsReach));
    }
    period = std::clamp(period, kShortestPeriodUs, kLongestPeriodUs);
    // Times off the pace the same way frame after frame, beyond their usual scatter, show it off as
    // well, where its period is near but its phase still carries what the rate did before.
    const bool paceOff = std::abs(m_trendUs) > kTrendUneven * m_unevenUs;
    if (std::abs(period - m_periodUs) <= kFitOffErrors * error && !paceOff && !bent)
        return;
    // The rate changed: the pace takes up the fit of the times as they come now, whose distances
    // from it average nothing. Their distances from the old pace were its lag, not the camera's
    // trend; left in, they would hide a time that came late for a second or more.
    m_periodUs = period;
    m_lastPacedUs = ownUs + at(0);
    m_trendUs = 0;
}

void FrameTimeline::startPace(double atUs)
{
    m_fitCount = 0;
    m_fitAt = 0;
    m_timesLostFrames = false;
    m_pacing = true;
    m_pacedFrames = 1;
    m_restarts = 0;
    m_unevenUs = 0;
    m_trendUs = 0;
    m_lastPacedUs = m_lastOwnUs = atUs;
}

qint64 FrameTimeline::bySource(qint64 arrivalUs, qint64 sourceUs) const
{
    if (sourceUs < 0 || m_lastStampUs < 0 || sourceUs < m_lastStampUs)
        return -1;
    // The absolute offset, not the step from the frame before: a frame that came late after a
    // stall must not carry its lateness over to every frame after it.
    const qint64 wanted = sourceUs + m_sourceOffsetUs;
    if (wanted > arrivalUs + kSourceToleranceUs || wanted < arrivalUs - kMaxLagUs)
        return -1;
    // A frame that came sooner after its time than any before shows the way to us at its quickest:
    // the frames the offset was taken from were late on their way (a first picture held while the
    // exposure settles, two handed over as a pair), and no frame sits after its own arrival.
    return std::min(wanted, arrivalUs);
}

FrameTimeline::Placed FrameTimeline::placement(qint64 arrivalUs, qint64 sourceUs) const
{
    if (!m_any) {
        const qint64 first = std::max<qint64>(0, arrivalUs);
        return {first, first, false};
    }
    const qint64 source = bySource(arrivalUs, sourceUs);
    const bool timed = source >= 0;
    const qint64 own = timed ? source : arrivalUs;
    // A frame whose time is not followed (the source taken up anew) has no pace to keep.
    const bool paced = (timed || sourceUs < 0) && m_pacing;
    qint64 wanted = own;
    qint64 slack = 0;
    double strayUs = 0;
    qint64 strayPaceUs = -1;
    bool frameLateByArrival = false;
    qint64 ownPlace = own; // where the picture was taken, as far as the timeline tells
    bool byPace = false;
    Paced step;
    if (paced && m_pacedFrames >= kSteadyFrames && pace(double(own), step)) {
        // A frame without a time has only its arrival, which comes after the picture was taken by
        // as long as its way took: it keeps the pace's place, and is not drawn towards that.
        if (!timed)
            step.atUs = m_lastPacedUs + double(step.frames) * m_periodUs;
        // Never further from its own place than a frame of the grid, nor from the arrival than the
        // source itself may place a frame.
        const double reach = double(m_intervalUs);
        // A stray time is brought back towards the pace by no more than half a frame: it may be a
        // lost frame or a rate that halved instead, and the picture is not to come early.
        // So is a frame without a time while the pace lags the camera's rate (one that falls faster
        // than the period learns: every time comes late on the pace, or the period is still far from
        // the camera's steps): the pace then forecasts it a good share of a frame early, and the frame
        // has nothing but its arrival to set against that. Not where the times come early on the
        // pace (a rate that rises): the pace then forecasts late, never early, and is a better guess
        // than an arrival that came late on its way.
        const bool paceLags = !paceKnowsTheRate() || m_trendUs > kTrendUneven * m_unevenUs;
        const double earlier = step.stray || (!timed && paceLags) ? kStrayReach * reach : reach;
        // But not after its arrival where the pace shows itself late: the picture was taken before
        // it came, and a pace lagging a rate that rises forecasts late by as much as its lag, up to
        // the grid frame a time may be placed after its own. So it shows where the times keep
        // early on it, where the last two came early by more than their unevenness explains (a fit
        // taking up the new rate clears the first), or where this arrival strays early of it: no
        // way to the program brings a picture sooner than its time. A camera back from 15 to 30
        // fps had each picture without a time placed a tick after its arrival; on a grid that still
        // took it for slower, each pushed the timed picture after it a tick on, and a flash among
        // them was left out.
        const bool paceLate = !timed
                              && (m_trendUs < -kTrendUneven * m_unevenUs || (step.stray && step.offByUs < 0)
                                  || (m_lastOffsUs[0] < -kLateUneven * m_unevenUs
                                      && m_lastOffsUs[1] < -kLateUneven * m_unevenUs));
        const double later = paceLate ? 0.0 : reach;
        const qint64 smooth = std::llround(std::clamp(step.atUs, double(own) - earlier, double(own) + later));
        if (smooth <= arrivalUs + kSourceToleranceUs && smooth >= arrivalUs - kMaxLagUs) {
            wanted = smooth;
            byPace = !timed;
            // The grid may take a stray picture as far back as the pace's place, where no other
            // picture wants that tick: a tick left free for it would make every picture after it late.
            // Not one a whole frame late: that may be a frame lost or the first of a rate that halved
            // (below). A picture without a time a frame late by its arrival alone came late on its
            // way, where the camera's times have shown no frame lost lately: its arrival is no time to
            // halve a rate by.
            const bool cameLateByArrival = !timed && step.frames == 1 && !lostFramesLately(double(own));
            if (step.stray && (notAWholeFrameLate(step.offByUs) || cameLateByArrival)) {
                strayUs = std::min(reach, std::max(0.0, double(smooth) - step.atUs));
                if (paceKnowsTheRate()) {
                    strayPaceUs = smooth - qint64(std::llround(strayUs));
                    // Not one clearly short of a frame late: the pace may as well be what is off, as
                    // while a rate changes, and its arrival is the only sure bound.
                    frameLateByArrival = cameLateByArrival
                                         && step.offByUs >= m_periodUs - (kStepUneven * m_unevenUs + kStepGrainUs);
                    // Clearly short of a frame late, where the times before it keep to the pace: no
                    // frame lost puts an arrival there, and a pace lagging a rate that falls would
                    // show in those times. Its way took that much longer, and its arrival is no place
                    // to keep it within a tick and a half of: that left it up to two and a half ticks
                    // after it was taken. A rate that fell at once, just before it, looks the same
                    // until the next picture comes: halfway between the pace's place and its arrival,
                    // it sits no more than half that way from when it was taken either way.
                    if (cameLateByArrival && !frameLateByArrival && notAWholeFrameLate(step.offByUs)
                        && step.offByUs < m_periodUs && keepsToThePace()) {
                        ownPlace = std::llround((step.atUs + double(own)) / 2);
                        wanted = std::min(wanted, ownPlace);
                    }
                }
            } else if (timed && step.stray && step.frames == 1 && !lostFramesLately(double(own))
                       && paceKeepsToTheSteps()) {
                // A time a whole frame late on a camera whose times have shown no frame lost lately: a
                // frame lost on the way (or a rate that halved) and a time that came late on its way look
                // alike until the next picture comes, and the picture's tick is chosen now. Halfway
                // between where the pace puts each, it sits no more than half a frame from when it was
                // taken either way; by its own time it sat a whole frame late wherever the time had
                // come late. A frame lost puts the picture two frames on from the last: the time strays
                // from there as every time strays from the pace, and moves the place no more than any
                // time moves its own. Taken as it stands, half its unevenness went into the middle,
                // and a time that had come a frame and a quarter late sat a tick after it.
                // The pace is taken to know the rate here as far as the camera's steps can tell it:
                // on a camera uneven by a good share of its period, the median of its last steps
                // strays from its rate by more than an eighth now and then, and a time that came a
                // frame and a third late then sat by its own time, its flash 57 ms after its click.
                const double twoOnUs = m_lastPacedUs + 2 * m_periodUs;
                const double lostUs = twoOnUs + phaseGain() * (double(own) - twoOnUs);
                strayPaceUs = std::llround((step.atUs + lostUs) / 2);
            } else if (timed && !step.stray && cameLateOnItsWay(step.offByUs)) {
                // Nearer the pace than a stray, but late by more than the camera's unevenness
                // explains: its time is a worse guess of when the picture was taken than the pace.
                strayPaceUs = std::max(smooth, own - qint64(std::llround(kLateReach * reach)));
            }
        }
    }
    // An uneven camera's picture may go a little earlier than its place: its tick then never
    // takes the one the next picture needs, however uneven their times (a tick left free is lost).
    // Until its first frames have shown how uneven the camera is, this frame's step tells it, as
    // far as it strays from the camera's rate: a tick left free at the start would make a camera a
    // little faster than the grid leave a picture out where its pictures pile up, however long
    // after. A steady camera's steps keep to its rate, and its pictures to their ticks.
    // A frame without a time placed by the pace is as near when it was taken as the pace is, not
    // as uneven as the times: it still gives the next picture its tick, but going no more than half
    // a frame earlier. With the rest of an uneven camera's pictures a little slower than the grid,
    // each on the tick after the one before as early as their unevenness allows, a flash on it
    // went a tick and a half before its sound.
    if (paced) {
        double uneven = m_unevenUs;
        if (m_pacedFrames < kSteadyFrames) {
            const double ownStep = double(own) - m_lastOwnUs;
            const double frames = std::max(1.0, std::round(ownStep / m_periodUs));
            uneven = std::max(uneven, std::abs(ownStep - frames * m_periodUs));
        }
        const double most = byPace ? kPaceSlackFrames * double(m_intervalUs) : double(m_intervalUs);
        slack = std::llround(std::min(most, std::max(kSlackUneven * uneven, strayUs)));
    }
    if (wanted < m_lastMediaUs + kMinimumStepUs) {
        // At its arrival, or a millisecond on where that is no later. Not a whole frame interval
        // on: frames of a burst would carry the lateness that puts on to every frame after them,
        // which nothing takes back. The recorder's frame grid spreads a burst, and brings the
        // frames after it back to their time.
        return {std::max(arrivalUs, m_lastMediaUs + kMinimumStepUs), own, timed, 0};
    }
    // The pace's period learns a rate that changes slowly, and the median of the last steps holds the
    // steps from before a change for half of them: the longer of the two is the camera's step at the
    // most.
    const double paceStep = paced && m_pacedFrames > kSteps ? std::max(m_periodUs, typicalStep()) : 0.0;
    return {wanted, ownPlace, timed, slack, strayPaceUs, frameLateByArrival, paceStep};
}

void FrameTimeline::accept(qint64 mediaUs, qint64 sourceUs, qint64 arrivalUs)
{
    // A frame placed by its source keeps the offset; any other one takes the source up anew from
    // where it was placed, but no further after its arrival than the source may lead: a frame
    // pushed along behind the one before must not push every later one as well.
    const qint64 source = m_any ? bySource(arrivalUs, sourceUs) : -1;
    const bool retaken = sourceUs >= 0 && source < 0;
    if (retaken) {
        m_sourceOffsetUs = std::min(mediaUs, arrivalUs + kSourceToleranceUs) - sourceUs;
    } else if (source >= 0 && source - sourceUs < m_sourceOffsetUs) {
        // The source's times all move that much earlier: the pace moves with them.
        const double earlier = double(m_sourceOffsetUs - (source - sourceUs));
        m_sourceOffsetUs = source - sourceUs;
        m_lastPacedUs -= earlier;
        m_lastOwnUs -= earlier;
        for (double &fitUs : m_fitUs)
            fitUs -= earlier;
    }
    const double own = sourceUs >= 0 ? double(sourceUs + m_sourceOffsetUs) : double(arrivalUs);
    // The pace follows the frames' own places, wherever the frame itself had to go. A frame
    // without a time keeps the pace of the frames around it.
    if (retaken || (sourceUs >= 0 && !m_pacing)) {
        startPace(own);
    } else if (m_pacing) {
        std::copy(std::begin(m_steps) + 1, std::end(m_steps), std::begin(m_steps));
        m_steps[kSteps - 1] = own - m_lastOwnUs;
        Paced paced;
        const bool known = pace(own, paced);
        if (known && paced.stray) {
            m_fitAt += paced.frames;
            ++m_restarts;
            m_lastPacedUs = std::clamp(paced.atUs, own - double(m_intervalUs), own + double(m_intervalUs));
        } else if (known) {
            m_restarts = 0;
            m_lastOffsUs[0] = m_lastOffsUs[1];
            m_lastOffsUs[1] = paced.offByUs;
            // Unevenness is the scatter about the times' trend: times off the same way frame after
            // frame are a wrong period (the rate guessed or changed), which must not widen "close".
            const double weight = std::max(kUnevenWeight, 1.0 / m_pacedFrames);
            m_trendUs += (paced.offByUs - m_trendUs) * weight;
            m_unevenUs += (std::abs(paced.offByUs - m_trendUs) - m_unevenUs) * weight;
            if (sourceUs >= 0) {
                // Within reach of the steps the times took of late: a pace learned from times this
                // uneven could otherwise settle on half the camera's period, two frames a step.
                // The period's gain falls with the phase's, as its square: the loop stays as damped.
                const double share = phaseGain() / kPhaseGain;
                double period = m_periodUs + kPeriodGain * share * share * paced.offByUs / paced.frames;
                if (m_pacedFrames > kSteps) {
                    const double typical = typicalStep();
                    period = std::clamp(period, typical * (1 - kStepsReach), typical * (1 + kStepsReach));
                }
                m_periodUs = std::clamp(period, kShortestPeriodUs, kLongestPeriodUs);
            }
            m_lastPacedUs = std::clamp(paced.atUs, own - double(m_intervalUs), own + double(m_intervalUs));
            // Not the first few, which steps from a rate only guessed, or a first picture held, make,
            // nor any before the pace has learned the camera's rate: a format that names a faster
            // rate than the camera runs at makes its steps look like frames lost until then.
            if (sourceUs >= 0 && paced.frames > 1 && m_pacedFrames >= kSteadyFrames && paceKnowsTheRate()) {
                m_timesLostFrames = true;
                m_lostFramesAtUs = own;
            }
            if (sourceUs >= 0)
                fitRecentRate(own, paced.frames);
            else
                m_fitAt += paced.frames;
        } else {
            m_lastPacedUs = own;
            m_fitCount = 0;
            if (++m_restarts >= kRestartsForNewRate) {
                double sorted[3] = {m_steps[kSteps - 3], m_steps[kSteps - 2], m_steps[kSteps - 1]};
                std::sort(std::begin(sorted), std::end(sorted));
                if (sorted[1] >= kShortestPeriodUs && sorted[1] <= kLongestPeriodUs)
                    m_periodUs = sorted[1];
                m_restarts = 0;
            }
        }
        m_lastOwnUs = own;
        ++m_pacedFrames;
    }
    m_any = true;
    m_lastMediaUs = mediaUs;
    m_lastSourceUs = sourceUs;
    if (sourceUs >= 0)
        m_lastStampUs = sourceUs;
}
