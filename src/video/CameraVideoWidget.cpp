/*
 * Takes camera frames from a video sink on the GUI thread, shows them in an embedded native window
 * and passes them to a worker thread when an effect or an output needs a converted image. One
 * atomic flag and one pending slot regulate the traffic: a result clears the flag, lets the
 * waiting frame leave and only then feeds the outputs and the preview. Settings travel as queued
 * calls through the same worker event queue as the frames. Cross-thread posts are made under a
 * handoff::Send and answered by handoff::receive on the other side, and new posts have to keep
 * that pairing. The worker has to be stopped before the thread member is destroyed.
 */
#include "video/CameraVideoWidget.h"

#include "app/Configer.h"
#include "portraitprocessor/FrameColour.h"
#include "portraitprocessor/ImageConverter.h"
#include "video/FrameProcessorWorker.h"
#include "video/ImageTransform.h"
#include "video/IVirtualCameraSink.h"
#include "video/QueuedHandOff.h"
#include "video/RhiVideoWindow.h"

#include <QDebug>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QMutexLocker>
#include <QSemaphore>
#include <QVBoxLayout>
#include <QVideoSink>

#include <algorithm>

namespace {

// The busy polls allow 200 x 10 ms = 2000 ms. With the quit and terminate waits, stopping a worker
// that never becomes idle can block the calling thread for about 5 seconds.
constexpr int kBusyPollMs = 10;
constexpr int kBusyPolls = 200;
constexpr int kQuitWaitMs = 2000;
constexpr int kTerminateWaitMs = 1000;

// Returns string literals, so callers have nothing to free. A value without a case reads
// "Undefined"; logFirstFrame prints the number beside the name so that such values can still be
// told apart.
const char *colorSpaceName(QVideoFrameFormat::ColorSpace space)
{
    switch (space) {
    case QVideoFrameFormat::ColorSpace_BT601:
        return "BT601";
    case QVideoFrameFormat::ColorSpace_BT709:
        return "BT709";
    case QVideoFrameFormat::ColorSpace_AdobeRgb:
        return "AdobeRgb";
    case QVideoFrameFormat::ColorSpace_BT2020:
        return "BT2020";
    default:
        return "Undefined";
    }
}

const char *colorRangeName(QVideoFrameFormat::ColorRange range)
{
    switch (range) {
    case QVideoFrameFormat::ColorRange_Video:
        return "Limited";
    case QVideoFrameFormat::ColorRange_Full:
        return "Full";
    default:
        return "Unknown";
    }
}

} // namespace

CameraVideoWidget::CameraVideoWidget(QWidget *parent) : QWidget(parent), m_sink(new QVideoSink(this))
{
    // Both attributes tell Qt not to erase the widget before painting, which avoids a flash of
    // background behind the video.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);

    m_rhiWindow = new RhiVideoWindow();
    // The container owns the window from here on.
    m_container = QWidget::createWindowContainer(m_rhiWindow, this);
    m_container->setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_container);

    // A local class cannot carry Q_OBJECT, so it has no signals of its own; its mouse input
    // reaches the widget through the event filter installed below. It fills its whole rectangle
    // because WA_OpaquePaintEvent promises Qt that no pixel is left unpainted.
    class InputMask : public QWidget {
    public:
        using QWidget::QWidget;
        ~InputMask() override = default;

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), Qt::black);
        }
    };
    m_inputMask = new InputMask(this);
    // With tracking on, moves arrive even when no button is held; handlePreviewDragMove ignores
    // them unless a press has started a drag.
    m_inputMask->setMouseTracking(true);
    m_inputMask->setFocusPolicy(Qt::ClickFocus);
    m_inputMask->setAutoFillBackground(false);
    m_inputMask->setAttribute(Qt::WA_NoSystemBackground, false);
    m_inputMask->setAttribute(Qt::WA_OpaquePaintEvent, true);
    m_inputMask->setCursor(Qt::ArrowCursor);
    m_inputMask->installEventFilter(this);
    // The mask is not in the layout, so nothing but this call and resizeEvent keeps it the size of
    // the widget.
    m_inputMask->setGeometry(rect());
    m_inputMask->raise();

    connect(m_rhiWindow, &RhiVideoWindow::mousePressed, this, &CameraVideoWidget::onRhiMousePressed);
    connect(m_rhiWindow, &RhiVideoWindow::mouseMoved, this, &CameraVideoWidget::handlePreviewDragMove);
    connect(m_rhiWindow, &RhiVideoWindow::mouseReleased, this,
            [this](Qt::MouseButton button, QPointF) { onRhiMouseReleased(button); });
    connect(m_rhiWindow, &RhiVideoWindow::firstFramePresented, this,
            [] { qInfo() << "[CV-DIAG] RhiVideoWindow first frame presented"; });
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &CameraVideoWidget::onFrameReceived);

    // Read before the worker exists, so that the first frame is already converted with the
    // configured choice. drawDirect uses the member, the other conversions the FrameColour
    // setting, and the two have to stay equal for direct and converted pictures to match in
    // colour.
    m_assumeBt601 = Configer::instance()->getBool(QStringLiteral("Camera/AssumeBT601WhenUnknown"), true);
    // The worker's and the photo's conversions read the choice from there.
    FrameColour::setAssumeBt601WhenUnknown(m_assumeBt601);
    qInfo().noquote() << "[CV-DIAG] colorSpace 未声明时 fallback:"
                      << (m_assumeBt601 ? QStringLiteral("BT.601 (跟 OBS/VLC 一致, 默认)") : QStringLiteral("BT.709"))
                      << "[CameraConfig.ini Camera/AssumeBT601WhenUnknown]";

    createWorker();
}

