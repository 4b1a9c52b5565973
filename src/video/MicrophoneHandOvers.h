#pragma once

#include <QtGlobal>

#include <deque>
#include <functional>
#include <limits>
#include <utility>

// Where a microphone's sound belongs on the recording's time line, as its hand-overs show it.
// Sound handed over by a read at t was heard by t, and, unless the hand-over came late, after the
// read before that found the microphone empty: each read that empties the microphone bounds how
// far its sound may sit from the clock (its "behind", in samples: the clock minus the end of the
// sound placed so far). The upper bound always holds; the lower one fails for a hand-over that came
// late, and is not taken after a pause (a capture held up hands its backlog over late). Nor does
// any read follow the level's drift through a pause: the reads before one bound the level after it
// only as loosely as a microphone's clock may have drifted meanwhile.
//
// A stream's start is learnt from its first hand-overs, not assumed at its opening (a real
// microphone starts producing a while after it is started): the sound is moved so that the
// hand-over closest to its read sits at it. Sound lost on the way (a busy USB bus drops a period or
// two, a hiccup drops more) leaves every later hand-over further behind by that much: once the
// window of hand-overs after one all stand higher than the level before, and their lower bounds
// show it (or the rise is larger than the reads' own wander, or many reads all stand well above
// the old level), what was lost is put back as silence at the first hand-over that stands at the
// new level, however close the loss before it; where a hand-over's own lower bound shows sound
// missing while its upper bound stands short of the new level, its period ended inside the loss
// and its sound where the loss began, and the silence goes right after it. Where only lower
// bounds some hand-overs later show it (reads that come less often than the periods), it goes in
// the hand-over whose sound came that much short of the periods the microphone hands over, where
// they show which, or else at the proof; where a lower bound nearer than the proof stands past the
// old level further than the lower bounds of the last seconds ever stood where nothing rose, and
// past where the level may have drifted meanwhile, there (not against a level that reads within a
// window after the last loss put back still hold: one read while that loss went on sets it short).
// Where the stream ends a hand-over or two after the proof, so that no window can follow it, the
// reads before it bear it out when they all stand as high as it shows, and it goes back there;
// where no lower bound came before the end, a hand-over whose sound came short of every period the
// microphone handed over, or was longer than every single period yet short of two, shows it, where
// the reads after it stand as high as such a loss lifts them and both together are no chance. A
// microphone that has handed nothing over for longer than its capture keeps ends its stream there
// as a close does; until then a capture held up may still hand its backlog over.
// Nothing from the first hand-over still in question on may be encoded; a window after its read it
// is settled with whatever came (a microphone that went away or hands nothing over holds nothing
// back).
class MicrophoneHandOvers {
public:
    static constexpr qint64 kNoHold = std::numeric_limits<qint64>::max();
    // The rate of the sound it places, which every count of samples here is in: the recording's.
    static constexpr int kRate = 48'000;

    enum class Kind { Start, Loss };
    // Puts `samples` of silence at `atSample` (negative: leaves that many out from there) and
    // returns how many samples the sound from there moved (negative: earlier).
    using Splice = std::function<qint64(Kind kind, qint64 atSample, qint64 samples)>;
    // A hand-over whose place is settled: the clock of its read and how far its sound's end stood
    // behind it, in samples, with every move before it counted.
    struct HandOver {
        qint64 clockUs = 0;
        qint64 fromSample = 0; // where this read's sound begins
        qint64 endSample = 0;  // and ends, what the resampler holds included
        qint64 behind = 0;     // the clock after the read minus endSample: the upper bound
        qint64 behindLow = 0;  // the clock of the read before that found it empty minus endSample
        // All a capture keeps, handed over at once: it let the oldest go, so sound missing next to
        // it is missing before it.
        bool wholeBacklog = false;
        // As much as the capture keeps: it was full, and let some go for certain, however little
        // the hand-overs after it show.
        bool fullBacklog = false;
        // All the capture keeps, counted in its own frames: it was full for certain, however little
        // the reads just before the pause show the level rose over it.
        bool captureFull = false;
        // How much more the capture could have kept, in samples: a backlog short of that by more
        // than the rise over it let nothing go, and what it shows missing the microphone lost
        // within it. Negative where the capture kept all it could.
        qint64 roomLeft = 0;
        // The rate correction the resampler made this sound with (more samples per sample): the
        // level drifts by the microphone's clock less what the correction puts in.
        double correction = 0;
    };
    using Settled = std::function<void(const HandOver &)>;

