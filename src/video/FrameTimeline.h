#pragma once

#include <QtGlobal>

// Places the frames of one recording on its time line, in microseconds from the start. The first
// frame sits at its arrival; a later frame that carries its source's start time sits at that time
// plus the offset the source had to the time line when it was first followed, so that the
// source's pacing survives a busy GUI thread, and the picture comes back to its sound after a
// stall however long the frames were held back; a frame without one sits at its arrival.
//
// The source's clock is trusted only while it agrees with the arrivals: when it jumps backwards
// (the camera's stream restarted: a format or camera switch, the preview off and on), when it would
// place a frame more than kSourceToleranceUs after its arrival (it leapt ahead), or more than
// kMaxLagUs before it (it stood still while the frames paused), the frame is placed at its arrival
// and the time line follows the source from there. The sound keeps real time, so a gap in the
// pictures stays a gap instead of pulling every later picture ahead of its sound.
//
// A time that would not move forward by at least a millisecond (frames arriving in a burst, a
// repeated source time) is the frame's arrival, or a millisecond after the frame before where that
// is later: every container keeps at least millisecond steps apart, and the time line never runs
// away from the arrivals. Spreading a burst is the frame grid's work (RecordingEncoder).
class FrameTimeline {
public:
    // How far a source may place a frame after its arrival: the processing path's latency may
    // shrink by this much after the first frame.
    static constexpr qint64 kSourceToleranceUs = 250000;
    // How long a frame may have been held back (a GUI thread that stalled) and still be placed by
    // its source's time.
    static constexpr qint64 kMaxLagUs = 5000000;

    explicit FrameTimeline(double fps);

    // Where a frame that arrived `arrivalUs` after the start, with the source time `sourceUs`
    // (-1: none), would be placed.
    qint64 place(qint64 arrivalUs, qint64 sourceUs) const;
    // Records the frame as the last one placed.
    void accept(qint64 mediaUs, qint64 sourceUs, qint64 arrivalUs);

    qint64 intervalUs() const { return m_intervalUs; }

private:
    // The frame's time by its source, or -1 when the source is not to be followed for it.
    qint64 bySource(qint64 arrivalUs, qint64 sourceUs) const;

    qint64 m_intervalUs;
    bool m_any = false;
    qint64 m_lastMediaUs = 0;
    qint64 m_lastSourceUs = -1;
    // Time line minus source time, fixed when the source was last taken up.
    qint64 m_sourceOffsetUs = 0;
};
