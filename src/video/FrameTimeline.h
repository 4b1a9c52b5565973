#pragma once

#include <QtGlobal>

// Places the frames of one recording on its time line, in microseconds from the start. The first
// frame sits at its arrival; a later frame that carries its source's start time keeps its distance
// to the frame before, so that the source's pacing survives a busy GUI thread; a frame without one
// sits at its arrival.
//
// The source's clock is trusted only while it agrees with the arrivals: when it jumps backwards
// (the camera's stream restarted: a format or camera switch, the preview off and on), or its step
// differs from the arrival step by more than kSourceToleranceUs, the frame is placed at its arrival
// and the time line goes on from there. The sound keeps real time, so a gap in the pictures stays
// a gap instead of pulling every later picture ahead of its sound.
//
// A time that would not move forward by at least a millisecond (frames arriving in a burst)
// continues one frame interval after the frame before: every container keeps at least millisecond
// steps apart.
class FrameTimeline {
public:
    // A GUI thread busy for less than this still keeps the source's pacing.
    static constexpr qint64 kSourceToleranceUs = 250000;

    explicit FrameTimeline(double fps);

    // Where a frame that arrived `arrivalUs` after the start, with the source time `sourceUs`
    // (-1: none), would be placed.
    qint64 place(qint64 arrivalUs, qint64 sourceUs) const;
    // Records the frame as the last one placed.
    void accept(qint64 mediaUs, qint64 sourceUs, qint64 arrivalUs);

    qint64 intervalUs() const { return m_intervalUs; }

private:
    qint64 m_intervalUs;
    bool m_any = false;
    qint64 m_lastMediaUs = 0;
    qint64 m_lastSourceUs = -1;
    qint64 m_lastArrivalUs = 0;
};
