/*
 * Makes sine samples on demand, paced by the clock it is given: the constructor notes the opening
 * time, and each read turns the time since then into a number of frames due and writes those not
 * yet handed out.
 */
#include "platform/sim/SimToneStream.h"

#include <algorithm>
#include <cmath>

namespace platform::sim {

SimToneStream::SimToneStream(const Tone &tone, MonotonicClock clock)
    : m_tone(tone), m_clock(std::move(clock)), m_openedUs(m_clock()),
      m_amplitude(std::pow(10.0, tone.levelDbfs / 20.0))
{
    // At least 1, because read() divides by the rate.
    m_tone.sampleRate = std::max(1, m_tone.sampleRate);
    m_tone.channels = std::max(1, m_tone.channels);
}

int SimToneStream::read(float *interleaved, int maxFrames)
{
    const std::int64_t elapsedUs = std::max<std::int64_t>(0, m_clock() - m_openedUs);
    const std::int64_t due = elapsedUs * m_tone.sampleRate / 1000000;
    // At 44100 Hz, 10 ms make 441 frames due; with 400 already read, 41 are left. Frames beyond
    // maxFrames stay due for the next read.
    const int frames = int(std::clamp<std::int64_t>(due - m_produced, 0, std::max(0, maxFrames)));
    const double step = 2.0 * M_PI * m_tone.frequencyHz / m_tone.sampleRate;
    for (int i = 0; i < frames; ++i) {
        // The phase from the sample's index, not a running sum, so that hours of tone stay clean.
        const double phase = std::fmod(double(m_produced + i) * step, 2.0 * M_PI);
        const float sample = float(m_amplitude * std::sin(phase));
        for (int c = 0; c < m_tone.channels; ++c)
            interleaved[i * m_tone.channels + c] = sample;
    }
    m_produced += frames;
    return frames;
}

} // namespace platform::sim