// Stops the worker while all members are still alive: destroying a QThread that is still running
// is a fatal error in Qt, and late signals must not reach a half-destroyed widget.
CameraVideoWidget::~CameraVideoWidget()
{
    qDebug() << "[CameraVideoWidget] 析构开始";
    disconnect(m_sink, nullptr, this, nullptr);
    if (m_worker) {
        disconnect(this, nullptr, m_worker, nullptr);
        disconnect(m_worker, nullptr, this, nullptr);
    }
    stopWorker();
    qDebug() << "[CameraVideoWidget] 析构完成";
}

// Does nothing when a worker exists. The worker is created without a parent because Qt refuses to
// move an object that has one to another thread, which leaves stopWorker responsible for deleting
// it.
void CameraVideoWidget::createWorker()
{
    if (m_worker)
        return;
    m_worker = new FrameProcessorWorker();
    m_worker->moveToThread(&m_workerThread);
    // The processor has no parent, so it does not follow the worker on its own; its signals and
    // deferred work belong on the same thread as its frames.
    if (auto *object = dynamic_cast<QObject *>(m_worker->processor()))
        object->moveToThread(&m_workerThread);
    // The connection type is left automatic: the worker lives on another thread, so frames and
    // results cross as queued events, and processFrame runs there while onFrameProcessed runs
    // here.
    connect(this, &CameraVideoWidget::frameReady, m_worker, &FrameProcessorWorker::processFrame);
    connect(m_worker, &FrameProcessorWorker::frameProcessed, this, &CameraVideoWidget::onFrameProcessed);
    connect(m_worker, &FrameProcessorWorker::modelsLoadFinished, this, [this](bool segmentationLoaded) {
        handoff::receive();
        emit modelsLoadFinished(segmentationLoaded, FrameProcessorWorker::modelFolder());
    });
    m_workerThread.start(QThread::InheritPriority);
}

