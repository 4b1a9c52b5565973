#pragma once

#include "platform/AudioCaptureStream.h"

#include <QDateTime>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>

// What a recorder reads from the world, and the faults a test can make it meet.
struct RecorderEnvironment {
    // Frame and sound times, the running time and the microphone streams follow this clock.
    platform::MonotonicClock monotonic = platform::steadyClock();
    // The local time that names the files.
    std::function<QDateTime()> wallClock = [] { return QDateTime::currentDateTime(); };

    // Writes to the file fail once this many bytes have been written (-1: never), with this errno
    // (a full disk, a used-up quota, a failing device).
    qint64 failWritesAfterBytes = -1;
    int failWritesWith = ENOSPC;
    // The encoder fails on this frame, counted from 0 in the order it takes them (-1: never).
    int failEncodingAtFrame = -1;
    // The rewrite of a finished MPEG-4 or QuickTime file into one with a single index fails.
    bool failRewrite = false;
    // While set, the encoder takes no frame from its queue and reads no sound, as one busy encoding.
    std::shared_ptr<std::atomic<bool>> holdEncoder;
};
