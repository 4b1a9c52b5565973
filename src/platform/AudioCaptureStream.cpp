/*
 * Wraps steady_clock as a callable giving whole microseconds; its epoch is unspecified, so only
 * differences between readings mean anything.
 */
#include "platform/AudioCaptureStream.h"

#include <chrono>

namespace platform {

MonotonicClock steadyClock()
{
    return [] {
        return std::int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
    };
}

} // namespace platform
