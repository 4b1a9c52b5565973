#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// An open microphone. Samples are interleaved floats in -1..1 at the stream's own rate and
// channel count; what the device captured since the last read is handed out without blocking, so
// that a consumer on any thread can poll it. A stream keeps up to kCaptureBacklogUs of it for a
// reader that does not come, and one whose own capture thread was held up hands that much over
// late, all at once. Closing is destruction.
inline constexpr std::int64_t kCaptureBacklogUs = 2'000'000;

class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;

    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;
    // Copies up to `maxFrames` captured frames (one sample per channel each) into `interleaved`
    // and returns how many it copied.
    virtual int read(float *interleaved, int maxFrames) = 0;
};

// A monotonic clock in microseconds. Streams and recorders that must agree on time share one.
using MonotonicClock = std::function<std::int64_t()>;

// The process's steady clock.
MonotonicClock steadyClock();

} // namespace platform
