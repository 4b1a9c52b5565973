#pragma once

#include "platform/media/VideoInputSource.h"

#include <QMediaDevices>

namespace platform {

// The media stack's cameras (QMediaDevices) and streams over QCamera.
class QtVideoInputSource : public VideoInputSource {
    Q_OBJECT
public:
    explicit QtVideoInputSource(QObject *parent = nullptr);

    QList<CameraReference> videoInputs() const override;
    CaptureStream *createStream(const CameraReference &device, QObject *parent) override;

private:
    QMediaDevices m_mediaDevices;
};

} // namespace platform
