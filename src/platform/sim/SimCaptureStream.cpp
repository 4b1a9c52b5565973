#include "platform/sim/SimCaptureStream.h"

#include "platform/sim/SimFrames.h"
#include "platform/sim/SimVideoInputSource.h"

#include <QMediaCaptureSession>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <cmath>

namespace platform::sim {

SimCaptureStream::SimCaptureStream(SimVideoInputSource *source, const CameraReference &device, QObject *parent)
    : CaptureStream(parent), m_source(source), m_device(device)
{
    m_session = new QMediaCaptureSession(this);
    if (!device.formats.isEmpty())
        m_format = device.formats.first();
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SimCaptureStream::pushFrame);
}

SimCaptureStream::~SimCaptureStream() = default;

CameraReference SimCaptureStream::device() const
{
    return m_device;
}

bool SimCaptureStream::isAvailable() const
{
    return !m_lost && m_source && m_source->isListed(m_device.id);
}

bool SimCaptureStream::isActive() const
{
    return m_active;
}

void SimCaptureStream::setActive(bool active)
{
    if (active && !isAvailable())
        active = false;
    if (active == m_active)
        return;
    m_active = active;
    if (active) {
        m_clock.start();
        restartTimer();
    } else {
        m_timer.stop();
    }
    emit activeChanged(active);
}

CameraFormat SimCaptureStream::cameraFormat() const
{
    return m_format;
}

void SimCaptureStream::setCameraFormat(const CameraFormat &format)
{
    // Like a driver, accept only what the device lists.
    if (!m_device.formats.contains(format))
        return;
    m_format = format;
    if (m_active)
        restartTimer();
}

QMediaCaptureSession *SimCaptureStream::captureSession() const
{
    return m_session;
}

void SimCaptureStream::setVideoSink(QVideoSink *sink)
{
    m_sink = sink;
    m_session->setVideoSink(sink);
}

void SimCaptureStream::setVideoOutput(QObject *output)
{
    m_output = output;
    m_session->setVideoOutput(output);
}

void SimCaptureStream::detachCamera()
{
    m_session->setCamera(nullptr);
}

void SimCaptureStream::lose()
{
    m_lost = true;
    setActive(false);
}

QVideoSink *SimCaptureStream::currentSink() const
{
    if (m_sink)
        return m_sink;
    if (!m_output)
        return nullptr;
    if (auto *sink = qobject_cast<QVideoSink *>(m_output.data()))
        return sink;
    QVideoSink *sink = nullptr;
    QMetaObject::invokeMethod(m_output.data(), "videoSink", Qt::DirectConnection, Q_RETURN_ARG(QVideoSink *, sink));
    return sink;
}

void SimCaptureStream::restartTimer()
{
    double fps = m_format.maxFps > 0 ? m_format.maxFps : 30.0;
    m_timer.start(std::max(1, int(std::lround(1000.0 / fps))));
}

void SimCaptureStream::pushFrame()
{
    QVideoSink *sink = currentSink();
    const QSize size = m_format.resolution.isEmpty() ? QSize(640, 480) : m_format.resolution;
    if (!sink || (size.width() & 1) || (size.height() & 1))
        return;
    const QImage picture = m_scene.render(size, m_clock.elapsed());
    FrameOptions options;
    options.frameRate = m_format.maxFps;
    options.startTimeUs = m_clock.elapsed() * 1000;
    const QVideoFrame frame = makeVideoFrame(picture, QVideoFrameFormat::PixelFormat(m_format.pixelFormat), options);
    if (!frame.isValid())
        return;
    ++m_framesSent;
    sink->setVideoFrame(frame);
}

} // namespace platform::sim