// Shuts down in a fixed order: cut the signals, ask the worker to stop, wait until it is idle,
// delete it on its own thread, then end the thread. Deleting has to come before quit, because the
// posted deletion needs a running event loop. A second call returns at once when there is neither
// a worker nor a running thread.
void CameraVideoWidget::stopWorker()
{
    if (!m_worker && !m_workerThread.isRunning())
        return;
    disconnect(m_sink, nullptr, this, nullptr);
    if (m_worker) {
        disconnect(this, nullptr, m_worker, nullptr);
        disconnect(m_worker, nullptr, this, nullptr);
        m_worker->stop();
    }
    // A frame in progress is finished (unanswered) before the worker goes.
    for (int i = 0; i < kBusyPolls && m_worker && m_worker->isBusy(); ++i)
        QThread::msleep(kBusyPollMs);

    if (m_worker && m_workerThread.isRunning() && !m_worker->isBusy()) {
        // On its own thread, so that the GL objects of the filter path go with the context that
        // made them. The worker's destructor picks the hand-off up and passes one back.
        FrameProcessorWorker *worker = m_worker;
        // Posted and then waited for rather than a blocking queued call, so that the hand-off
        // can be held exactly while the call is posted.
        QSemaphore deleted;
        bool delivered = false;
        {
            handoff::Send send;
            delivered = QMetaObject::invokeMethod(
                worker,
                [worker, &deleted] {
                    delete worker;
                    deleted.release();
                },
                Qt::QueuedConnection);
        }
        if (delivered) {
            deleted.acquire();
            handoff::receive();
            m_worker = nullptr;
        }
    }

    {
        // Ends the thread's event loop; without it the wait below would run into its full timeout.
        handoff::Send send;
        m_workerThread.quit();
    }
    if (!m_workerThread.wait(kQuitWaitMs)) {
        qWarning() << "[CameraVideoWidget] 工作线程超时, 强制终止";
        m_workerThread.terminate();
        m_workerThread.wait(kTerminateWaitMs);
    }
    handoff::receive();

    // Still set when the worker stayed busy through all polls, its thread was not running or the
    // deletion could not be posted. It is then deleted from the calling thread.
    if (m_worker) {
        delete m_worker;
        m_worker = nullptr;
    }

    // Frames keep arriving and are dropped for want of a worker.
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &CameraVideoWidget::onFrameReceived, Qt::UniqueConnection);

    {
        QMutexLocker lock(&m_imageMutex);
        m_lastImage = QImage();
    }
    // The answer that would have cleared this flag was disconnected above; left set, it would make
    // handOff park every later frame.
    m_inFlight.store(false);
    QMutexLocker lock(&m_pendingMutex);
    m_pendingFrame = QVideoFrame();
}

// The cap's timer changes at once on this thread, while the worker's clock changes through its
// event queue, between two frames and not during one.
void CameraVideoWidget::setClock(MonotonicClock clock)
{
    m_clock = clock;
    m_fpsTimer.setClock(clock);
    if (!m_worker)
        return;
    FrameProcessorWorker *worker = m_worker;
    handoff::Send send;
    QMetaObject::invokeMethod(
        worker,
        [worker, clock] {
            handoff::receive();
            worker->setClock(clock);
        },
        Qt::QueuedConnection);
}

void CameraVideoWidget::logFirstFrame(const QVideoFrame &frame)
{
    const QVideoFrameFormat format = frame.surfaceFormat();
    // The elapsed time reads -1 when markSinkReset has never started the timer.
    qDebug().noquote() << "[CV-DIAG] 首帧到达 sink reset 后"
                       << (m_sinkResetTimer.isValid() ? m_sinkResetTimer.elapsed() : qint64(-1))
                       << "ms valid=" << frame.isValid() << "size=" << frame.size()
                       << "pixelFormat=" << int(frame.pixelFormat()) << "colorSpace="
                       << QStringLiteral("%1(%2)").arg(QLatin1String(colorSpaceName(format.colorSpace())))
                              .arg(int(format.colorSpace()))
                       << "colorRange="
                       << QStringLiteral("%1(%2)").arg(QLatin1String(colorRangeName(format.colorRange())))
                              .arg(int(format.colorRange()));
}

