#pragma once

#include "platform/media/CameraReference.h"

#include <QList>
#include <QObject>

#include <memory>

namespace platform {

class CaptureStream;

// The system's video inputs and the way to open one. `videoInputs` may be called from any thread
// (the device-list refresh enumerates on the thread pool); the object itself and the streams it
// creates live on the GUI thread.
class VideoInputSource : public QObject {
    Q_OBJECT
public:
    explicit VideoInputSource(QObject *parent = nullptr) : QObject(parent) {}
    ~VideoInputSource() override = default;

    virtual QList<CameraReference> videoInputs() const = 0;
    virtual CaptureStream *createStream(const CameraReference &device, QObject *parent) = 0;

signals:
    // The system's list changed; emitted on the GUI thread.
    void videoInputsChanged();
};

// The process's source: the simulated rig's cameras when the platform services are the rig's,
// else the media stack's. Created on first use, which must be on the GUI thread.
std::shared_ptr<VideoInputSource> videoInputSource();

} // namespace platform
