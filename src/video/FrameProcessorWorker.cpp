/*
 * Turns each video frame into a finished QImage and emits it with the frame's start time.
 * processFrame picks the route: a frame with an effect goes through cpuRoute, one without through
 * lightGpuRoute, and a null picture from either makes it try another way, down to plain
 * conversion. Models load on first need or ahead of time through preloadModels. The time a frame
 * took goes to autoAdapt, which changes processor settings that later frames read.
 */
#include "video/FrameProcessorWorker.h"

#include "app/Logger.h"
#include "portraitprocessor/IGpuFilterProcessor.h"
#include "portraitprocessor/ImageConverter.h"
#include "video/ImageTransform.h"
#include "video/QueuedHandOff.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

namespace {

constexpr float kBeautyActive = 0.001f;
// Higher than kBeautyActive: a big-eye strength of 0.005 already counts as beauty, so a frame the
// GPU fails on goes to the CPU, but it does not yet keep the frame at full size in
// computeProcessingSize.
constexpr float kBigEyeActive = 0.01f;

// Shared by every worker: the limit is per period of performance logging, not per worker.
std::atomic<int> perfLines{0};

// The ten strengths in the order the needs check reads them.
bool anyBeautyActive(const IPortraitProcessor &p)
{
    return p.beautySmooth() > kBeautyActive || p.beautyWhitening() > kBeautyActive
        || p.beautySlimFace() > kBeautyActive || p.beautyBigEye() > kBeautyActive
        || p.beautyLipstickStrength() > kBeautyActive || p.beautyBlusherStrength() > kBeautyActive
        || p.beautyBlemish() > kBeautyActive || p.beautyUnderEye() > kBeautyActive
        || p.beautyTeethWhite() > kBeautyActive || p.beautyEyeBrighten() > kBeautyActive;
}

bool needsModels(IPortraitProcessor::Effect effect)
{
    return effect == IPortraitProcessor::BackgroundBlur || effect == IPortraitProcessor::BackgroundReplace;
}

// Writes one "[Perf][LightGpu]" line unless this period's lines are spent.
void perfLine(const QString &line)
{
    // The count goes back to zero with a frame processed while performance logging is off, so
    // switching it off and on again gives a fresh allowance.
    if (perfLines.load() >= FrameProcessorWorker::kPerfLineLimit)
        return;
    ++perfLines;
    qDebug().noquote() << line;
    appendPerfLog(line);
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

// The processor is held by a raw pointer once release() gives it up, so the destructor has to
// delete it.
FrameProcessorWorker::FrameProcessorWorker(QObject *parent)
    : QObject(parent), portraitProcessor(IPortraitProcessor::create().release()),
      gpuFilter(IGpuFilterProcessor::create())
{
}

FrameProcessorWorker::~FrameProcessorWorker()
{
    handoff::receive();
    qDebug() << "[FrameProcessorWorker] 析构开始";
    {
        // Settings tasks and the GUI thread's reads go through this mutex; so does the teardown.
        QMutexLocker lock(&mutex);
        delete portraitProcessor;
        portraitProcessor = nullptr;
    }
    qDebug() << "[FrameProcessorWorker] 析构完成";
    lutData.clear();
    lutData.shrink_to_fit();
    // Its GL objects go only when this runs on the thread that used it.
    gpuFilter.reset();
    // Whoever waits for this thread to end may go on from here.
    handoff::Send done;
}

void FrameProcessorWorker::setClock(MonotonicClock clock)
{
    // This invalidates the timer, which processFrame starts before reading it. A change in the
    // middle of a frame would make elapsed() return the clock's reading plus one, a very slow
    // frame to autoAdapt.
    m_frameTimer.setClock(std::move(clock));
}

QString FrameProcessorWorker::modelFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/models_init");
}

void FrameProcessorWorker::stop()
{
    // Interrupts nothing: a frame in work runs to its end but is not emitted, while frames and
    // preloads that begin later return at once.
    stopRequested.store(true);
}

bool FrameProcessorWorker::needsFilterOrBeautyProcessing()
{
    if (!portraitProcessor)
        return false;
    QMutexLocker lock(&mutex);
    return portraitProcessor->needsProcessing() || portraitProcessor->isColorFilterActive()
        || anyBeautyActive(*portraitProcessor);
}

void FrameProcessorWorker::preloadModels()
{
    handoff::receive();
    if (!stopRequested.load())
        ensureModelsLoaded();
}

bool FrameProcessorWorker::ensureModelsLoaded()
{
    if (modelsLoaded)
        return true;
    // One failed load is final for this worker: later calls return false here, so that frames do
    // not each pay for another attempt.
    if (loading || loadFailed || !portraitProcessor)
        return false;
    loading = true;
    qDebug() << "[FrameProcessorWorker] 加载模型...";
    modelsLoaded = portraitProcessor->loadModels(modelFolder());
    loading = false;
    if (!stopRequested.load()) {
        handoff::Send send;
        emit modelsLoadFinished(modelsLoaded);
    }
    if (!modelsLoaded) {
        loadFailed = true;
        qWarning() << "[FrameProcessorWorker] 模型加载失败，不再重试";
        return false;
    }
    // The self-test runs a model on a picture of its own; the first frames should not wait.
    QTimer::singleShot(m_selfTestDelayMs, this, [this] {
        // Checked again because a stop may arrive during the delay. With the worker as its
        // context, the timer does not fire once the worker is gone.
        if (!stopRequested.load() && modelsLoaded && portraitProcessor)
            portraitProcessor->runStartupSelfTest();
    });
    return true;
}

// QVideoFrame::toImage finds no rendering interface on a worker thread and converts on the CPU,
// two to five times slower than the converter of the portrait pipeline for NV12 and YUYV 1080p
// frames; the converter still hands formats it does not know to toImage.
QImage FrameProcessorWorker::frameToImage(const QVideoFrame &frame)
{
    // A picture none of its receivers (preview, photo, recorder, virtual camera) holds any more
    // takes the new one.
    QImage spare;
    for (auto it = m_handedOut.begin(); it != m_handedOut.end(); ++it) {
        // Detached means that the list holds the only reference, so the pixels can be overwritten
        // without changing a picture somebody still uses.
        if (it->isDetached()) {
            spare = std::move(*it);
            m_handedOut.erase(it);
            break;
        }
    }
    QImage image = ImageConverter::videoFrameToImage(frame, std::move(spare));
    if (image.isNull())
        return image;
    // Pictures of another size are of no more use once the camera's format has changed.
    m_handedOut.erase(std::remove_if(m_handedOut.begin(), m_handedOut.end(),
                                     [&](const QImage &held) { return held.size() != image.size(); }),
                      m_handedOut.end());
    // Dropping the oldest picture only gives up its reuse: QImage counts its references, so a
    // receiver that still holds it keeps the pixels.
    if (m_handedOut.size() >= kPicturesKept)
        m_handedOut.erase(m_handedOut.begin());
    m_handedOut.push_back(image);
    return image;
}

void FrameProcessorWorker::processFrame(const QVideoFrame &frame, IPortraitProcessor::Effect effect, bool mirrorH,
                                        bool mirrorV, int rotation)
{
    handoff::receive();
    if (stopRequested.load())
        return;
    busy.store(true);
    m_frameTimer.start();
    QImage result;
    QElapsedTimer perfTimer;
    const bool perf = isPerfEnabled();
    if (perf)
        perfTimer.start();
    else
        perfLines.store(0);

    // Where the models are not available the frame counts as having no effect: it takes the light
    // route, and autoAdapt leaves its time out of the counts.
    Effect working = effect;
    if (needsModels(working) && !ensureModelsLoaded())
        working = IPortraitProcessor::None;

    bool colourFilter = false;
    if (portraitProcessor) {
        if (working != IPortraitProcessor::None) {
            float smooth = 0.0f;
            {
                QMutexLocker lock(&mutex);
                smooth = portraitProcessor->beautySmooth();
                colourFilter = portraitProcessor->isColorFilterActive();
            }
            // The outcome is ignored on purpose of the flow here: the frame takes the CPU route
            // whether or not the models loaded.
            if (smooth > kBeautyActive)
                ensureModelsLoaded();
            result = cpuRoute(frame, working, mirrorH, mirrorV, rotation);
        } else {
            {
                QMutexLocker lock(&mutex);
                colourFilter = portraitProcessor->isColorFilterActive();
            }
            result = lightGpuRoute(frame, mirrorH, mirrorV, rotation, perf ? &perfTimer : nullptr);
        }
        // A filter or beauty the GPU could not do still gets done, on the CPU.
        if (result.isNull() && working == IPortraitProcessor::None
            && (colourFilter || anyBeautyActive(*portraitProcessor)))
            result = cpuRoute(frame, IPortraitProcessor::None, mirrorH, mirrorV, rotation);
    }

    // Each route starts from the frame itself, so mirroring and rotation are not applied on top of
    // an earlier attempt. A worker without a processor ends up here as well.
    if (result.isNull())
        result = mirroredAndRotated(frameToImage(frame), mirrorH, mirrorV, rotation);

    // Measured before the picture is emitted, so that time spent in directly connected receivers
    // does not count as processing.
    autoAdapt(working, m_frameTimer.elapsed());

    if (!stopRequested.load()) {
        handoff::Send send;
        emit frameProcessed(result, frame.startTime());
    }
    busy.store(false);
}

QImage FrameProcessorWorker::cpuRoute(const QVideoFrame &frame, Effect effect, bool mirrorH, bool mirrorV,
                                      int rotation)
{
    cv::Mat mat = ImageConverter::videoFrameToMat(frame);
    if (mat.empty())
        return QImage();
    cv::Mat scratch;
    if (mirrorH) {
        cv::flip(mat, scratch, 1);
        mat = scratch;
        // mat now shares the buffer of scratch. A fresh Mat makes the next step write to a buffer
        // of its own instead of the one it reads from.
        scratch = cv::Mat();
    }
    if (mirrorV) {
        cv::flip(mat, scratch, 0);
        mat = scratch;
        scratch = cv::Mat();
    }
    // Rotation follows mirroring, so the flips go by the frame's own axes: with 90 degrees,
    // mirrorH ends up swapping top and bottom of the output. Angles other than these three leave
    // the picture unrotated.
    if (rotation == 90 || rotation == 180 || rotation == 270) {
        const int code = rotation == 90 ? cv::ROTATE_90_CLOCKWISE
            : rotation == 180           ? cv::ROTATE_180
                                        : cv::ROTATE_90_COUNTERCLOCKWISE;
        cv::rotate(mat, scratch, code);
        mat = scratch;
    }
    if (portraitProcessor->effect() != effect)
        portraitProcessor->setEffect(effect);
    const cv::Mat processed = portraitProcessor->applyEffect(mat);
    // When the effect yields nothing, the mirrored and rotated picture goes out unprocessed.
    return ImageConverter::matToQImage(processed.empty() ? mat : processed);
}

// A null picture tells processFrame that this route did not deliver; it then tries the CPU if a
// filter or beauty is on, and otherwise converts the frame plainly.
QImage FrameProcessorWorker::lightGpuRoute(const QVideoFrame &frame, bool mirrorH, bool mirrorV, int rotation,
                                           const QElapsedTimer *perfTimer)
{
    if (!gpuFilter)
        return QImage();
    GpuFilterParams params;
    {
        QMutexLocker lock(&mutex);
        if (!portraitProcessor->gpuFilterParams(params))
            return QImage();
    }
    const qint64 prepNs = perfTimer ? perfTimer->nsecsElapsed() : 0;

    if (params.lutSize > 0) {
        // The table is copied under the mutex only when its version changes, not for each frame.
        if (params.lutVersion != lutVersion) {
            QMutexLocker lock(&mutex);
            portraitProcessor->copyLutData(lutData);
            lutVersion = params.lutVersion;
        }
    } else {
        lutData.clear();
        // With -1 stored, a table switched on again is copied anew even if its version is the one
        // held before.
        lutVersion = -1;
    }
    // Points into lutData, which must therefore stay unchanged until the filter calls below are
    // done.
    const float *lut = params.lutSize > 0 && !lutData.empty() ? &lutData.front()[0] : nullptr;

    SizePolicy policy;
    policy.resizeOptimization = portraitProcessor->isResizeOptimizationEnabled();
    policy.maxWidth = portraitProcessor->maxProcessingWidth();
    policy.maxHeight = portraitProcessor->maxProcessingHeight();
    policy.bigEye = portraitProcessor->beautyBigEye() > kBigEyeActive;
    policy.lowLatency = portraitProcessor->isLowLatencyMode();

    QSize frameSize = frame.size();
    if (frameSize.width() <= 0 || frameSize.height() <= 0)
        frameSize = frame.surfaceFormat().frameSize();
    const QSize target = computeProcessingSize(policy, frameSize);
    // The frame can go to the filter unconverted only if its size and orientation stay as they
    // are. Should applyFrame fail, the conversion below still gets its turn.
    if ((target == frameSize || !target.isValid()) && !mirrorH && !mirrorV && rotation == 0) {
        QImage out;
        if (gpuFilter->applyFrame(frame, params, lut, out)) {
            if (perfTimer)
                perfLine(QStringLiteral("[Perf][LightGpu] mappedFrame total=%1 size=%2x%3")
                             .arg(ms(perfTimer->nsecsElapsed()))
                             .arg(out.width())
                             .arg(out.height()));
            return out;
        }
    }

    // Not one of the recycled pictures: the filter paints this one in place.
    QImage image = mirroredAndRotated(ImageConverter::videoFrameToImage(frame), mirrorH, mirrorV, rotation);
    if (image.isNull())
        return QImage();
    const qint64 convertedNs = perfTimer ? perfTimer->nsecsElapsed() : 0;
    const QSize before = image.size();
    // Worked out again because a quarter turn swaps the sides. Under a limit of 960x540, 1920x1080
    // gives 960x540, but turned to 1080x1920 it gives a factor of 540/1920 = 0.28125 and so
    // 304x540.
    const QSize scaledTarget = computeProcessingSize(policy, before);
    const bool scaled = scaledTarget.isValid() && scaledTarget != before;
    if (scaled)
        image = image.scaled(scaledTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!gpuFilter->apply(image, params, lut))
        return QImage();
    const qint64 appliedNs = perfTimer ? perfTimer->nsecsElapsed() : 0;
    // Receivers get the size they would have had without the reduction; only the filter worked on
    // fewer pixels.
    if (scaled)
        image = image.scaled(before, Qt::IgnoreAspectRatio,
                             policy.lowLatency ? Qt::FastTransformation : Qt::SmoothTransformation);
    if (perfTimer)
        perfLine(QStringLiteral("[Perf][LightGpu] total=%1 prep=%2 toImage+xfm=%3 gpuApply=%4 fmt=%5 size=%6x%7")
                     .arg(ms(appliedNs))
                     .arg(ms(prepNs))
                     .arg(ms(convertedNs - prepNs))
                     .arg(ms(appliedNs - convertedNs))
                     .arg(int(image.format()))
                     .arg(image.width())
                     .arg(image.height()));
    return image;
}

QSize FrameProcessorWorker::computeProcessingSize(const SizePolicy &policy, const QSize &size)
{
    const int w = size.width();
    const int h = size.height();
    if (!policy.resizeOptimization || policy.bigEye || w <= 0 || h <= 0)
        return size;
    const int maxW = policy.maxWidth;
    const int maxH = policy.maxHeight;
    if (maxW <= 0 && maxH <= 0)
        return size;
    // A limit of 0 or less leaves that side unbounded, and a picture within its limits is never
    // enlarged.
    if ((maxW <= 0 || w <= maxW) && (maxH <= 0 || h <= maxH))
        return size;
    double factor = 1.0;
    // The smaller ratio keeps both sides within their limits and the proportions intact: 1920x1080
    // under 960x720 gives min(0.667, 0.5) = 0.5, so 960x540.
    if (maxW > 0 && maxH > 0)
        factor = std::min(double(maxH) / h, double(maxW) / w);
    else if (maxW > 0)
        factor = double(maxW) / w;
    else
        factor = double(maxH) / h;
    if (factor >= 1.0)
        return size;
    // Rounding could take a very thin picture to nothing: 4000x1 under a width of 960 has a factor
    // of 0.24, and its height of 0 is raised to 1.
    return QSize(std::max(1, int(std::lround(w * factor))), std::max(1, int(std::lround(h * factor))));
}

void FrameProcessorWorker::autoAdapt(Effect workingEffect, qint64 processingMs)
{
    // Frames without an effect leave both counts alone, so a run continues across them, while one
    // effect frame of the other kind ends it. A frame that takes exactly kSlowFrameMs still counts
    // as fast.
    if (workingEffect != IPortraitProcessor::None) {
        if (processingMs > kSlowFrameMs) {
            ++m_slowCount;
            m_fastCount = 0;
        } else {
            ++m_fastCount;
            m_slowCount = 0;
        }
    }
    if (!portraitProcessor)
        return;
    if (!m_lowLatencyActive) {
        if (m_slowCount < kSlowFramesToDegrade)
            return;
        qDebug().noquote() << QStringLiteral("[AutoAdapt] 帧耗时持续超标(%1ms), 启用低延迟模式").arg(processingMs);
        portraitProcessor->setLowLatencyMode(true);
        portraitProcessor->setFastBackgroundMode(true);
        portraitProcessor->setFeatherDownscale(2);
        // Fills in a limit only where no width limit is set, so a tighter one stays in force.
        if (portraitProcessor->maxProcessingWidth() == 0)
            portraitProcessor->setMaxProcessingSize(960, 540);
        m_slowCount = 0;
        // Control goes on to the recovery check, but the slow frames that led here have left
        // m_fastCount at 0.
        m_lowLatencyActive = true;
    }
    // Needs an unbroken run of fast frames. As m_slowCount is 0 by then, going back to low latency
    // takes a full run of slow ones, so a single odd frame does not flip the mode.
    if (m_fastCount >= kFastFramesToRecover) {
        qDebug() << "[AutoAdapt] 性能恢复, 尝试升档";
        portraitProcessor->setLowLatencyMode(false);
        portraitProcessor->setFastBackgroundMode(false);
        portraitProcessor->setFeatherDownscale(1);
        portraitProcessor->setMaxProcessingSize(0, 0);
        m_lowLatencyActive = false;
        m_fastCount = 0;
    }
}