// Decides the way of each frame: dropped, drawn directly, drawn directly and also converted for
// the outputs, or converted and shown from the result.
void CameraVideoWidget::onFrameReceived(const QVideoFrame &frame)
{
    // Comes before the tests below, so the first frame after a sink reset is logged even while the
    // widget is suspended or has no worker.
    if (!m_firstFrameLogged) {
        m_firstFrameLogged = true;
        logFirstFrame(frame);
    }
    if (!m_worker || m_suspended.load())
        return;
    // The cap counts from the last accepted frame and sheds load before anything else is done.
    if (maxFps > 0 && m_fpsTimer.isValid() && m_fpsTimer.elapsed() < 1000 / maxFps)
        return;
    // Only accepted frames restart the timer. With maxFps = 30 the limit is 1000 / 30 = 33, so a
    // frame at 32 ms is dropped and one at 33 ms passes. Frames dropped by the cap do not emit
    // frameDropped.
    m_fpsTimer.restart();

    const bool needsProcessing = m_worker->needsFilterOrBeautyProcessing();
    // A paused virtual camera still counts here as long as it is enabled, so its frames go on
    // being converted while only the push is withheld.
    const bool outputsWantImages = m_vcamEnabled || m_recordingActive;
    // onFrameProcessed reads this when a result comes back, so it is the latest accepted frame,
    // not the one that produced the result, that decides whether the result is shown.
    m_presentProcessed = effect != IPortraitProcessor::None || needsProcessing;

    if (effect == IPortraitProcessor::None && !needsProcessing && m_rhiWindow) {
        if (drawDirect(frame)) {
            // The outputs get the worker's images; the preview keeps the direct frames.
            if (outputsWantImages && m_workerThread.isRunning())
                handOff(frame);
            return;
        }
        // Not drawable as it is: the worker converts it and the result is shown instead.
        m_presentProcessed = true;
    }
    if (m_workerThread.isRunning())
        handOff(frame);
}

// Returns false without touching the preview when the frame cannot be mapped or is not usable
// NV12, and the caller then falls back to the worker. Mapping needs a non-const frame, hence the
// local handle, and every path after a successful map has to unmap it.
bool CameraVideoWidget::drawDirect(const QVideoFrame &frame)
{
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly))
        return false;
    const int width = mapped.width();
    const int height = mapped.height();
    if (mapped.pixelFormat() != QVideoFrameFormat::Format_NV12 || mapped.planeCount() < 2 || !mapped.bits(0)
        || !mapped.bits(1) || width <= 0 || height <= 0 || mapped.bytesPerLine(0) <= 0
        || mapped.bytesPerLine(1) <= 0) {
        mapped.unmap();
        return false;
    }
    // The matrix and range come from the frame's own format, with the configured fallback for
    // frames that do not declare a colour space.
    const FrameColour::Coding coding = FrameColour::decide(mapped.surfaceFormat(), m_assumeBt601);
    const bool bt709 = coding.matrix == FrameColour::Bt709;
    const bool fullRange = coding.fullRange;
    m_rhiWindow->setNv12Frame(mapped.bits(0), mapped.bytesPerLine(0), mapped.bits(1), mapped.bytesPerLine(1), width,
                              height, bt709, fullRange);
    m_rhiWindow->setTransform(m_mirrorH, m_mirrorV, m_rotation, m_zoom, m_panX, m_panY);
    {
        // The raw frame is kept unconverted, which spares a conversion per frame; currentImage
        // converts it on demand. Clearing the processed image is what makes currentImage turn to
        // this newer frame.
        QMutexLocker lock(&m_imageMutex);
        m_lastRawFrame = frame;
        m_lastImage = QImage();
    }
    mapped.unmap();
    emit framePresented();
    return true;
}

// Keeps one frame on the worker and one waiting. If frame 1 is being processed, frame 2 is parked,
// frame 3 replaces it with one frameDropped, and frame 3 leaves when the result of frame 1
// arrives.
void CameraVideoWidget::handOff(const QVideoFrame &frame)
{
    bool idle = false;
    // Tests and sets the flag in one step. On failure the exchange overwrites idle with true, so
    // the variable must not be reused for a second attempt.
    if (m_inFlight.compare_exchange_strong(idle, true)) {
        // Effect and view flags are those in force now, when the frame leaves, not when it came.
        handoff::Send send;
        emit frameReady(frame, IPortraitProcessor::Effect(effect), m_mirrorH, m_mirrorV, m_rotation);
        return;
    }
    bool replaced = false;
    {
        QMutexLocker lock(&m_pendingMutex);
        replaced = m_pendingFrame.isValid();
        m_pendingFrame = frame;
    }
    // Emitted after the lock is released, so that a directly connected slot can call back into
    // this widget without deadlocking on the mutex.
    if (replaced)
        emit frameDropped();
}

