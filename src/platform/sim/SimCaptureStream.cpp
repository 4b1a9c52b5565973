#include "platform/sim/SimCaptureStream.h"

#include "platform/sim/SimVideoInputSource.h"

#include <QMediaCaptureSession>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <cmath>
#include <cstring>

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
    QVideoFrameFormat::PixelFormat pixelFormat = QVideoFrameFormat::Format_BGRA8888;
    if (m_format.pixelFormat == QVideoFrameFormat::Format_NV12)
        pixelFormat = QVideoFrameFormat::Format_NV12;
    else if (m_format.pixelFormat == QVideoFrameFormat::Format_RGBA8888)
        pixelFormat = QVideoFrameFormat::Format_RGBA8888;
    QVideoFrameFormat frameFormat(size, pixelFormat);
    frameFormat.setFrameRate(m_format.maxFps);
    if (pixelFormat == QVideoFrameFormat::Format_NV12) {
        // What toNv12 writes; left undefined, readers guess BT.709 for HD sizes.
        frameFormat.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
        frameFormat.setColorRange(QVideoFrameFormat::ColorRange_Video);
    }
    QVideoFrame frame(frameFormat);
    if (!frame.map(QVideoFrame::WriteOnly))
        return;
    if (pixelFormat == QVideoFrameFormat::Format_NV12) {
        const QByteArray nv12 = toNv12(picture);
        const int w = size.width();
        const int h = size.height();
        for (int row = 0; row < h; ++row)
            std::memcpy(frame.bits(0) + row * frame.bytesPerLine(0), nv12.constData() + row * w, std::size_t(w));
        for (int row = 0; row < h / 2; ++row)
            std::memcpy(frame.bits(1) + row * frame.bytesPerLine(1), nv12.constData() + w * h + row * w,
                        std::size_t(w));
    } else {
        const QImage converted = pixelFormat == QVideoFrameFormat::Format_RGBA8888
            ? picture.convertToFormat(QImage::Format_RGBA8888)
            : picture; // ARGB32 in memory is B, G, R, A on little-endian machines
        const int bytes = size.width() * 4;
        for (int row = 0; row < size.height(); ++row)
            std::memcpy(frame.bits(0) + row * frame.bytesPerLine(0), converted.constScanLine(row), std::size_t(bytes));
    }
    frame.unmap();
    frame.setStartTime(m_clock.elapsed() * 1000);
    ++m_framesSent;
    sink->setVideoFrame(frame);
}

} // namespace platform::sim