    // A new stream whose first sound was placed at `startSample`, at `clockUs`.
    void restart(qint64 startSample, qint64 clockUs);
    // No stream: nothing waits to be settled.
    void clear();
    // A read at `clockUs` emptied the microphone; see HandOver.
    void handedOver(const HandOver &handOver);
    // Settles what the window allows by `clockUs`, or everything when `closing` (no live sound can
    // come any more), moving the sound through `splice` and telling each settled hand-over in order.
    void settle(qint64 clockUs, bool closing, const Splice &splice, const Settled &settled);
    // The sound from `fromSample` on moved by `samples` (a step of the rate loop), and with it the
    // level it is measured against.
    void moved(qint64 fromSample, qint64 samples);
    // The first sample that may still move: nothing from there on may be encoded yet.
    qint64 holdFrom() const;
    // How many samples the latest sound handed over ends short of `clockSample`, with the lead the
    // settled hand-overs keep counted; 0 before any hand-over.
    qint64 shortOf(qint64 clockSample) const;
    // The longest the recent hand-overs came apart, pauses left out: how long a capture that is
    // not held up may take to hand over again. 0 before two of them.
    qint64 longestApartUs() const;

private:
    void shiftPending(qint64 fromSample, qint64 samples);
    // Whether a loss from the level `before` to `later` that the window after `h` shows, and no
    // hand-over near it proves, came just before `h` rather than later, by how much sound each
    // hand-over brought against the periods the microphone showed; where `ownRise`, a hand-over
    // that came shorter than any of them may be the one the loss took from.
    bool likeliestHere(const HandOver &h, qint64 before, qint64 later, bool ownRise) const;
    // Whether a hand-over of `samples` is as much as the recent ones brought (within a loss's
    // least), the periods the microphone hands over one or a few at a time.
    bool handsOver(qint64 samples) const;
    // Whether a hand-over of `samples` is less than any of the recent ones brought, by more than a
    // loss's least: less than a whole period, unless its period is the shortest yet. Too few of
    // them tell nothing.
    bool shorterThanAny(qint64 samples) const;
    // The least and the most one period of the recent hand-overs brought (0 before any).
    qint64 shortestPeriod() const;
    qint64 longestSinglePeriod() const;
    // The highest level the settled reads of the last seconds allow at `clockUs`, drift included.
    qint64 levelAllowed(qint64 clockUs) const;
    // The same for `h`, with the drift bounded by the microphone's clock as the reads of the last
    // several seconds show it, across losses and pauses; kNoLevel where they fit no steady clock.
    qint64 levelTheClockAllows(const HandOver &h) const;
    // Keeps a settled hand-over's read for the clock, unless a loss put back near it may have moved
    // the level it shows.
    void keepForTheClock(const HandOver &h, bool afterPause);

    std::deque<HandOver> m_pending;
    std::deque<HandOver> m_settled; // the recent ones, for the level before the next
    // The recent settled ones' clocks and how far above the levels around them they stood.
    std::deque<std::pair<qint64, qint64>> m_stands;
    // The recent settled ones' clocks and how much sound each brought after the one before: the
    // periods the microphone hands over, one or a few at a time.
    std::deque<std::pair<qint64, qint64>> m_periods;
    // The recent settled ones' clocks and how far their lower bounds stood above the level where
    // nothing rose after them: how far a lower bound strays past the level by itself.
    std::deque<std::pair<qint64, qint64>> m_lowStands;
    // Hand-overs settled since the last one a loss was put back at.
    static constexpr int kNoLossYet = 1 << 20;
    int m_sinceLoss = kNoLossYet;
    // The read of the hand-over the last loss went with: the reads around it may stand off the
    // level by as much as its place was off.
    qint64 m_lossPutBackUs = std::numeric_limits<qint64>::min() / 2;
    // The level it was told against, where the clock set it lower than the reads before it (none:
    // the largest qint64).
    qint64 m_lossLevel = std::numeric_limits<qint64>::max();
    // Settled reads that tell the microphone's clock: the level between two losses or pauses may
    // stand anywhere, but it drifts as the microphone's clock runs, less the correction put in.
    struct ClockRead {
        qint64 clockUs;
        qint64 behind, behindLow;
        double putIn; // samples the correction had put in by this read's end
        int stretch;  // reads of one stretch share a level
    };
    std::deque<ClockRead> m_clockReads;
    double m_putIn = 0;
    int m_stretch = 0;
    bool m_stretchOpen = false;
    qint64 m_startSample = 0;
    qint64 m_restartUs = 0;
    bool m_learning = false;
};