void CameraVideoWidget::onFrameProcessed(const QImage &image, qint64 frameStartTimeUs)
{
    handoff::receive();
    // The waiting frame leaves first, so that the worker converts it while this thread serves the
    // outputs and the preview: one after the other, the two took longer than a 4K frame lasts.
    m_inFlight.store(false);
    QVideoFrame next;
    {
        QMutexLocker lock(&m_pendingMutex);
        // Swapping with an invalid frame also empties the slot. If the test below then fails,
        // because of suspension or a missing worker, the waiting frame is discarded rather than
        // kept for later.
        std::swap(next, m_pendingFrame);
    }
    if (next.isValid() && !m_suspended.load() && m_worker && m_workerThread.isRunning())
        handOff(next);

    {
        QMutexLocker lock(&m_imageMutex);
        m_lastImage = image;
    }
    if (m_vcamEnabled && !m_vcamPaused && m_virtualCameraOutput && m_virtualCameraOutput->isActive())
        m_virtualCameraOutput->pushFrame(image);
    emit outputImageReady(image, frameStartTimeUs);
    // While the preview draws direct frames, results made only for the outputs must not be shown,
    // or an older converted picture would replace a newer direct one.
    if (m_presentProcessed && m_rhiWindow && !image.isNull()) {
        m_rhiWindow->setImage(image);
        emit framePresented();
    }
}

QImage CameraVideoWidget::currentImage()
{
    QMutexLocker lock(&m_imageMutex);
    // The deep copy gives the caller its own pixels, independent of the image that later results
    // replace.
    if (!m_lastImage.isNull())
        return m_lastImage.copy();
    return pictureOfFrame(m_lastRawFrame, m_mirrorH, m_mirrorV, m_rotation);
}

// Static and free of widget state, so the view flags must be passed in. An invalid frame and a
// failed conversion both give a null image.
QImage CameraVideoWidget::pictureOfFrame(const QVideoFrame &frame, bool mirrorH, bool mirrorV, int rotation)
{
    if (!frame.isValid())
        return QImage();
    // The converter the worker uses, so that the photo has the colours of the preview.
    const cv::Mat bgr = ImageConverter::videoFrameToMat(frame);
    if (bgr.empty())
        return QImage();
    return mirroredAndRotated(ImageConverter::matToQImage(bgr), mirrorH, mirrorV, rotation);
}

// Arms the first-frame log and drops the old picture from the window and the photo store, so that
// currentImage returns null until a new frame arrives instead of showing the previous stream.
void CameraVideoWidget::markSinkReset()
{
    m_firstFrameLogged = false;
    m_sinkResetTimer.restart();
    if (m_rhiWindow)
        m_rhiWindow->clear();
    {
        QMutexLocker lock(&m_imageMutex);
        m_lastRawFrame = QVideoFrame();
        m_lastImage = QImage();
    }
    qDebug() << "[CV-DIAG] markSinkReset called, 等待首帧";
}

// Resuming needs only the flag, since the next camera frame starts the path again.
void CameraVideoWidget::setSuspended(bool suspended)
{
    m_suspended.store(suspended);
    if (!suspended)
        return;
    // A frame may still be on the worker; its result is shown, but nothing waits behind it.
    m_inFlight.store(false);
    QMutexLocker lock(&m_pendingMutex);
    m_pendingFrame = QVideoFrame();
}

// While active, directly drawn frames are also handed to the worker, because the recorder takes
// its pictures from outputImageReady.
void CameraVideoWidget::setRecordingActive(bool active)
{
    if (m_recordingActive == active)
        return;
    m_recordingActive = active;
    qInfo() << "[CV-DIAG] setRecordingActive ->" << active;
}

// The widget only borrows the pointer and never deletes it. It must stay valid while set; null is
// allowed and turns pushing off.
void CameraVideoWidget::setVirtualCameraOutput(IVirtualCameraSink *output)
{
    m_virtualCameraOutput = output;
}

void CameraVideoWidget::setVirtualCameraOutputEnabled(bool enabled)
{
    m_vcamEnabled = enabled;
}

void CameraVideoWidget::setVirtualCameraOutputPaused(bool paused)
{
    m_vcamPaused = paused;
}

