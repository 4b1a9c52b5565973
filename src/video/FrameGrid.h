#pragma once

#include <QtGlobal>

#include <deque>
#include <limits>

// The recording's frame grid: one picture per tick of the video's time base, as players and editors
// time the pictures on the frame rate the file states; two pictures on one tick would collide
// there. A picture sits on the tick nearest its place on the time line, or an earlier free one its
// own place or its slack allows, never further than a tick and a half from its own place; where
// that tick is taken it moves to the next free one, unless that is further from its own place than
// a burst explains (a source faster than the recording): then it is left out. Over any second the
// kept pictures sit within about half a tick of their own places on average, so that a picture
// and its sound stay together: where they would sit later than that, a picture that is late past
// its nearest tick is left out; where earlier, a picture takes the tick nearest its own place even
// where that leaves one free. A source clearly faster than the grid keeps the picture nearest each
// tick, so that a moment lasting a tick keeps one of its pictures; so does one that was clearly
// faster for some seconds, while its rate dips towards the grid's. A stray time that must sit a tick
// after its pace, on a source that frees no tick of its own, costs the picture it pushes off its
// tick at once, not one a second on; so does one pushed on tick by tick by a source with pictures to
// spare whose rate rose back past the grid's after a dip under it, or, after a dip too long for that
// to tell, whose pace shows it clearly faster than the grid again.
class FrameGrid {
public:
    static constexpr qint64 kLeftOut = std::numeric_limits<qint64>::min();

    explicit FrameGrid(double tickUs) : m_tickUs(tickUs) {}
    // The tick for a picture placed at `mediaUs` whose own place is `ownUs` (-1: as placed), or
    // kLeftOut; `timed`: placed by its camera's time, so never part of a burst; `slackUs`: how much
    // earlier it may sit as well; `strayPaceUs`: where its camera's pace puts a time that came late
    // on its way, -1: not one; `frameLateByArrival`: a picture without a time that its arrival
    // alone puts a frame or more after that pace; `paceStepUs`: how far apart the camera's pictures
    // come at the most as its pace tells, 0: not known (FrameTimeline::Placed).
    qint64 tickFor(qint64 mediaUs, qint64 ownUs = -1, bool timed = false, qint64 slackUs = 0, qint64 strayPaceUs = -1,
                   bool frameLateByArrival = false, double paceStepUs = 0);

private:
    double m_tickUs;
    qint64 m_lastTick = kLeftOut;
    qint64 m_lastOfferedUs = kLeftOut; // the picture before, kept or left out
    qint64 m_burstStartUs = kLeftOut;  // the picture that opened the running burst
    bool m_lastTimed = false;
    // The kept pictures of the last second: their own places and how far their ticks are from
    // them, in ticks.
    struct Kept {
        double own;
        double off;
    };
    std::deque<Kept> m_recent;
    double m_recentSum = 0;
    double m_recentSquares = 0;
    // Forgets the kept pictures more than a second before `own`.
    void forgetBefore(double own);
    // Counts a picture of own place `own` kept on `tick`.
    void keep(double own, qint64 tick);
    static constexpr double kNone = -1e300;
    double m_lastOfferedOwn = kNone;
    double m_stepTicks = -1; // the pictures' usual step, in ticks; -1: none yet
    int m_steps = 0;         // steps seen
    double m_longStepTicks = -1; // the same over some seconds, steady enough to tell a thousandth of a tick
    bool m_wasClearlyFaster = false; // its step over some seconds was under kFasterStepTicks once
    bool m_lastLeftOut = false; // the picture before, of a source faster than the grid, was left out
    // A stray time out of reach of its pace's tick was kept on the tick after it, since when no tick
    // was left free and no picture left out.
    bool m_strayTookNextTick = false;
    // Kept pictures in a row each pushed on to the tick after the one before, and the own place of
    // the first of them.
    int m_pushedInARow = 0;
    double m_pushedFromOwn = 0;
    // The last time the pictures were brought back to their times: a tick left free where they sat
    // early, or a picture left out where they sat late.
    enum class Correction { None, Early, Late };
    Correction m_lastCorrection = Correction::None;
};
