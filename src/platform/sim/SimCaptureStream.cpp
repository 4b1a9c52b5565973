#include "platform/sim/SimCaptureStream.h"

#include "platform/sim/SimFrames.h"
#include "platform/sim/SimVideoInputSource.h"

#include <QDebug>
#include <QMediaCaptureSession>
#include <QScopeGuard>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform::sim {

SimCaptureStream::SimCaptureStream(SimVideoInputSource *source, const CameraReference &device, QObject *parent)
    : CaptureStream(parent), m_source(source), m_device(device)
{
    m_session = new QMediaCaptureSession(this);
    if (!device.formats.isEmpty())
        m_format = device.formats.first();
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SimCaptureStream::pushFrame);
}

// Frames still being drawn are waited for (a future of std::async joins its thread).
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
        m_startUs = m_now();
        m_missedAtStart = m_framesMissed;
        restartTimer();
    } else {
        m_timer.stop();
        dropDrawnAhead();
        if (m_framesMissed > m_missedAtStart)
            qWarning().nospace() << "[SimCamera] 模拟摄像头出帧跟不上帧率, 本次漏 " << m_framesMissed - m_missedAtStart
                                 << " 帧 (" << m_format.resolution << " @ " << m_format.maxFps << " FPS)";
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

void SimCaptureStream::setClock(MonotonicClock clock)
{
    m_now = std::move(clock);
}

void SimCaptureStream::setDrawingHook(std::function<void()> hook)
{
    m_drawingHook = std::move(hook);
}

qint64 SimCaptureStream::streamTimeUs() const
{
    return m_now() - m_startUs;
}

void SimCaptureStream::restartTimer()
{
    const double fps = m_format.maxFps > 0 ? m_format.maxFps : 30.0;
    m_intervalUs = std::max<qint64>(1000, std::llround(1e6 / fps));
    m_originUs = streamTimeUs();
    m_nextSlot = 1;
    // Frames drawn for the format before have the wrong size.
    dropDrawnAhead();
    scheduleNextFrame();
}

void SimCaptureStream::scheduleNextFrame()
{
    // A frame whose time has come and that is drawn goes out on the next pass of the event loop;
    // otherwise the stream wakes when the next frame is due.
    const qint64 nowUs = streamTimeUs();
    const qint64 current = (nowUs - m_originUs) / m_intervalUs;
    if (!m_ahead.empty() && m_ahead.front().slot <= current) {
        // A frame still being drawn is looked for again shortly rather than waited for.
        m_timer.start(frontIsDrawn() ? 0 : kDrawingPollMs);
        return;
    }
    const qint64 dueUs = m_originUs + (current + 1) * m_intervalUs;
    m_timer.start(int((std::max<qint64>(0, dueUs - nowUs) + 999) / 1000));
}

void SimCaptureStream::drawAhead(qint64 slot)
{
    const QSize size = m_format.resolution.isEmpty() ? QSize(640, 480) : m_format.resolution;
    const auto pixelFormat = QVideoFrameFormat::PixelFormat(m_format.pixelFormat);
    // Stamped with the time it is due, as a camera stamps a frame with its capture.
    const qint64 dueUs = m_originUs + slot * m_intervalUs;
    FrameOptions options;
    options.frameRate = m_format.maxFps;
    options.startTimeUs = dueUs;
    // A scene keeps its backdrop from frame to frame; one is drawn on by one thread at a time, and
    // held by its task until that task is let go.
    auto freeScene = std::find_if(m_scenes.begin(), m_scenes.end(),
                                  [](const std::shared_ptr<SimScene> &scene) { return scene.use_count() == 1; });
    if (freeScene == m_scenes.end())
        freeScene = m_scenes.insert(m_scenes.end(), std::make_shared<SimScene>());
    std::shared_ptr<SimScene> scene = *freeScene;
    // A frame handed over a while ago is let go on the drawing thread: where nobody holds it any
    // more, its memory (33 MB at 4K) goes back there and not on the receiving thread.
    QVideoFrame retired;
    if (m_delivered.size() > kHeldDelivered) {
        retired = m_delivered.front();
        m_delivered.pop_front();
    }
    m_ahead.push_back({slot, std::async(std::launch::async, [size, pixelFormat, options, scene, hook = m_drawingHook,
                                                             retired = std::move(retired)]() mutable {
                           retired = QVideoFrame();
                           if (hook)
                               hook();
                           QImage scratch;
                           const qint64 ms = options.startTimeUs / 1000;
                           return drawVideoFrame(
                               size, pixelFormat, [&](QImage &canvas) { scene->paint(canvas, ms); }, scratch,
                               options);
                       })});
}

bool SimCaptureStream::frontIsDrawn() const
{
    return m_ahead.front().frame.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void SimCaptureStream::dropDrawnAhead()
{
    // Each waits for its drawing to end: the scene it uses is drawn on next.
    m_ahead.clear();
    m_delivered.clear();
}

void SimCaptureStream::pushFrame()
{
    // Whatever happens below, the stream wakes again.
    const auto next = qScopeGuard([this] { scheduleNextFrame(); });
    const qint64 current = (streamTimeUs() - m_originUs) / m_intervalUs;
    const QSize size = m_format.resolution.isEmpty() ? QSize(640, 480) : m_format.resolution;
    if ((size.width() & 1) || (size.height() & 1))
        return;
    // Like a camera with a few buffers: a frame is taken while a buffer is free and waits in it
    // until the receiver comes for it, late if the receiver is held up; a frame whose time comes
    // while every buffer is full is never taken, and counted. The next frame is drawn while the
    // stream waits for its time.
    for (; m_nextSlot <= current + 1; ++m_nextSlot) {
        if (int(m_ahead.size()) < kDrawnAtOnce)
            drawAhead(m_nextSlot);
        else if (m_nextSlot <= current)
            ++m_framesMissed;
        else
            break;
    }
    // A due frame still being drawn comes out once it is drawn, late as a camera's frame is when
    // its exposure runs long. Waiting for it here would hold the thread the frames arrive on, and
    // with it the preview and the processed pictures on their way to the recording: a 4K frame
    // can take longer to draw than a frame lasts.
    if (m_ahead.empty() || m_ahead.front().slot > current || !frontIsDrawn())
        return;
    const QVideoFrame frame = m_ahead.front().frame.get();
    m_ahead.pop_front();
    QVideoSink *sink = currentSink();
    if (!sink || !frame.isValid())
        return;
    ++m_framesSent;
    m_delivered.push_back(frame);
    sink->setVideoFrame(frame);
}

} // namespace platform::sim