// Returns without a signal when there is no running worker thread, so a caller must not count on
// modelsLoadFinished in that case.
void CameraVideoWidget::preloadModels()
{
    if (!m_worker || !m_workerThread.isRunning())
        return;
    handoff::Send send;
    QMetaObject::invokeMethod(m_worker, &FrameProcessorWorker::preloadModels, Qt::QueuedConnection);
}

// Queues one change for the processor. The callable is copied into the posted lambda because it
// runs after the setter has returned, so it must capture by value. Without a worker the change is
// dropped, not remembered. The worker is also the context object, so Qt discards calls still
// queued when it is deleted.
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
            if (IPortraitProcessor *processor = worker->processor())
                apply(*processor);
        },
        Qt::QueuedConnection);
}

// Nothing is posted: handOff reads the value when a frame leaves, so a frame already waiting goes
// out with the new effect.
void CameraVideoWidget::setEffect(int value)
{
    effect = value;
}

// Negative values become 0, which switches the cap off and keeps the division in onFrameReceived
// away from them.
void CameraVideoWidget::setMaxFps(int fps)
{
    maxFps = std::max(fps, 0);
}

// Calls the processor directly instead of queueing, so the mode can take effect ahead of settings
// posted earlier but not yet run.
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
    postToWorker([path](IPortraitProcessor &p) { p.loadLut(path); });
    return true;
}

void CameraVideoWidget::clearFilterLut()
{
    postToWorker([](IPortraitProcessor &p) { p.clearLut(); });
}

void CameraVideoWidget::setFilterPreset(int preset)
{
    postToWorker([preset](IPortraitProcessor &p) { p.setFilterPreset(preset); });
}

void CameraVideoWidget::setFilterPresetIntensity(float intensity)
{
    postToWorker([intensity](IPortraitProcessor &p) { p.setFilterPresetIntensity(intensity); });
}

void CameraVideoWidget::setFilterLutIntensity(float intensity)
{
    postToWorker([intensity](IPortraitProcessor &p) { p.setFilterLutIntensity(intensity); });
}

// QImage shares its pixels implicitly, so capturing it costs no pixel copy, and a later change by
// the caller detaches instead of altering the queued image.
void CameraVideoWidget::setBackgroundImage(const QImage &image)
{
    postToWorker([image](IPortraitProcessor &p) { p.setBackgroundImage(image); });
}

void CameraVideoWidget::setBlurIntensity(int kernel)
{
    postToWorker([kernel](IPortraitProcessor &p) { p.setBlurIntensity(kernel); });
}

void CameraVideoWidget::setGreenPresetColor(int preset)
{
    postToWorker([preset](IPortraitProcessor &p) { p.setChromaKeyPresetColor(preset); });
}

void CameraVideoWidget::setGreenTolerance(int tolerance)
{
    postToWorker([tolerance](IPortraitProcessor &p) { p.setChromaKeyTolerance(tolerance); });
}

void CameraVideoWidget::setGreenFeatherRadius(int radius)
{
    postToWorker([radius](IPortraitProcessor &p) { p.setChromaKeyFeatherRadius(radius); });
}

void CameraVideoWidget::setGreenSpillSuppression(float amount)
{
    postToWorker([amount](IPortraitProcessor &p) { p.setChromaKeySpillSuppression(amount); });
}

void CameraVideoWidget::setBeautySmooth(float strength)
{
    postToWorker([strength](IPortraitProcessor &p) { p.setBeautySmooth(strength); });
}

void CameraVideoWidget::setBeautyWhitening(float strength)
{
    postToWorker([strength](IPortraitProcessor &p) { p.setBeautyWhitening(strength); });
}

void CameraVideoWidget::setBeautySlimFace(float strength)
{
    postToWorker([strength](IPortraitProcessor &p) { p.setBeautySlimFace(strength); });
}

void CameraVideoWidget::setBeautyBigEye(float strength)
{
    postToWorker([strength](IPortraitProcessor &p) { p.setBeautyBigEye(strength); });
}

void CameraVideoWidget::setBeautyBlemish(float strength)
{
    postToWorker([strength](IPortraitProcessor &p) { p.setBeautyBlemish(strength); });
}

