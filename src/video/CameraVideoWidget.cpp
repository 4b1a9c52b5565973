#include "video/CameraVideoWidget.h"

#include "portraitprocessor/PortraitProcessor.h"
#include "video/FrameProcessorWorker.h"
#include "video/QueuedHandOff.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QVideoSink>

#include <algorithm>

CameraVideoWidget::CameraVideoWidget(QWidget *parent) : QWidget(parent), m_sink(new QVideoSink(this))
{
    createWorker();
}

CameraVideoWidget::~CameraVideoWidget()
{
    stopWorker();
}

void CameraVideoWidget::createWorker()
{
    m_worker = new FrameProcessorWorker();
    m_worker->moveToThread(&m_workerThread);
    // The processor has no parent, so it does not follow the worker on its own; its signals and
    // deferred work belong on the same thread as its frames.
    m_worker->processor()->moveToThread(&m_workerThread);
    // Deleted on its own thread as the thread ends, so that the GL objects of the filter path go
    // with the context that made them; queued settings still waiting are dropped with it.
    connect(&m_workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_workerThread.start();
}

void CameraVideoWidget::stopWorker()
{
    if (!m_worker)
        return;
    {
        handoff::Send send;
        m_worker->stop();
        m_worker = nullptr;
        m_workerThread.quit();
    }
    m_workerThread.wait();
    handoff::receive();
}

template <typename Apply>
void CameraVideoWidget::postToWorker(Apply apply)
{
    if (!m_worker)
        return;
    FrameProcessorWorker *worker = m_worker;
    handoff::Send send;
    QMetaObject::invokeMethod(
        worker,
        [worker, apply] {
            handoff::receive();
            QMutexLocker lock(&worker->mutex);
            if (PortraitProcessor *processor = worker->processor())
                apply(*processor);
        },
        Qt::QueuedConnection);
}

void CameraVideoWidget::setEffect(int value)
{
    effect = value;
}

void CameraVideoWidget::setMaxFps(int fps)
{
    maxFps = std::max(fps, 0);
}

void CameraVideoWidget::setBeautifyMode(int mode)
{
    // The processor's own locks cover a call from this thread while a frame is in progress.
    if (m_worker && m_worker->processor())
        m_worker->processor()->setBeautifyMode(mode);
}

bool CameraVideoWidget::setFilterLutPath(const QString &path)
{
    if (path.isEmpty() || !m_worker)
        return false;
    postToWorker([path](PortraitProcessor &p) { p.loadLut(path); });
    return true;
}

void CameraVideoWidget::clearFilterLut()
{
    postToWorker([](PortraitProcessor &p) { p.clearLut(); });
}

void CameraVideoWidget::setFilterPreset(int preset)
{
    postToWorker([preset](PortraitProcessor &p) { p.setFilterPreset(preset); });
}

void CameraVideoWidget::setFilterPresetIntensity(float intensity)
{
    postToWorker([intensity](PortraitProcessor &p) { p.setFilterPresetIntensity(intensity); });
}

void CameraVideoWidget::setFilterLutIntensity(float intensity)
{
    postToWorker([intensity](PortraitProcessor &p) { p.setFilterLutIntensity(intensity); });
}

void CameraVideoWidget::setBackgroundImage(const QImage &image)
{
    postToWorker([image](PortraitProcessor &p) { p.setBackgroundImage(image); });
}

void CameraVideoWidget::setBlurIntensity(int kernel)
{
    postToWorker([kernel](PortraitProcessor &p) { p.setBlurIntensity(kernel); });
}

void CameraVideoWidget::setGreenPresetColor(int preset)
{
    postToWorker([preset](PortraitProcessor &p) { p.setChromaKeyPresetColor(preset); });
}

void CameraVideoWidget::setGreenTolerance(int tolerance)
{
    postToWorker([tolerance](PortraitProcessor &p) { p.setChromaKeyTolerance(tolerance); });
}

void CameraVideoWidget::setGreenFeatherRadius(int radius)
{
    postToWorker([radius](PortraitProcessor &p) { p.setChromaKeyFeatherRadius(radius); });
}

void CameraVideoWidget::setGreenSpillSuppression(float amount)
{
    postToWorker([amount](PortraitProcessor &p) { p.setChromaKeySpillSuppression(amount); });
}

void CameraVideoWidget::setBeautySmooth(float strength)
{
    postToWorker([strength](PortraitProcessor &p) { p.setBeautySmooth(strength); });
}

void CameraVideoWidget::setBeautyWhitening(float strength)
{
    postToWorker([strength](PortraitProcessor &p) { p.setBeautyWhitening(strength); });
}

void CameraVideoWidget::setBeautySlimFace(float strength)
{
    postToWorker([strength](PortraitProcessor &p) { p.setBeautySlimFace(strength); });
}

void CameraVideoWidget::setBeautyBigEye(float strength)
{
    postToWorker([strength](PortraitProcessor &p) { p.setBeautyBigEye(strength); });
}

void CameraVideoWidget::setBeautyBlemish(float strength)
{
    postToWorker([strength](PortraitProcessor &p) { p.setBeautyBlemish(strength); });
}

void CameraVideoWidget::setBeautyUnderEye(float strength)
{
    postToWorker([strength](PortraitProcessor &p) { p.setBeautyUnderEye(strength); });
}

void CameraVideoWidget::setBeautyTeethWhite(float strength)
{
    postToWorker([strength](PortraitProcessor &p) { p.setBeautyTeethWhite(strength); });
}

void CameraVideoWidget::setBeautyEyeBrighten(float strength)
{
    postToWorker([strength](PortraitProcessor &p) { p.setBeautyEyeBrighten(strength); });
}

void CameraVideoWidget::setBeautyLipstickStrength(float strength)
{
    postToWorker([strength](PortraitProcessor &p) { p.setBeautyLipstickStrength(strength); });
}

void CameraVideoWidget::setBeautyLipstickColor(int r, int g, int b)
{
    postToWorker([r, g, b](PortraitProcessor &p) { p.setBeautyLipstickColor(r, g, b); });
}

void CameraVideoWidget::setBeautyBlusherStrength(float strength)
{
    postToWorker([strength](PortraitProcessor &p) { p.setBeautyBlusherStrength(strength); });
}

void CameraVideoWidget::setBeautyBlusherColor(int r, int g, int b)
{
    postToWorker([r, g, b](PortraitProcessor &p) { p.setBeautyBlusherColor(r, g, b); });
}

void CameraVideoWidget::setLowLatencyMode(bool on)
{
    postToWorker([on](PortraitProcessor &p) { p.setLowLatencyMode(on); });
}

void CameraVideoWidget::setBackgroundLowLatency(bool on)
{
    postToWorker([on](PortraitProcessor &p) { p.setFastBackgroundMode(on); });
}

void CameraVideoWidget::setFeatherDownscale(int factor)
{
    postToWorker([factor](PortraitProcessor &p) { p.setFeatherDownscale(factor); });
}

void CameraVideoWidget::setMaxProcessingSize(int maxWidth, int maxHeight)
{
    postToWorker([maxWidth, maxHeight](PortraitProcessor &p) { p.setMaxProcessingSize(maxWidth, maxHeight); });
}

void CameraVideoWidget::setResizeOptimizationEnabled(bool on)
{
    postToWorker([on](PortraitProcessor &p) { p.setResizeOptimizationEnabled(on); });
}

QVideoSink *CameraVideoWidget::videoSink() const
{
    return m_sink;
}

void CameraVideoWidget::setMirrorH(bool on)
{
    if (m_mirrorH == on)
        return;
    m_mirrorH = on;
    pushTransform();
}

void CameraVideoWidget::setMirrorV(bool on)
{
    if (m_mirrorV == on)
        return;
    m_mirrorV = on;
    pushTransform();
}

void CameraVideoWidget::setRotation(int degrees)
{
    const int folded = ((degrees % 360) + 360) % 360;
    if (m_rotation == folded)
        return;
    m_rotation = folded;
    pushTransform();
}

void CameraVideoWidget::pushTransform()
{
    // The cached picture was drawn with the old transform.
    {
        QMutexLocker lock(&m_pictureMutex);
        m_lastPicture = QImage();
    }
    update();
}
