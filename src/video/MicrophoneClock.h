#pragma once

#include <QtGlobal>

#include <limits>

// Follows a microphone's clock against the recording's. No microphone counts samples at exactly
// its stated rate (20 to 100 ppm off is ordinary for USB audio, a cheap one may be 1,000 ppm off),
// so sound placed by its count alone drifts from the picture, 6 ms a minute at 100 ppm. This
// measures how far the placed sound leads the clock and tells the rate correction that brings it
// back to where it stood at the start: a second-order loop (position and rate), so that a steady
// rate error is followed with no lasting offset.
//
// The lead is measured after each read that emptied the microphone. A microphone hands its sound
// over in periods, often uneven ones, so a single read may find it anywhere up to a period behind;
// the loop takes the largest lead of each second (the reads just after a hand-over) and reacts
// over a minute, so that the unevenness moves the rate by no more than a few hundred ppm at worst.
// The correction is limited to 0.2%, a pitch change of three and a half cents that no listener
// hears, which leaves a microphone 0.1% off room to be brought back; in the first minute it stays
// near the microphone's own error. A microphone further off than that is followed at the limit,
// and the rest is made up in steps (see takeStep).
//
// A loop that slow would leave a microphone 1,000 ppm off about 20 ms early or late for most of
// the first minute, which a picture a frame late makes plain. So in that minute the sound's own
// drift (its lead less what the correction put in) is also fitted to a line; as soon as the
// line's slope is known to within a few tens of ppm, from the reads' own scatter about it, the
// loop takes it for the microphone's rate at once, and goes on from there as before.
//
// Sound the microphone lost (the clock ran on and no samples came) is no clock error: the reader
// puts it back before it tells the loop a lead (see MicrophoneHandOvers).
class MicrophoneClock {
public:
    // Largest correction, as a share of the rate.
    static constexpr double kMaxCorrection = 0.002;

    // A new stream: nothing is known about its clock.
    void restart();
    // After a read that emptied the microphone at `clockUs`, the sound placed so far leads the
    // clock by `leadSamples` (negative: behind) at `sampleRate`. True when a second's measure was
    // taken and the correction worked out anew.
    bool observe(qint64 clockUs, qint64 leadSamples, int sampleRate);
    // How many more samples to produce per sample (negative: fewer).
    double correction() const { return m_correction; }
    // Samples to put in as silence (positive) or leave out (negative) at once, and forgets them: a
    // microphone further off than the correction follows drifts until it is kStepS from its place,
    // and is then moved back in one step.
    qint64 takeStep();
private:
    static constexpr qint64 kNone = std::numeric_limits<qint64>::min();

    // Adds the drift measured `atS` after the first window; takes the fitted slope for the rate
    // once it is known well enough.
    void learnRate(double atS, double drift);

    // Sums of the drift's straight-line fit.
    struct Trend {
        int count = 0;
        double t = 0, tt = 0, d = 0, td = 0, dd = 0;
    };

    qint64 m_windowStartUs = kNone;
    qint64 m_windowLead = kNone;   // the largest lead of the running window
    int m_windowReads = 0;         // reads in the running window
    int m_lastWindowReads = 0;     // and in the one before
    qint64 m_baseline = kNone;     // the lead of the first window, where the sound is kept
    qint64 m_lastUpdateUs = kNone;
    qint64 m_baselineUs = kNone;
    double m_putIn = 0;            // seconds of lead the correction added since the first window
    Trend m_trend;
    bool m_rateFitted = false;     // the fit was taken, or it is too late for it
    double m_integral = 0;         // the microphone's rate error as learnt so far
    double m_correction = 0;
    qint64 m_step = 0;
    int m_beyond = 0; // seconds in a row the sound was beyond a step from its place (negative: behind)
};
