#include "video/MicrophoneClock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kWindowUs = 1'000'000;
// The loop's time constant, critically damped: a microphone 100 ppm off leaves the sound at most
// about 2 ms from where it started, one 1,000 ppm off about 22 ms, and a lead that jumps by a
// period's unevenness moves the rate by a thirtieth of that per second.
constexpr double kTimeConstantS = 60.0;
constexpr double kProportional = 2.0 / kTimeConstantS;
constexpr double kIntegral = 1.0 / (kTimeConstantS * kTimeConstantS);
// A lead this far off is no rate error but a stall or a backlog: it is pulled back at the most the
// correction allows, and does not teach the loop a rate the microphone does not have.
constexpr double kLearnWithinS = 0.05;
// How far a microphone beyond the correction's limit drifts before it is moved back.
constexpr double kStepS = 0.1;
// The drift's fit is taken for the microphone's rate once its slope's standard error is this
// small: a rate that far off leaves the sound about a millisecond from its place while the loop
// makes up the rest. Fewer windows than this tell too little of their own scatter to trust the
// error, however small it looks. A microphone read every few tens of milliseconds gets there in
// eight to ten seconds; one read a few times a minute may take longer than the loop does, and the
// fit is given up after the first minute.
constexpr double kRateKnownWithin = 50e-6;
constexpr int kTrendLeast = 8;

} // namespace

void MicrophoneClock::restart()
{
    *this = MicrophoneClock();
}

bool MicrophoneClock::observe(qint64 clockUs, qint64 leadSamples, int sampleRate)
{
    if (sampleRate <= 0)
        return false;
    if (m_windowStartUs == kNone)
        m_windowStartUs = clockUs;
    m_windowLead = std::max(m_windowLead, leadSamples);
    ++m_windowReads;
    if (clockUs - m_windowStartUs < kWindowUs)
        return false;
    const qint64 lead = m_windowLead;
    // A second with one read alone, after one of several (the reads paused for a second or more:
    // the encoder held up), tells where that read met the clock, which after a pause is late, not
    // the largest lead of many reads. A microphone read only every few seconds has one read in
    // every second, each as good as the others.
    const bool pausedRead = m_windowReads == 1 && m_lastWindowReads > 1;
    m_lastWindowReads = m_windowReads;
    m_windowStartUs = clockUs;
    m_windowLead = kNone;
    m_windowReads = 0;
    if (m_baseline == kNone) {
        m_baseline = lead;
        m_lastUpdateUs = clockUs;
        m_baselineUs = clockUs;
        return false;
    }
    const double dt = double(clockUs - m_lastUpdateUs) / 1e6;
    m_lastUpdateUs = clockUs;
    m_putIn += m_correction * dt;
    double error = double(lead - m_baseline) / sampleRate; // seconds ahead of the clock
    // Losses and backlogs are the reader's to put right; sound that still drifted this far, two
    // seconds in a row (one such second may be a read that met the clock late), comes from a
    // microphone beyond the correction's limit: no rate brings it back, a step does.
    const int beyond = error > kStepS ? 1 : error < -kStepS ? -1 : 0;
    m_beyond = beyond == 0 ? 0 : beyond * std::max(1, beyond * m_beyond + 1);
    if (std::abs(m_beyond) >= 2) {
        m_beyond = 0;
        m_step -= lead - m_baseline;
        m_integral = error > 0 ? kMaxCorrection : -kMaxCorrection;
        error = 0;
        m_rateFitted = true;
    }
    if (std::abs(error) < kLearnWithinS) {
        m_integral = std::clamp(m_integral + kIntegral * error * dt, -kMaxCorrection, kMaxCorrection);
        // Taken into the rate's fit, such a read's few milliseconds would keep the fit from being
        // trusted for many seconds, while the sound drifts on by most of the microphone's error.
        if (!pausedRead)
            learnRate(double(clockUs - m_baselineUs) / 1e6, error - m_putIn);
    }
    m_correction = std::clamp(-(kProportional * error + m_integral), -kMaxCorrection, kMaxCorrection);
    return true;
}

void MicrophoneClock::learnRate(double atS, double drift)
{
    if (m_rateFitted)
        return;
    if (atS > kTimeConstantS) {
        m_rateFitted = true;
        return;
    }
    Trend &f = m_trend;
    ++f.count;
    f.t += atS;
    f.tt += atS * atS;
    f.d += drift;
    f.td += atS * drift;
    f.dd += drift * drift;
    if (f.count < kTrendLeast)
        return;
    const double n = f.count;
    const double sxx = f.tt - f.t * f.t / n;
    const double sxy = f.td - f.t * f.d / n;
    const double syy = f.dd - f.d * f.d / n;
    if (sxx <= 0)
        return;
    const double slope = sxy / sxx;
    const double scatter = std::max(0.0, syy - slope * sxy) / (n - 2);
    if (scatter > kRateKnownWithin * kRateKnownWithin * sxx)
        return;
    m_integral = std::clamp(slope, -kMaxCorrection, kMaxCorrection);
    m_rateFitted = true;
}

qint64 MicrophoneClock::takeStep()
{
    const qint64 step = m_step;
    m_step = 0;
    return step;
}
