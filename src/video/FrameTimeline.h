#pragma once

#include <QtGlobal>

// Places the frames of one recording on its time line, in microseconds from the start. The first
// frame sits at its arrival; a later frame that carries its source's start time sits at that time
// plus the offset the source had to the time line when it was first followed, so that the
// source's pacing survives a busy GUI thread, and the picture comes back to its sound after a
// stall however long the frames were held back; a frame without one sits at its arrival. That is
// the frame's own place. The offset is the smallest the frames have shown since: a frame that
// arrives sooner after its time than those before shows that they were held back on their way (a
// first picture held while the exposure settles), and no frame sits after its own arrival.
//
// The source's clock is trusted only while it agrees with the arrivals: when it jumps backwards
// (the camera's stream restarted: a format or camera switch, the preview off and on), when it would
// place a frame more than kSourceToleranceUs after its arrival (it leapt ahead), or more than
// kMaxLagUs before it (it stood still while the frames paused), the frame is placed at its arrival
// and the time line follows the source from there. The sound keeps real time, so a gap in the
// pictures stays a gap instead of pulling every later picture ahead of its sound. A frame without
// a time between two with one leaves the offset as it was, so the frames after it keep their
// places.
//
// A time that would not move forward by at least a millisecond (frames arriving in a burst) is the
// frame's arrival, or a millisecond after the frame before where that
// is later: every container keeps at least millisecond steps apart, and the time line never runs
// away from the arrivals. Spreading a burst is the frame grid's work (FrameGrid).
//
// A camera's times are uneven by a few milliseconds, some by more than a third of a frame; on the
// frame grid that would put two pictures on one tick and the next one a tick late, and the grid
// would leave a picture out to catch up. So once the camera's pace is known, a frame is placed
// where that pace puts it, but never further than one frame interval of the grid from its own
// place: the smoothing takes out unevenness and never carries a picture away from its time, however
// wrong the pace is for a while (a rate that changes, a time that came late). The pace follows the
// camera's times closely enough to keep up with a rate that halves within a second, more slowly the
// more uneven they are; a time far from it once or twice is a stray one, and more in a row (or a
// stall, a format switch, a restarted stream) start the pace again. Where the camera's last times,
// fitted by least squares (with a bend where they clearly bend), show a rate clearly off the pace's
// period, or a rate still changing, or the times keep to one side of the pace by more than half
// their usual scatter, the pace takes up that fit: an uneven camera's period learns slowly, and a
// rate that changes (auto exposure) would leave the pace a good share of a frame off for seconds.
class FrameTimeline {
public:
    // How far after its arrival a source's time may put a frame and still be followed (the frame
    // then sits at its arrival, and the offset follows): beyond, its clock leapt ahead.
    static constexpr qint64 kSourceToleranceUs = 250000;
    // How long a frame may have been held back (a GUI thread that stalled) and still be placed by
    // its source's time.
    static constexpr qint64 kMaxLagUs = 5000000;

    struct Placed {
        qint64 atUs;  // on the time line
        // Where the frame's own time (or its arrival) puts it; for a frame without a time whose
        // arrival came late on its way, where it was taken as far as the pace and arrival tell.
        qint64 ownUs;
        bool timed;   // placed by its source's time, not by its arrival
        qint64 slackUs = 0; // how much earlier than `atUs` the picture may sit as well
        // A time far from the camera's pace and clearly not a whole frame late came late on its way,
        // and so did one nearer the pace but later than the camera's unevenness explains: where the
        // pace puts it (at most a grid frame and a half before its own place, half a frame for the
        // nearer) tells better when it was taken. A time a whole frame late on a camera that has lost
        // no frame lately may be a frame lost or a time that came late: halfway between the pace's
        // place and its own. -1 for any other.
        qint64 strayPaceUs = -1;
        // A frame without a time whose arrival alone puts it a frame or more after the pace, on a
        // camera that has lost none lately: the pace, not the arrival, tells when it was taken.
        bool frameLateByArrival = false;
        // How far apart the camera's pictures come at the most, as its pace tells: the longer of the
        // pace's period and the median of its last steps. 0 where the pace is not followed or has
        // seen too few.
        double paceStepUs = 0;
    };