void CameraVideoWidget::setBeautyUnderEye(float strength)
{
    postToWorker([strength](IPortraitProcessor &p) { p.setBeautyUnderEye(strength); });
}

void CameraVideoWidget::setBeautyTeethWhite(float strength)
{
    postToWorker([strength](IPortraitProcessor &p) { p.setBeautyTeethWhite(strength); });
}

void CameraVideoWidget::setBeautyEyeBrighten(float strength)
{
    postToWorker([strength](IPortraitProcessor &p) { p.setBeautyEyeBrighten(strength); });
}

void CameraVideoWidget::setBeautyLipstickStrength(float strength)
{
    postToWorker([strength](IPortraitProcessor &p) { p.setBeautyLipstickStrength(strength); });
}

// The three channels travel in one call under one lock, so no frame is processed with a mix of old
// and new colour.
void CameraVideoWidget::setBeautyLipstickColor(int r, int g, int b)
{
    postToWorker([r, g, b](IPortraitProcessor &p) { p.setBeautyLipstickColor(r, g, b); });
}

void CameraVideoWidget::setBeautyBlusherStrength(float strength)
{
    postToWorker([strength](IPortraitProcessor &p) { p.setBeautyBlusherStrength(strength); });
}

void CameraVideoWidget::setBeautyBlusherColor(int r, int g, int b)
{
    postToWorker([r, g, b](IPortraitProcessor &p) { p.setBeautyBlusherColor(r, g, b); });
}

void CameraVideoWidget::setLowLatencyMode(bool on)
{
    postToWorker([on](IPortraitProcessor &p) { p.setLowLatencyMode(on); });
}

void CameraVideoWidget::setBackgroundLowLatency(bool on)
{
    postToWorker([on](IPortraitProcessor &p) { p.setFastBackgroundMode(on); });
}

void CameraVideoWidget::setFeatherDownscale(int factor)
{
    postToWorker([factor](IPortraitProcessor &p) { p.setFeatherDownscale(factor); });
}

// Both limits are set in one queued call, so a frame never sees the new width with the old height.
void CameraVideoWidget::setMaxProcessingSize(int maxWidth, int maxHeight)
{
    postToWorker([maxWidth, maxHeight](IPortraitProcessor &p) { p.setMaxProcessingSize(maxWidth, maxHeight); });
}

void CameraVideoWidget::setResizeOptimizationEnabled(bool on)
{
    postToWorker([on](IPortraitProcessor &p) { p.setResizeOptimizationEnabled(on); });
}

QVideoSink *CameraVideoWidget::videoSink() const
{
    return m_sink;
}

// A change goes to the preview window at once and to the worker with the next frame handed off.
void CameraVideoWidget::setMirrorH(bool on)
{
    if (m_mirrorH == on)
        return;
    m_mirrorH = on;
    pushViewTransform();
}

void CameraVideoWidget::setMirrorV(bool on)
{
    if (m_mirrorV == on)
        return;
    m_mirrorV = on;
    pushViewTransform();
}

void CameraVideoWidget::setRotation(int degrees)
{
    // C++ keeps the sign of the dividend in %, so 360 is added before the second fold: -90 gives
    // -90 + 360 = 270, and 450 gives 90 + 360 = 450, folded to 90. The result is within 0 to 359.
    const int folded = ((degrees % 360) + 360) % 360;
    if (m_rotation == folded)
        return;
    m_rotation = folded;
    pushViewTransform();
}

void CameraVideoWidget::setPanoramaMode(bool on)
{
    if (m_panoramaMode == on)
        return;
    m_panoramaMode = on;
    // Leaving the mode restores the unzoomed, centred view and ends a drag in progress; entering
    // it keeps the current values.
    if (!on) {
        m_zoom = 1.0;
        m_panX = 0.0;
        m_panY = 0.0;
        m_dragging = false;
    }
    pushViewTransform();
}

// The offset is clamped before it is stored and signalled, so listeners get the value in force: x
// = 1.3 is reported as 1.0.
void CameraVideoWidget::setPanoramaOffset(double x, double y)
{
    // Emitted even when nothing changed: the main window echoes the offset to its controls.
    m_panX = std::clamp(x, -1.0, 1.0);
    m_panY = std::clamp(y, -1.0, 1.0);
    emit panoramaOffsetChanged(m_panX, m_panY);
    pushViewTransform();
}

