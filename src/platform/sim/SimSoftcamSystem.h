#pragma once

#include "platform/SoftcamSystem.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace platform::sim {

// One scSendFrame as the filter received it.
struct SimSoftcamSend {
    std::int64_t monotonicUs = 0; // steady clock, when the call went through
    QString thread;               // the calling thread's system name
    SoftcamSystem::Camera camera = nullptr;
    bool known = false;           // the handle was a live camera; nothing was read otherwise
    std::uint64_t checksum = 0;   // over the picture's row bytes, padding excluded
    QRgb firstPixel = 0;          // the top-left pixel, opaque
};

// One camera the filter created.
struct SimVirtualCamera {
    SoftcamSystem::Camera handle = nullptr;
    int width = 0;
    int height = 0;
    float fps = 0;
    bool deleted = false;
    std::int64_t createdUs = 0;
    std::int64_t deletedUs = 0;
};

// The rig's stand-in for the softcam filter: it reads every picture as the filter would, records
// what arrived and from which thread, and can be made to fail, stall or slow down. Every member is
// safe to call from any thread.
class SimSoftcamSystem : public SoftcamSystem {
public:
    Camera scCreateCamera(int width, int height, float fps) override;
    void scSendFrame(Camera camera, const void *pixels) override;
    void scDeleteCamera(Camera camera) override;

    // Scripting.
    void failNextCreate();
    // Every call waits this long before it does anything.
    void setCallDelay(std::chrono::microseconds delay);
    // While stalled, each scSendFrame waits inside the call until a permit is released.
    void stallSends();
    void releaseSends(int permits = 1);
    // Lets every waiting and later send through.
    void resumeSends();
    // Blocks until `count` sends wait at the stall; false when `timeout` passes first.
    bool waitForStalledSends(int count, std::chrono::milliseconds timeout);

    // Observation. Only the newest records are kept (the application may run for hours).
    std::vector<SimSoftcamSend> sends() const;
    int sendCount() const; // every send since construction or clearSends
    bool waitForSends(int count, std::chrono::milliseconds timeout) const;
    void clearSends();
    // Sends to a deleted or unknown handle.
    int strayCalls() const;
    std::vector<SimVirtualCamera> cameras() const;
    int liveCameras() const;
    // A copy of the last picture read, as 24-bit BGR; null before the first.
    QImage lastFrame() const;

    static constexpr int kKeptSends = 20000;
    // The row stride the filter reads: width × 3 bytes rounded up to a multiple of 4.
    static int strideFor(int width) { return (width * 3 + 3) & ~3; }

private:
    void delay() const;
    SimVirtualCamera *findLive(Camera camera);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SimVirtualCamera> m_cameras;
    std::deque<SimSoftcamSend> m_sends;
    int m_sendCount = 0;
    int m_strays = 0;
    QImage m_lastFrame;
    bool m_failNextCreate = false;
    std::chrono::microseconds m_delay{0};
    bool m_stalled = false;
    int m_permits = 0;
    int m_waiting = 0;
};

} // namespace platform::sim
