#pragma once

#include "platform/media/CameraFormat.h"
#include "platform/media/CameraReference.h"

#include <QObject>

class QMediaCaptureSession;
class QVideoSink;

namespace platform {

// One opened camera with its capture session: the picture side of a camera, as the manager drives
// it. Lives on the GUI thread.
class CaptureStream : public QObject {
    Q_OBJECT
public:
    explicit CaptureStream(QObject *parent = nullptr) : QObject(parent) {}
    ~CaptureStream() override = default;

    virtual CameraReference device() const = 0;
    virtual bool isAvailable() const = 0;
    virtual bool isActive() const = 0;
    virtual void setActive(bool active) = 0;
    virtual CameraFormat cameraFormat() const = 0;
    virtual void setCameraFormat(const CameraFormat &format) = 0;

    // The session the stream feeds; recording and photos attach to it.
    virtual QMediaCaptureSession *captureSession() const = 0;
    // Routing: frames go to a sink, or to a video output object (a QVideoWidget or anything
    // with an invokable videoSink()). Null clears.
    virtual void setVideoSink(QVideoSink *sink) = 0;
    virtual void setVideoOutput(QObject *output) = 0;
    // Detaches the camera from the session, before the stream is torn down.
    virtual void detachCamera() = 0;

signals:
    void activeChanged(bool active);
};

} // namespace platform
