#pragma once

#include "platform/AudioCaptureStream.h"
#include "platform/media/CaptureStream.h"
#include "platform/sim/SimScene.h"

#include <QPointer>
#include <QTimer>
#include <QVideoFrame>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <vector>

class QVideoSink;

namespace platform::sim {

class SimVideoInputSource;

// A rig camera's stream: while active it pushes the generated scene into the routed sink at the
// format's size and frame rate, as NV12, YUYV or RGBA frames for those formats and BGRA for the
// rest (what a decoder would hand over). Its capture session has no camera: the picture does not
// come from the media stack. Frames are handed over on the thread the stream lives on, at the
// times they are due (or as soon as the thread comes back, when it was held up); they are drawn
// ahead of that on threads of their own, as a camera's pictures are taken by the camera and not by
// the thread that receives them, so that a 4K picture (tens of milliseconds to draw) costs the
// receiving thread nothing.
class SimCaptureStream : public CaptureStream {
    Q_OBJECT
public:
    SimCaptureStream(SimVideoInputSource *source, const CameraReference &device, QObject *parent = nullptr);
    ~SimCaptureStream() override;

    CameraReference device() const override;
    bool isAvailable() const override;
    bool isActive() const override;
    void setActive(bool active) override;
    CameraFormat cameraFormat() const override;
    void setCameraFormat(const CameraFormat &format) override;
    QMediaCaptureSession *captureSession() const override;
    void setVideoSink(QVideoSink *sink) override;
    void setVideoOutput(QObject *output) override;
    void detachCamera() override;

    // The camera was unplugged: the stream stops and stays unavailable.
    void lose();
    // The clock frames are due and stamped by (microseconds); the steady clock unless a test sets
    // another before the stream starts.
    void setClock(MonotonicClock clock);
    // Test seam: runs on the drawing thread before each frame is drawn.
    void setDrawingHook(std::function<void()> hook);
    qint64 framesSent() const { return m_framesSent; }
    // Frame times that passed while every buffer of the stream held a frame the receiver had not
    // come for yet (the receiving thread was held up): frames a camera would have taken and this
    // one did not. Over the stream's life.
    qint64 framesMissed() const { return m_framesMissed; }
    QVideoSink *currentSink() const;

private:
    // A frame being drawn ahead of its time, on a thread of its own.
    struct Ahead {
        qint64 slot;
        std::future<QVideoFrame> frame;
    };

    void pushFrame();
    void drawAhead(qint64 slot);
    // Whether the first buffered frame is drawn; there must be one.
    bool frontIsDrawn() const;
    void dropDrawnAhead();
    void restartTimer();
    void scheduleNextFrame();
    qint64 streamTimeUs() const;

    QPointer<SimVideoInputSource> m_source;
    CameraReference m_device;
    QMediaCaptureSession *m_session = nullptr;
    QPointer<QVideoSink> m_sink;
    QPointer<QObject> m_output;
    CameraFormat m_format;
    bool m_active = false;
    bool m_lost = false;
    QTimer m_timer;
    MonotonicClock m_now = steadyClock();
    std::function<void()> m_drawingHook;
    qint64 m_startUs = 0;
    // The stream's buffers: frames drawn or being drawn that the receiver has not taken yet.
    static constexpr int kDrawnAtOnce = 3;
    // How often a due frame still being drawn is looked for.
    static constexpr int kDrawingPollMs = 1;
    std::vector<std::shared_ptr<SimScene>> m_scenes;
    std::deque<Ahead> m_ahead;
    // The last frames handed over; the receivers are done with them after a few frame times.
    static constexpr std::size_t kHeldDelivered = 3;
    std::deque<QVideoFrame> m_delivered;
    qint64 m_framesSent = 0;
    qint64 m_framesMissed = 0;
    // Frames are due at fixed times from the format's start, so that a late one does not put the
    // rest late too.
    qint64 m_originUs = 0;
    qint64 m_intervalUs = 0;
    qint64 m_nextSlot = 1;
    qint64 m_missedAtStart = 0;
};

} // namespace platform::sim
