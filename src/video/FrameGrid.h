#pragma once

#include <QtGlobal>

#include <limits>

// The recording's frame grid: one picture per tick of the video's time base, as players and editors
// time the pictures on the frame rate the file states; two pictures on one tick would collide
// there. A picture sits on the tick nearest its place on the time line, or an earlier free one its
// own place or its slack allows, never further than a tick and a half from its own place; where
// that tick is taken it moves to the next free one, unless that is further from its own place than
// a burst explains (a source faster than the recording): then it is left out.
class FrameGrid {
public:
    static constexpr qint64 kLeftOut = std::numeric_limits<qint64>::min();

    explicit FrameGrid(double tickUs) : m_tickUs(tickUs) {}
    // The tick for a picture placed at `mediaUs` whose own place is `ownUs` (-1: as placed), or
    // kLeftOut; `timed`: placed by its camera's time, so never part of a burst; `slackUs`: how much
    // earlier it may sit as well (FrameTimeline::Placed).
    qint64 tickFor(qint64 mediaUs, qint64 ownUs = -1, bool timed = false, qint64 slackUs = 0);

private:
    double m_tickUs;
    qint64 m_lastTick = kLeftOut;
    qint64 m_lastOfferedUs = kLeftOut; // the picture before, kept or left out
    qint64 m_burstStartUs = kLeftOut;  // the picture that opened the running burst
    bool m_lastTimed = false;
};
