#include "platform/media/QtVideoInputSource.h"

#include "platform/media/QtCaptureStream.h"

#include <QCameraDevice>

namespace platform {

QtVideoInputSource::QtVideoInputSource(QObject *parent) : VideoInputSource(parent)
{
    connect(&m_mediaDevices, &QMediaDevices::videoInputsChanged, this, &VideoInputSource::videoInputsChanged);
}

QList<CameraReference> QtVideoInputSource::videoInputs() const
{
    // The device-list refresh calls this on the thread pool: a slow driver must not hold the GUI.
    QList<CameraReference> list;
    const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
    for (const QCameraDevice &device : inputs)
        list.append(QtCaptureStream::referenceOf(device));
    return list;
}

CaptureStream *QtVideoInputSource::createStream(const CameraReference &device, QObject *parent)
{
    for (const QCameraDevice &candidate : QMediaDevices::videoInputs()) {
        if (candidate.id() == device.id)
            return new QtCaptureStream(candidate, parent);
    }
    // The camera went away between listing and opening: a stream that is never available.
    return new QtCaptureStream(QCameraDevice(), parent);
}

} // namespace platform