    // `fps`: the recording's frame grid; `sourceFps`: the camera's rate, 0 where not known.
    explicit FrameTimeline(double fps, double sourceFps = 0);

    // Where a frame that arrived `arrivalUs` after the start, with the source time `sourceUs`
    // (-1: none), would be placed.
    Placed placement(qint64 arrivalUs, qint64 sourceUs) const;
    qint64 place(qint64 arrivalUs, qint64 sourceUs) const { return placement(arrivalUs, sourceUs).atUs; }
    // Records the frame as the last one placed.
    void accept(qint64 mediaUs, qint64 sourceUs, qint64 arrivalUs);
    // The frame carries the source time of the frame before: it is that frame handed on again.
    bool repeats(qint64 sourceUs) const { return sourceUs >= 0 && m_any && sourceUs == m_lastSourceUs; }

    qint64 intervalUs() const { return m_intervalUs; }

private:
    // The frame's time by its source, or -1 when the source is not to be followed for it.
    qint64 bySource(qint64 arrivalUs, qint64 sourceUs) const;
    // Where the pace puts a frame whose own place is `ownUs`; false where it does not know.
    struct Paced {
        double atUs;
        int frames; // frame periods since the frame before
        double offByUs;
        bool stray; // far from the pace, placed by it all the same
    };
    bool pace(double ownUs, Paced &paced) const;
    void startPace(double atUs);
    double phaseGain() const;
    // A time `offByUs` later than the pace is too little or too much late to be the first of a
    // slower rate or the one after a lost frame.
    bool notAWholeFrameLate(double offByUs) const;
    // A time `offByUs` later than the pace, within its reach, is later than the camera's usual
    // unevenness explains, while the pace keeps to the times.
    bool cameLateOnItsWay(double offByUs) const;
    // The times keep to the pace: their trend is within their unevenness, and the last two did not
    // both come late on it (as they do while the pace lags a rate that falls).
    bool keepsToThePace() const;
    // The source's typical step of late (the median of its last kSteps).
    double typicalStep() const;
    // The pace's period is near that typical step.
    bool paceKnowsTheRate() const;
    // Or as near as the times' unevenness lets that typical step tell.
    bool paceKeepsToTheSteps() const;

    qint64 m_intervalUs;
    bool m_any = false;
    qint64 m_lastMediaUs = 0;
    qint64 m_lastSourceUs = -1; // the frame before's
    qint64 m_lastStampUs = -1;  // the last frame's that had one
    // Time line minus source time: where the source was last taken up, or the least a frame
    // showed since.
    qint64 m_sourceOffsetUs = 0;

    // The camera's pace, while its frames are placed by their source times.
    double m_periodUs; // the camera's rate as told (or the grid's) to start with, then as measured
    bool m_pacing = false;
    int m_pacedFrames = 0; // since the pace was taken up
    double m_lastPacedUs = 0;
    double m_trendUs = 0;  // the times' mean distance from the pace
    double m_unevenUs = 0; // their usual scatter about that
    int m_restarts = 0;    // in a row
    bool m_timesLostFrames = false; // a time since the pace was taken up showed frames lost on the way
    double m_lostFramesAtUs = 0;    // the own place of the last that did
    // Whether the camera's times showed frames lost within a few seconds before `ownUs`.
    bool lostFramesLately(double ownUs) const;
    double m_lastOwnUs = 0;
    double m_lastOffsUs[2] = {}; // the last two times' distances from the pace they kept to, the newest last
    static constexpr int kSteps = 9;
    double m_steps[kSteps] = {}; // the source's last steps, the newest last

    // The camera's recent times against their frame count, to tell a rate that changes faster
    // than the period learns it; the pace takes up their fit where it shows that.
    void fitRecentRate(double ownUs, int frames);
    static constexpr int kFitFrames = 16;
    double m_fitUs[kFitFrames] = {};
    double m_fitFrame[kFitFrames] = {};
    int m_fitCount = 0; // times taken in since the fit began (kept under twice kFitFrames); the newest
                        // at (m_fitCount - 1) % kFitFrames
    double m_fitAt = 0; // frame periods from where the fit began to the newest
};
