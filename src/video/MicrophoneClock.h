#pragma once

#include <QtGlobal>

#include <limits>

// Follows a microphone's clock against the recording's. No microphone counts samples at exactly
// its stated rate (20 to 100 ppm off is ordinary for USB audio), so sound placed by its count
// alone drifts from the picture, 6 ms a minute at 100 ppm. This measures how far the placed sound
// leads the clock and tells the rate correction that brings it back to where it stood at the
// start: a second-order loop (position and rate), so that a steady rate error is followed with no
// lasting offset.
//
// The lead is measured after each read that emptied the microphone. A microphone hands its sound
// over in periods, often uneven ones, so a single read may find it anywhere up to a period behind;
// the loop takes the largest lead of each second (the reads just after a hand-over) and reacts
// over a minute, so that the unevenness moves the rate by no more than a few hundred ppm at worst.
// The correction is limited to a tenth of a percent, a pitch change of under two cents that no
// listener hears; in the first minute it stays near the microphone's own error.
class MicrophoneClock {
public:
    // Largest correction, as a share of the rate.
    static constexpr double kMaxCorrection = 0.001;

    // A new stream: nothing is known about its clock.
    void restart();
    // After a read that emptied the microphone at `clockUs`, the sound placed so far leads the
    // clock by `leadSamples` (negative: behind) at `sampleRate`. True when the correction changed.
    bool observe(qint64 clockUs, qint64 leadSamples, int sampleRate);
    // How many more samples to produce per sample (negative: fewer).
    double correction() const { return m_correction; }

private:
    static constexpr qint64 kNone = std::numeric_limits<qint64>::min();

    qint64 m_windowStartUs = kNone;
    qint64 m_windowLead = kNone;   // the largest lead of the running window
    qint64 m_baseline = kNone;     // the lead of the first window, where the sound is kept
    qint64 m_lastUpdateUs = kNone;
    double m_integral = 0;         // the microphone's rate error as learnt so far
    double m_correction = 0;
};
