#pragma once

#include "platform/media/CaptureStream.h"
#include "platform/sim/SimScene.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

class QVideoSink;

namespace platform::sim {

class SimVideoInputSource;

// A rig camera's stream: while active it pushes the generated scene into the routed sink at the
// format's size and frame rate, as NV12, YUYV or RGBA frames for those formats and BGRA for the
// rest (what a decoder would hand over). Its capture session has no camera: the picture does not
// come from the media stack.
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
    qint64 framesSent() const { return m_framesSent; }
    QVideoSink *currentSink() const;

private:
    void pushFrame();
    void restartTimer();

    QPointer<SimVideoInputSource> m_source;
    CameraReference m_device;
    QMediaCaptureSession *m_session = nullptr;
    QPointer<QVideoSink> m_sink;
    QPointer<QObject> m_output;
    CameraFormat m_format;
    bool m_active = false;
    bool m_lost = false;
    QTimer m_timer;
    QElapsedTimer m_clock;
    SimScene m_scene;
    qint64 m_framesSent = 0;
};

} // namespace platform::sim
