/*
 * Declares the capture stream over a real QCamera, together with the static conversions from Qt's
 * camera types.
 */
#pragma once

#include "platform/media/CaptureStream.h"

#include <QCameraDevice>
#include <QCameraFormat>

class QCamera;

namespace platform {

class QtCaptureStream : public CaptureStream {
    Q_OBJECT
public:
    QtCaptureStream(const QCameraDevice &device, QObject *parent = nullptr);
    ~QtCaptureStream() override;

    // Static, so that the input source can list cameras without opening them.
    static CameraReference referenceOf(const QCameraDevice &device);
    static CameraFormat formatOf(const QCameraFormat &format);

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

private:
    // Kept for the stream's lifetime, since the reference and the list of selectable formats are
    // read from it on demand.
    QCameraDevice m_device;
    // Both are children of the stream, set once in the constructor; callers of captureSession()
    // must not delete what they get.
    QCamera *m_camera = nullptr;
    QMediaCaptureSession *m_session = nullptr;
};

} // namespace platform