void CameraVideoWidget::setPanoramaZoom(int minimum, int maximum, int value)
{
    if (!m_panoramaMode) {
        m_zoom = 1.0;
        pushViewTransform();
        return;
    }
    // An empty or inverted range would divide by zero below and break the precondition of
    // std::clamp, so it resets the view instead.
    if (maximum <= minimum) {
        m_zoom = 1.0;
        m_panX = 0.0;
        m_panY = 0.0;
        pushViewTransform();
        return;
    }
    const int clamped = std::clamp(value, minimum, maximum);
    // Maps the range linearly to 1 to 5. With a range of 0 to 100, 50 gives 1 + 4 * 50 / 100 = 3,
    // and 150 is clamped to 100 and gives 5.
    const double z = 1.0 + 4.0 * double(clamped - minimum) / double(maximum - minimum);
    // The relative comparison works here because a zoom is at least 1; qFuzzyCompare is unsuitable
    // for values at zero.
    if (qFuzzyCompare(z, m_zoom))
        return;
    m_zoom = z;
    // The unzoomed picture cannot be panned; a pan left over would jump back in at the next zoom.
    if (z <= 1.01) {
        m_panX = 0.0;
        m_panY = 0.0;
    }
    pushViewTransform();
}

// Centres the picture but leaves the zoom as it is. Ending the drag keeps further moves of the
// same press from being reported.
void CameraVideoWidget::resetPanoramaOffset()
{
    m_panX = 0.0;
    m_panY = 0.0;
    m_dragging = false;
    emit panoramaOffsetChanged(0.0, 0.0);
    pushViewTransform();
}

void CameraVideoWidget::onRhiMousePressed(Qt::MouseButton button, QPointF pos)
{
    if (button != Qt::LeftButton)
        return;
    m_dragging = true;
    m_lastDragPos = pos.toPoint();
    emit previewDragStarted();
}

// Reports movement since the previous point, not since the press. The rounded position is stored,
// so fractions are not lost: 10.4, 10.8 and 11.2 round to 10, 11 and 11, giving steps of 1 and 0.
// A move delivered twice gives a zero step the second time and is not signalled.
void CameraVideoWidget::handlePreviewDragMove(QPointF pos)
{
    if (!m_dragging)
        return;
    const QPoint point = pos.toPoint();
    const QPoint delta = point - m_lastDragPos;
    m_lastDragPos = point;
    if (delta.isNull())
        return;
    emit previewDragDelta(delta, m_container ? m_container->size() : size());
}

// Signals the end even when no drag was open, so receivers of previewDragFinished have to tolerate
// a repeat.
void CameraVideoWidget::onRhiMouseReleased(Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    m_dragging = false;
    emit previewDragFinished();
}

// Routes the mask's mouse events into the same handlers as the preview window's signals, so both
// sources share one drag state.
bool CameraVideoWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_inputMask || !m_inputMask)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        onRhiMousePressed(mouse->button(), mouse->position());
        break;
    }
    case QEvent::MouseButtonRelease:
        onRhiMouseReleased(static_cast<QMouseEvent *>(event)->button());
        break;
    case QEvent::MouseMove:
        handlePreviewDragMove(static_cast<QMouseEvent *>(event)->position());
        break;
    default:
        return QWidget::eventFilter(watched, event);
    }
    // The handled events stop here, whatever the button: returning true keeps them from the mask
    // itself and from its parents.
    event->accept();
    return true;
}

// The layout resizes only the container; the mask has to follow by hand and is raised again to
// stay above its siblings.
void CameraVideoWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_inputMask) {
        m_inputMask->setGeometry(rect());
        m_inputMask->raise();
    }
}

// Sends the whole view state at once, so a change shows without waiting for the next direct frame,
// which would otherwise be the first to carry it.
void CameraVideoWidget::pushViewTransform()
{
    if (m_rhiWindow)
        m_rhiWindow->setTransform(m_mirrorH, m_mirrorV, m_rotation, m_zoom, m_panX, m_panY);
}
