/*
 * Runs one real camera through Qt Multimedia and translates Qt's device and format types into the
 * platform's plain ones. The constructor creates the camera and its session as children of the
 * stream and joins them, so pictures flow from the camera through the session to the sink or
 * output set on it. Nothing is captured until the stream is set active.
 */
#include "platform/media/QtCaptureStream.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QVideoSink>

namespace platform {

QtCaptureStream::QtCaptureStream(const QCameraDevice &device, QObject *parent)
    : CaptureStream(parent), m_device(device)
{
    m_camera = new QCamera(device, this);
    m_session = new QMediaCaptureSession(this);
    m_session->setCamera(m_camera);
    // Signal to signal: listeners hear of a change when QCamera reports it, not when setActive is
    // called.
    connect(m_camera, &QCamera::activeChanged, this, &CaptureStream::activeChanged);
}

QtCaptureStream::~QtCaptureStream()
{
    // The children are deleted only after this body, the camera first as it was created first, so
    // the session lets go of it here.
    if (m_session)
        m_session->setCamera(nullptr);
}

CameraReference QtCaptureStream::referenceOf(const QCameraDevice &device)
{
    CameraReference ref;
    ref.id = device.id();
    ref.description = device.description();
    const QList<QCameraFormat> formats = device.videoFormats();
    for (const QCameraFormat &format : formats)
        ref.formats.append(formatOf(format));
    return ref;
}

CameraFormat QtCaptureStream::formatOf(const QCameraFormat &format)
{
    CameraFormat out;
    out.resolution = format.resolution();
    // Kept as the enum's number; the simulated stream casts it back to
    // QVideoFrameFormat::PixelFormat.
    out.pixelFormat = int(format.pixelFormat());
    out.minFps = format.minFrameRate();
    out.maxFps = format.maxFrameRate();
    return out;
}

CameraReference QtCaptureStream::device() const
{
    return referenceOf(m_device);
}

bool QtCaptureStream::isAvailable() const
{
    return m_camera && m_camera->isAvailable();
}

bool QtCaptureStream::isActive() const
{
    return m_camera && m_camera->isActive();
}

void QtCaptureStream::setActive(bool active)
{
    if (m_camera)
        m_camera->setActive(active);
}

CameraFormat QtCaptureStream::cameraFormat() const
{
    return m_camera ? formatOf(m_camera->cameraFormat()) : CameraFormat();
}

void QtCaptureStream::setCameraFormat(const CameraFormat &format)
{
    if (!m_camera)
        return;
    // A CameraFormat cannot be turned back into a QCameraFormat, so the device's own list is
    // searched for the first one that converts to an equal value. A format that is not listed
    // leaves the current one in place.
    for (const QCameraFormat &candidate : m_device.videoFormats()) {
        if (formatOf(candidate) == format) {
            m_camera->setCameraFormat(candidate);
            return;
        }
    }
}

QMediaCaptureSession *QtCaptureStream::captureSession() const
{
    return m_session;
}

void QtCaptureStream::setVideoSink(QVideoSink *sink)
{
    m_session->setVideoSink(sink);
}

void QtCaptureStream::setVideoOutput(QObject *output)
{
    m_session->setVideoOutput(output);
}

void QtCaptureStream::detachCamera()
{
    m_session->setCamera(nullptr);
}

} // namespace platform
