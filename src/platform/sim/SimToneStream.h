#pragma once

#include "platform/AudioCaptureStream.h"

#include <cstdint>

namespace platform::sim {

// A simulated microphone that hears a steady sine tone. It captures in real time on its clock:
// a read hands out every sample due since the stream was opened and not read yet.
class SimToneStream : public AudioCaptureStream {
public:
    struct Tone {
        double frequencyHz = 440.0;
        double levelDbfs = -12.0; // peak level
        int sampleRate = 44100;
        int channels = 1;
    };

    SimToneStream(const Tone &tone, MonotonicClock clock);

    int sampleRate() const override { return m_tone.sampleRate; }
    int channelCount() const override { return m_tone.channels; }
    int read(float *interleaved, int maxFrames) override;

private:
    Tone m_tone;
    MonotonicClock m_clock;
    std::int64_t m_openedUs;
    std::int64_t m_produced = 0;
    double m_amplitude;
};

} // namespace platform::sim
