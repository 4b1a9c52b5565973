/*
 * Takes each camera frame through beauty, background and colour-filter stages and hands back the
 * finished picture, or the input itself when nothing is switched on. Setters store the wishes
 * under a parameter lock or in the engine and filter objects, and applyEffect copies the main ones
 * once per frame with snapshot. For the two person effects a mask is segmented, smoothed over
 * time, refined and cached, so that a failed model run can fall back on the last good one. Masks
 * and model state carry over between frames under two mutexes, and clearCaches forgets them when
 * the effect changes or ends.
 */
#include "portraitprocessor/PortraitProcessor.h"

#include "app/Logger.h"
#include "beauty/BeautyEngine.h"
#include "portraitprocessor/ChromaKey.h"
#include "portraitprocessor/FaceParseMasker.h"
#include "portraitprocessor/ColorFilter.h"
#include "portraitprocessor/OnnxFaceLandmark.h"
#include "portraitprocessor/OnnxFaceParser.h"
#include "portraitprocessor/OnnxSegmenter.h"
#include "portraitprocessor/PortraitSteps.h"
#include "portraitprocessor/StageWorker.h"
#include "platform/UsableCores.h"

#include <QDebug>
#include "portraitprocessor/ParamLockers.h"
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Low-end machines pay dearly for an OpenCV without IPP or TBB; saying so once at start saves
// guessing when a user reports a busy CPU.
void checkOpenCvBuild()
{
    const QString info = QString::fromStdString(cv::getBuildInformation());
    // The build report names IPP even when it is absent, on a line reading "Intel IPP:", nineteen
    // spaces and "NO". A plain search for the name would therefore count a build without it as
    // having it, so that exact line is ruled out as well.
    const bool ipp = info.contains(QStringLiteral("Intel IPP"), Qt::CaseInsensitive) &&
                     !info.contains(QStringLiteral("Intel IPP:") + QString(19, QLatin1Char(' ')) + QStringLiteral("NO"),
                                    Qt::CaseInsensitive);
    // Multiline mode lets ^ and $ match at each line of the report, so the group captures only the
    // rest of the framework's own line, such as "TBB (ver ...)", and not the text after it.
    static const QRegularExpression framework(QStringLiteral("^\\s*Parallel framework:\\s*(.+)$"),
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = framework.match(info);
    const QString parallel = match.hasMatch() ? match.captured(1).trimmed() : QStringLiteral("Unknown");
    const bool tbb = parallel.contains(QStringLiteral("tbb"), Qt::CaseInsensitive);
    qDebug() << "[PortraitProcessor] OpenCV 构建能力:" << "IPP=" << ipp << "TBB=" << tbb
             << "ParallelFramework=" << parallel;
    if (!ipp || !tbb)
        qWarning() << "[PortraitProcessor] OpenCV 未同时启用 IPP/TBB，低配机 CPU 占用可能偏高。";
}

// The steps grow more slowly than the cores and stop at 8, which leaves cores for the other
// threads. Six cores give 3 threads, eight give 4, twelve give 6; below four cores the answer is
// still 2, even on a single core.
int openCvThreadsFor(int cores)
{
    if (cores >= 16)
        return 8;
    if (cores >= 12)
        return 6;
    if (cores >= 8)
        return 4;
    if (cores >= 4)
        return 3;
    return 2;
}

// Chroma key counts here, so choosing it runs the self test and may switch OpenCL on. It needs no
// person mask, though, which is why applyEffect has its own narrower test for the two person
// effects.
bool isPortraitEffect(PortraitProcessor::Effect e)
{
    return e == PortraitProcessor::BackgroundBlur || e == PortraitProcessor::BackgroundReplace ||
           e == PortraitProcessor::ChromaKey;
}

} // namespace

PortraitProcessor::PortraitProcessor(QObject *parent)
    : QObject(parent),
      m_segmenter(new OnnxSegmenter),
      m_faceLandmark(new OnnxFaceLandmark),
      m_faceParser(new OnnxFaceParser)
{
    m_beautyEngine.reset(new BeautyEngine());

    cv::setUseOptimized(true);
    checkOpenCvBuild();

    // The cores we may run on, not the machine's: pinned to two of eight, four OpenCV threads
    // would queue behind one another.
    const int cores = platform::usableCoreCount();
    const int threads = openCvThreadsFor(cores);
    cv::setNumThreads(threads);
    qDebug() << "[PortraitProcessor] OpenCV 线程配置:" << "cores=" << cores << "cvThreads=" << threads;

    m_openClEnabled = false;
    // OpenCL stays off until setEffect picks a portrait effect; beauty or colour filtering alone
    // does not turn it on.
    cv::ocl::setUseOpenCL(false);
    if (cv::ocl::haveOpenCL())
        qDebug() << "[PortraitProcessor] OpenCL 可用，将在启用背景效果时激活";
    else
        qDebug() << "[PortraitProcessor] OpenCL 不可用，背景效果走 CPU 路径";

    // The leading :: is needed: inside this class the plain name ChromaKey means the effect's
    // enumerator, which hides the class of the same name.
    m_chromaKey.reset(new ::ChromaKey);
    m_colorFilter.reset(new ColorFilter);
    m_landmarkClock.start();
}

PortraitProcessor::~PortraitProcessor()
{
    qDebug() << "[PortraitProcessor] 开始析构...";
    // No frame is in work while the processor goes; its thread ends before the models it used.
    m_stageWorker.reset();
    // Unloading a model can wait on the inference runtime; deleting the component unloads it
    // without a separate blocking step.
    qDebug() << "[PortraitProcessor] 跳过阻塞卸载，直接释放模块";
    qDebug() << "[PortraitProcessor] 释放 chromaKey...";
    m_chromaKey.reset();
    qDebug() << "[PortraitProcessor] 释放 colorFilter...";
    m_colorFilter.reset();
    qDebug() << "[PortraitProcessor] 释放 beautyEngine...";
    m_beautyEngine.reset();
    qDebug() << "[PortraitProcessor] 释放 segmenter...";
    m_segmenter.reset();
    qDebug() << "[PortraitProcessor] 释放 faceLandmark...";
    m_faceLandmark.reset();
    qDebug() << "[PortraitProcessor] 释放 faceParser...";
    m_faceParser.reset();
    qDebug() << "[PortraitProcessor] 析构完成";
}

// --- frame entry ---------------------------------------------------------------------------------

PortraitProcessor::FrameParams PortraitProcessor::snapshot() const
{
    // The values copied here stay fixed for the whole frame, so a setter called from another
    // thread halfway through shows only in the next one and the stages cannot disagree about the
    // effect, the size limits or the OpenCL choice.
    FrameParams p;
    portrait::ReadLocker lock(&m_paramLock);
    p.effect = m_effect;
    p.beautyRequested = m_beautyRequested;
    p.resizeOptimization = m_resizeOptimization;
    p.fastBackground = m_fastBackground;
    p.maxWidth = m_maxProcessingWidth;
    p.maxHeight = m_maxProcessingHeight;
    p.blurIntensity = m_blurIntensity;
    p.featherDownscale = m_featherDownscale;
    p.openCl = m_openClEnabled;
    p.lowLatency = m_lowLatency;
    p.colorFilterActive = m_colorFilter && m_colorFilter->isActive();
    // Kept apart from colorFilterActive because eye enlarging changes how the filter stage works:
    // it then stays at full size and asks for landmarks at the shorter interval.
    p.bigEyeOn = m_colorFilter && m_colorFilter->bigEye > 0.01f;
    p.beautyActive = m_beautyEngine && m_beautyEngine->hasActiveEffect();
    return p;
}

// The returned picture may share its pixels with the input, as cv::Mat copies only the header:
// that is the case when nothing is active or when the stages return their input. A caller that
// draws into the result may be drawing into its own frame.
cv::Mat PortraitProcessor::applyEffect(const cv::Mat &frame)
{
    QElapsedTimer timer;
    timer.start();
    const FrameParams p = snapshot();

    // needsProcessing tests the same four conditions, so a new kind of effect has to be added in
    // both places. Old masks are dropped here so that a later portrait effect does not start from
    // a stale silhouette.
    if (p.effect == None && !p.beautyRequested && !p.colorFilterActive && !p.beautyActive) {
        clearCaches();
        return frame;
    }

    if (p.effect == None) {
        clearCaches();
        cv::Mat result = applyBeauty(frame, p.beautyActive);
        if (result.empty())
            result = frame;
        if (p.colorFilterActive) {
            // The last argument is true for a landscape frame and makes the filter smooth the full
            // picture; a portrait or square frame is smoothed with the help of face landmarks
            // instead. 1280x720 passes true, 720x1280 passes false.
            const cv::Mat filtered = applyColorFilterStage(result, p, result.cols > result.rows);
            if (!filtered.empty())
                result = filtered;
        }
        return result;
    }

    cv::Mat result;
    cv::Mat personMaskOfInput;
    // Chroma key is left out: it goes through the background stage below without a person mask
    // being prepared for it.
    const bool personEffect = p.effect == BackgroundBlur || p.effect == BackgroundReplace;
    // The person mask needs only the camera's frame, as does the beauty stage: with beauty at
    // work, the mask is worked out on the stage worker while the beauty stage runs here, and the
    // composite waits for both. Without it the frame is the background stage's own input, which
    // segments its work image itself, so the frame is shrunk once and stays on this thread.
    const bool maskBeside = personEffect && p.beautyActive;
    // OpenCV keeps this switch separately for each thread. The job sets it again inside the
    // worker, which would otherwise run with its own value and not the one this thread uses.
    const bool openCl = cv::ocl::useOpenCL();
    // The lambda holds references to locals of this call and to the caller's frame, so each path
    // must have finished the job before this function returns or throws. The mask is written by
    // the job and read only after the wait.
    auto maskJob = [this, &frame, &p, &personMaskOfInput, openCl] {
        cv::ocl::setUseOpenCL(openCl);
        personMaskOfInput = personMaskOfFrame(frame, p.effect, p);
    };
    if (maskBeside && m_concurrentStages) {
        // The worker is made on the first frame that needs it and kept from then on, so a session
        // without beauty plus a person effect never starts the extra thread.
        if (!m_stageWorker)
            m_stageWorker = std::make_unique<StageWorker>();
        m_stageWorker->start(maskJob);
        try {
            result = applyBeauty(frame, p.beautyActive);
        } catch (...) {
            // The job refers to this frame: it has to be over before the frame unwinds.
            try {
                // A second failure, this time from the mask job, is swallowed so that the beauty
                // stage's exception is the one that reaches the caller.
                m_stageWorker->wait();
            } catch (...) {
            }
            throw;
        }
        m_stageWorker->wait();
    } else {
        // Without concurrency the same job runs here first, on the untouched input frame, so the
        // mask does not depend on which of the two paths was taken.
        if (maskBeside)
            maskJob();
        result = applyBeauty(frame, p.beautyActive);
    }
    // From here on an empty picture means that a stage had nothing to give: the result so far is
    // kept, so one failing stage does not cost the others their work.
    if (result.empty())
        result = frame;
    const cv::Mat background = applyBackgroundEffect(result, p.effect, p, maskBeside ? &personMaskOfInput : nullptr);
    if (!background.empty())
        result = background;
    if (p.colorFilterActive) {
        const cv::Mat filtered = applyColorFilterStage(result, p, result.cols > result.rows);
        if (!filtered.empty())
            result = filtered;
    }

    // Each thread that calls this keeps its own counters, so they need no lock. The figures cover
    // frames with a portrait effect only, since the branches above have already returned.
    thread_local qint64 totalUs = 0;
    thread_local qint64 maxUs = 0;
    thread_local int frames = 0;
    const qint64 us = timer.nsecsElapsed() / 1000;
    totalUs += us;
    maxUs = std::max(maxUs, us);
    // Every 60 frames the sums turn into one line: 900000 microseconds over 60 frames read as an
    // average of 15.00 ms. Starting again from zero keeps one old spike from standing as the
    // maximum for good.
    if (++frames >= 60) {
        // The counters restart either way; whether anyone wants the line is asked only when one is due.
        const int tier = m_beautyEngine ? m_beautyEngine->tier() : 1;
        if (isPerfEnabled())
            qInfo().noquote().nospace() << "[Perf applyEffect] tier=" << tier
                                        << " avg=" << QString::number(totalUs / 1000.0 / frames, 'f', 2) << "ms"
                                        << " max=" << QString::number(maxUs / 1000.0, 'f', 2) << "ms"
                                        << " seg=" << 1 << " beauty=" << (p.beautyActive ? 1 : 0)
                                        << " size=" << frame.cols << "x" << frame.rows;
        totalUs = 0;
        maxUs = 0;
        frames = 0;
    }
    return result.empty() ? frame : result;
}

void PortraitProcessor::clearCaches()
{
    {
        // This mutex is given up before the segmenter's is taken. segmentPerson holds the
        // segmenter's mutex while it takes this one, so holding both here in the opposite order
        // could deadlock.
        QMutexLocker lock(&m_maskMutex);
        m_cachedMask.release();
        m_cachedMaskSize = cv::Size();
        m_cachedMaskEffect = 0;
        m_previousMask.release();
        m_guideGray.release();
        m_guideFloat.release();
        m_guidedMask.release();
        for (cv::Mat &m : m_refinedMasks)
            m.release();
        m_matteForeground.release();
    }
    QMutexLocker lock(&m_segmenterMutex);
    // This runs on every frame without a portrait effect; a reset with nothing to forget would
    // only repeat its log line thirty times a second.
    if (m_segmentedSinceClear) {
        m_segmentedSinceClear = false;
        m_segmenter->resetRvmState();
    }
}

// Lets a caller skip applyEffect for frames that would come back unchanged.
bool PortraitProcessor::needsProcessing() const
{
    portrait::ReadLocker lock(&m_paramLock);
    return m_effect != None || m_beautyRequested || (m_colorFilter && m_colorFilter->isActive()) ||
           (m_beautyEngine && m_beautyEngine->hasActiveEffect());
}

bool PortraitProcessor::isColorFilterActive() const { return m_colorFilter && m_colorFilter->isActive(); }

// Answers true only when the colour filter is the sole work to be done and consists of pure colour
// changes. Portrait effects, eye enlarging, skin smoothing and active beauty effects all need the
// CPU path; out is then left untouched.
bool PortraitProcessor::gpuFilterParams(GpuFilterParams &out) const
{
    portrait::ReadLocker lock(&m_paramLock);
    if (!m_colorFilter || !m_colorFilter->isActive() || m_effect != None || m_colorFilter->bigEye > 0.01f ||
        m_colorFilter->smoothSkin > 0.01f || (m_beautyEngine && m_beautyEngine->hasActiveEffect()))
        return false;
    // A table that is loaded but set to 0.01 or less is reported as absent, with size and
    // intensity both 0. The table's contents are not part of these parameters; they are fetched
    // with copyLutData.
    const bool lutOn = m_colorFilter->lutLoaded && m_colorFilter->lutIntensity > 0.01f;
    out.preset = m_colorFilter->preset;
    out.presetIntensity = m_colorFilter->intensity;
    out.smooth = m_colorFilter->smoothSkin;
    out.whiten = m_colorFilter->whitening;
    out.lutIntensity = lutOn ? m_colorFilter->lutIntensity : 0.0f;
    out.lutGamma = m_colorFilter->lutGamma;
    out.lutSize = lutOn ? m_colorFilter->lutSize : 0;
    out.lutVersion = int(m_colorFilter->lutVersion);
    return true;
}

// An empty vector tells the caller that no table is loaded, so data from an earlier call cannot
// linger in out.
void PortraitProcessor::copyLutData(std::vector<cv::Vec3f> &out) const
{
    portrait::ReadLocker lock(&m_paramLock);
    if (m_colorFilter && m_colorFilter->lutLoaded)
        m_colorFilter->copyLut(out);
    else
        out.clear();
}

// --- effect and processing limits ----------------------------------------------------------------

void PortraitProcessor::setEffect(Effect newEffect)
{
    const bool portrait = isPortraitEffect(newEffect);
    // Runs before the parameter lock is taken, so frames can go on reading their parameters while
    // the test is at work.
    if (portrait)
        runStartupSelfTest();
    const bool wantOpenCl = (m_forceOpenCl || cv::ocl::haveOpenCL()) && portrait;
    bool effectSwitched = false;
    {
        portrait::WriteLocker lock(&m_paramLock);
        // Both values have to match for an early return. With an unchanged effect but a different
        // OpenCL choice the call goes on, yet keeps the caches, because the masks still belong to
        // the same effect.
        if (m_effect == newEffect && m_openClEnabled == wantOpenCl)
            return;
        effectSwitched = m_effect != newEffect;
        m_effect = newEffect;
        m_openClEnabled = wantOpenCl;
    }
    if (effectSwitched)
        clearCaches();
    cv::ocl::setUseOpenCL(wantOpenCl);
    // Emitted once the write lock is gone, so a directly connected slot can call effect() without
    // blocking on a lock its own thread holds.
    emit effectChanged(newEffect);
}

PortraitProcessor::Effect PortraitProcessor::effect() const
{
    portrait::ReadLocker lock(&m_paramLock);
    return m_effect;
}

void PortraitProcessor::setBlurIntensity(int size)
{
    portrait::WriteLocker lock(&m_paramLock);
    // Stores an odd number of at least 1: 8 becomes 9, 15 stays 15, and 0 or a negative size
    // becomes 1.
    m_blurIntensity = size <= 0 ? 1 : (size | 1);
}

void PortraitProcessor::setLowLatencyMode(bool on)
{
    // Under the write lock, like setBeautifyMode on the GUI thread: otherwise a quality mode chosen
    // between the tier check and the tier change below would be overwritten, leaving tier and
    // low latency disagreeing.
    portrait::WriteLocker lock(&m_paramLock);
    m_lowLatency = on;
    // Quality mode keeps its tier; low latency then only cheapens the portrait stages.
    if (m_beautyEngine && m_beautyEngine->tier() != 2)
        m_beautyEngine->setTier(on ? 0 : 1);
}

bool PortraitProcessor::isLowLatencyMode() const
{
    portrait::ReadLocker lock(&m_paramLock);
    return m_lowLatency;
}

void PortraitProcessor::setBeautifyMode(int mode)
{
    if (!m_beautyEngine)
        return;
    // Modes 0 and 2 map to their own tiers and any other number, such as 5 or -1, to the middle
    // tier 1. Only tier 0 means low latency, so picking mode 1 or 2 also ends a low-latency
    // setting made earlier.
    const int tier = mode == 0 ? 0 : (mode == 2 ? 2 : 1);
    portrait::WriteLocker lock(&m_paramLock);
    m_beautyEngine->setTier(tier);
    m_lowLatency = tier == 0;
}

void PortraitProcessor::setResizeOptimizationEnabled(bool on)
{
    portrait::WriteLocker lock(&m_paramLock);
    m_resizeOptimization = on;
}

bool PortraitProcessor::isResizeOptimizationEnabled() const
{
    portrait::ReadLocker lock(&m_paramLock);
    return m_resizeOptimization;
}

void PortraitProcessor::setMaxProcessingSize(int width, int height)
{
    portrait::WriteLocker lock(&m_paramLock);
    // Negative limits are stored as 0. The colour-filter stage uses the limits only while resize
    // optimisation is on and eye enlarging is off.
    m_maxProcessingWidth = std::max(width, 0);
    m_maxProcessingHeight = std::max(height, 0);
}

int PortraitProcessor::maxProcessingWidth() const
{
    portrait::ReadLocker lock(&m_paramLock);
    return m_maxProcessingWidth;
}

int PortraitProcessor::maxProcessingHeight() const
{
    portrait::ReadLocker lock(&m_paramLock);
    return m_maxProcessingHeight;
}

void PortraitProcessor::setFeatherDownscale(int factor)
{
    portrait::WriteLocker lock(&m_paramLock);
    m_featherDownscale = factor <= 0 ? 1 : factor;
}

void PortraitProcessor::setFastBackgroundMode(bool on)
{
    portrait::WriteLocker lock(&m_paramLock);
    m_fastBackground = on;
}

void PortraitProcessor::setClock(Clock clock) { m_clock = std::move(clock); }

// A clock given through setClock replaces the built-in timer entirely, which lets the caller
// decide how time passes. Otherwise the result is the milliseconds since the timer was started,
// normally in the constructor.
qint64 PortraitProcessor::nowMs()
{
    if (m_clock)
        return m_clock();
    if (!m_landmarkClock.isValid())
        m_landmarkClock.start();
    return m_landmarkClock.elapsed();
}

// --- beauty strengths ----------------------------------------------------------------------------

void PortraitProcessor::setBeautyField(int id, float beauty::EffectParams::*field, float v, bool requestsLandmarks)
{
    if (m_beautyEngine) {
        // Two settings can share one effect id, as face slimming and eye enlarging do under
        // Reshape. The whole parameter set is therefore read, one member is changed through the
        // member pointer, and the set is written back with the other strength intact.
        beauty::EffectParams params = m_beautyEngine->params(id);
        params.*field = v;
        m_beautyEngine->setParams(id, params);
    }
    // Raises the request flag only for a strength that can be seen. Setting 0 does not lower it,
    // because another effect may still depend on landmarks.
    if (requestsLandmarks && v > 0.001f) {
        portrait::WriteLocker lock(&m_paramLock);
        m_beautyRequested = true;
    }
}

float PortraitProcessor::beautyField(int id, float beauty::EffectParams::*field) const
{
    return m_beautyEngine ? m_beautyEngine->params(id).*field : 0.0f;
}

// Smoothing can come from the beauty engine or from the colour filter. When the engine is
// available the filter's share is set to zero, as skin would otherwise be smoothed twice.
void PortraitProcessor::setBeautySmooth(float v)
{
    if (m_beautyEngine && BeautyEngine::isAvailable()) {
        setBeautyField(beauty::Smooth, &beauty::EffectParams::strength, v, false);
        m_colorFilter->setSmoothSkin(0.0f);
    } else {
        m_colorFilter->setSmoothSkin(v);
    }
}

float PortraitProcessor::beautySmooth() const
{
    // The larger value answers for whichever side is doing the work: 0.6 in the engine and 0 in
    // the filter gives 0.6. Whitening and eye enlarging are read back in the same way.
    return std::max(beautyField(beauty::Smooth, &beauty::EffectParams::strength), m_colorFilter->smoothSkin);
}

void PortraitProcessor::setBeautyWhitening(float v)
{
    if (m_beautyEngine && BeautyEngine::isAvailable()) {
        setBeautyField(beauty::Whitening, &beauty::EffectParams::strength, v, false);
        m_colorFilter->setWhitening(0.0f);
    } else {
        m_colorFilter->setWhitening(v);
    }
}

float PortraitProcessor::beautyWhitening() const
{
    return std::max(beautyField(beauty::Whitening, &beauty::EffectParams::strength), m_colorFilter->whitening);
}

void PortraitProcessor::setBeautySlimFace(float v)
{
    setBeautyField(beauty::Reshape, &beauty::EffectParams::strength, v, true);
}

float PortraitProcessor::beautySlimFace() const { return beautyField(beauty::Reshape, &beauty::EffectParams::strength); }

void PortraitProcessor::setBeautyBigEye(float v)
{
    if (m_beautyEngine && BeautyEngine::isAvailable()) {
        setBeautyField(beauty::Reshape, &beauty::EffectParams::strength2, v, true);
        m_colorFilter->setBigEye(0.0f);
    } else {
        m_colorFilter->setBigEye(v);
        // The filter's fallback does not pass through setBeautyField, so the landmark request has
        // to be raised here with the same threshold.
        if (v > 0.001f) {
            portrait::WriteLocker lock(&m_paramLock);
            m_beautyRequested = true;
        }
    }
}

float PortraitProcessor::beautyBigEye() const
{
    return std::max(beautyField(beauty::Reshape, &beauty::EffectParams::strength2), m_colorFilter->bigEye);
}

void PortraitProcessor::setBeautyLipstickStrength(float v)
{
    setBeautyField(beauty::Makeup, &beauty::EffectParams::strength, v, true);
}

float PortraitProcessor::beautyLipstickStrength() const
{
    return beautyField(beauty::Makeup, &beauty::EffectParams::strength);
}

void PortraitProcessor::setBeautyBlusherStrength(float v)
{
    // Shares the Makeup parameters with the lipstick, which uses the first strength; the two can
    // be set in any order without undoing each other.
    setBeautyField(beauty::Makeup, &beauty::EffectParams::strength2, v, true);
}

float PortraitProcessor::beautyBlusherStrength() const
{
    return beautyField(beauty::Makeup, &beauty::EffectParams::strength2);
}

void PortraitProcessor::setBeautyLipstickColor(int r, int g, int b)
{
    if (!m_beautyEngine)
        return;
    // Only the colour changes, and both make-up strengths are written back as they were. No
    // landmarks are requested here; the strength setters do that.
    beauty::EffectParams params = m_beautyEngine->params(beauty::Makeup);
    params.lipColor = {r, g, b};
    m_beautyEngine->setParams(beauty::Makeup, params);
}

void PortraitProcessor::setBeautyBlusherColor(int r, int g, int b)
{
    if (!m_beautyEngine)
        return;
    beauty::EffectParams params = m_beautyEngine->params(beauty::Makeup);
    params.blusherColor = {r, g, b};
    m_beautyEngine->setParams(beauty::Makeup, params);
}

void PortraitProcessor::setBeautyBlemish(float v)
{
    // Passes false, unlike the under-eye, teeth and eye setters below, so blemish removal alone
    // does not raise the landmark request.
    setBeautyField(beauty::Blemish, &beauty::EffectParams::strength, v, false);
}

float PortraitProcessor::beautyBlemish() const { return beautyField(beauty::Blemish, &beauty::EffectParams::strength); }

void PortraitProcessor::setBeautyUnderEye(float v)
{
    setBeautyField(beauty::UnderEye, &beauty::EffectParams::strength, v, true);
}

float PortraitProcessor::beautyUnderEye() const { return beautyField(beauty::UnderEye, &beauty::EffectParams::strength); }

void PortraitProcessor::setBeautyTeethWhite(float v)
{
    setBeautyField(beauty::TeethWhitening, &beauty::EffectParams::strength, v, true);
}

float PortraitProcessor::beautyTeethWhite() const
{
    return beautyField(beauty::TeethWhitening, &beauty::EffectParams::strength);
}

void PortraitProcessor::setBeautyEyeBrighten(float v)
{
    setBeautyField(beauty::EyeBrighten, &beauty::EffectParams::strength, v, true);
}

float PortraitProcessor::beautyEyeBrighten() const
{
    return beautyField(beauty::EyeBrighten, &beauty::EffectParams::strength);
}

// --- colour filter and chroma key (frame worker thread only, like the frames) ---------------------

void PortraitProcessor::setFilterPreset(int preset) { m_colorFilter->preset = preset; }

void PortraitProcessor::setFilterPresetIntensity(float v) { m_colorFilter->intensity = clamp01(v); }

void PortraitProcessor::setFilterLutIntensity(float v) { m_colorFilter->lutIntensity = clamp01(v); }

bool PortraitProcessor::loadLut(const QString &path) { return m_colorFilter->loadLut(path); }

void PortraitProcessor::clearLut() { m_colorFilter->clearLut(); }

void PortraitProcessor::setChromaKeyPresetColor(int preset) { m_chromaKey->setPresetColor(preset); }

// The tolerance is held between 1 and 90, so 0 becomes 1 and 120 becomes 90.
void PortraitProcessor::setChromaKeyTolerance(int tolerance) { m_chromaKey->hueTolerance = std::clamp(tolerance, 1, 90); }

void PortraitProcessor::setChromaKeySpillSuppression(float v) { m_chromaKey->spill = clamp01(v); }

void PortraitProcessor::setChromaKeyFeatherRadius(int radius) { m_chromaKey->setFeatherRadius(radius); }

// --- colour-filter stage ---------------------------------------------------------------------------

cv::Mat PortraitProcessor::applyColorFilterStage(const cv::Mat &frame, const FrameParams &p, bool fullFrameSmoothing)
{
    if (!m_colorFilter || frame.empty())
        return frame;

    cv::Mat work = frame;
    // Eye enlarging keeps the frame at full size. The landmarks are in full-frame pixels and are
    // rescaled further down only for smoothing, so on a shrunk picture the eyes would be looked
    // for in the wrong place.
    if (p.resizeOptimization && !p.bigEyeOn) {
        const cv::Size size = portrait::limitedSize(frame.size(), p.maxWidth, p.maxHeight);
        if (size != frame.size()) {
            // Reused from frame to frame on this thread. It does not escape to the caller, because
            // a shrunk picture is enlarged into a new one before it is returned.
            thread_local cv::Mat shrunk;
            cv::resize(frame, shrunk, size, 0, 0, cv::INTER_AREA);
            work = shrunk;
        }
    }
    const bool shrunk = work.size() != frame.size();

    const bool smoothing = m_colorFilter->smoothSkin > 0.01f;
    // The longer interval applies only when landmarks serve nothing but skin smoothing. A 720x1280
    // frame with smoothing at 0.5 and no eye enlarging gets 120; turn eye enlarging on and it gets
    // 66.
    const int interval = (fullFrameSmoothing || !smoothing || p.bigEyeOn) ? 66 : 120;
    if (p.beautyRequested || p.bigEyeOn || (smoothing && !fullFrameSmoothing))
        updateFaceLandmarks(frame, interval);

    QList<beauty::FaceLandmark> points;
    {
        portrait::ReadLocker lock(&m_paramLock);
        // A QList copy shares its data until one side is written to. The rescaling below therefore
        // detaches this copy, and m_landmarks stays in full-frame pixels for its other readers.
        points = m_landmarks;
    }
    if (!fullFrameSmoothing && smoothing && points.size() >= 20 && shrunk) {
        for (beauty::FaceLandmark &pt : points) {
            // The clamp catches points at the edge that round up past the last pixel: with a frame
            // 1920 wide and a work image 960 wide, 1919 scales to 959.5, rounds to 960 and is held
            // at 959.
            pt.px = std::clamp(int(std::round(float(pt.px) * float(work.cols) / float(frame.cols))), 0, work.cols - 1);
            pt.py = std::clamp(int(std::round(float(pt.py) * float(work.rows) / float(frame.rows))), 0, work.rows - 1);
        }
    }

    cv::Mat result = m_colorFilter->apply(work, points, fullFrameSmoothing);
    if (result.empty())
        return frame;
    if (shrunk) {
        cv::Mat full;
        // The caller expects the size it passed in. Low latency settles for linear enlarging,
        // which is cheaper than cubic but softer.
        cv::resize(result, full, frame.size(), 0, 0, p.lowLatency ? cv::INTER_LINEAR : cv::INTER_CUBIC);
        return full;
    }
    return result;
}

// --- person mask ---------------------------------------------------------------------------------

cv::Mat PortraitProcessor::segmentPerson(const cv::Mat &work)
{
    // Held to the end of the function, so neither a reset nor another segmentation can touch the
    // model while its output is being worked on. The mask mutex is taken inside this one, and that
    // order has to be kept.
    QMutexLocker model(&m_segmenterMutex);
    if (!m_segmenter->isLoaded())
        return {};
    const bool matting = m_segmenter->variant() == OnnxSegmenter::RvmAlphaMatting;
    cv::Mat input = work;
    // The matting model gets the work image at its own size; any other model gets a picture of 256
    // by 256, whatever the proportions of the frame. The mask is stretched back to the work size
    // afterwards.
    if (!matting) {
        thread_local cv::Mat small;
        portrait::shrinkArea(work, small, cv::Size(256, 256));
        input = small;
    }
    cv::Mat mask;
    cv::Mat foreground;
    // Set before the model runs, so that even a failed run makes the next clearCaches reset the
    // state it may have left behind.
    m_segmentedSinceClear = true;
    if (!m_segmenter->segment(input, mask, foreground) || mask.empty())
        return {};
    if (mask.size() != work.size()) {
        // The work images of the mask stage keep their memory from frame to frame: fresh
        // frame-sized buffers cost a page fault per 4 KB on every frame. One that a receiver of an
        // earlier mask still holds is left to it.
        thread_local std::array<cv::Mat, 2> enlargedPair;
        cv::Mat &enlarged = portrait::unheldOf(enlargedPair);
        cv::resize(mask, enlarged, work.size(), 0, 0, cv::INTER_LINEAR);
        mask = enlarged;
        if (!foreground.empty()) {
            cv::Mat fg;
            cv::resize(foreground, fg, work.size(), 0, 0, cv::INTER_LINEAR);
            foreground = fg;
        }
    }

    QMutexLocker lock(&m_maskMutex);
    if (!matting) {
        // The first mask, or one whose size or type has changed, has nothing it can be blended
        // with. It is cloned because later blends may write into the stored mask.
        if (m_previousMask.empty() || m_previousMask.size() != mask.size() || m_previousMask.type() != mask.type()) {
            m_previousMask = mask.clone();
        } else {
            // Element by element, so the blend can overwrite the previous mask in place, unless
            // a receiver still holds that one.
            cv::Mat blended;
            if (!portrait::isShared(m_previousMask))
                blended = m_previousMask;
            // Calms flicker by letting each new mask count for 70 percent. A pixel that jumps from
            // 0 to 1 reads 0.7 on the first frame, 0.91 on the second and 0.973 on the third.
            cv::addWeighted(mask, 0.7, m_previousMask, 0.3, 0.0, blended);
            m_previousMask = blended;
            mask = blended;
        }
        if (work.type() == CV_8UC3 && mask.type() == CV_32FC1 && mask.size() == work.size()) {
            cv::cvtColor(work, m_guideGray, cv::COLOR_BGR2GRAY);
            // Brings the guide into the range 0 to 1, the scale on which the filter's eps of 0.001
            // is meant to be read.
            m_guideGray.convertTo(m_guideFloat, CV_32F, 1.0 / 255.0);
            // Clamped in the filter's last pass, straight into the buffer handed on; the guided
            // mask is that same clamped result.
            cv::Mat &refined = portrait::unheldOf(m_refinedMasks);
            refineMaskGuided(m_guideFloat, mask, refined, 8, 0.001f, 2, true);
            m_guidedMask = refined;
            // The refined mask goes to the caller, while m_previousMask keeps the blend from
            // before refinement. Edges pulled towards the picture are thus not fed into the next
            // frame's blend and refined again.
            mask = refined;
        }
    }
    // The stored foreground must belong to the mask being returned. When the model gives none, the
    // old one is dropped so that colours from an earlier frame are not paired with the new mask.
    if (foreground.empty())
        m_matteForeground.release();
    else
        m_matteForeground = foreground.clone();
    return mask;
}

cv::Mat PortraitProcessor::personMask(const cv::Mat &work, Effect effect, bool lowLatency)
{
    {
        QMutexLocker lock(&m_maskMutex);
        // The cached mask is valid for one effect and one size only. Dropping it on a change keeps
        // the fallback below from returning a mask that does not fit the work image.
        if (int(effect) != m_cachedMaskEffect || work.size() != m_cachedMaskSize) {
            m_cachedMask.release();
            m_cachedMaskEffect = int(effect);
            m_cachedMaskSize = work.size();
        }
    }
    // Called with no mutex held, since segmentPerson takes both itself and a QMutex cannot be
    // locked twice by the same thread.
    cv::Mat mask = segmentPerson(work);
    if (mask.empty()) {
        QMutexLocker lock(&m_maskMutex);
        // The cached mask was filtered and cleaned when it was stored, so it is used as it is and
        // those steps are not repeated on it.
        mask = m_cachedMask;
    } else {
        bool matting = false;
        {
            // Locked only to read the model variant; the mask filters that follow run without
            // holding up the model.
            QMutexLocker model(&m_segmenterMutex);
            matting = m_segmenter->variant() == OnnxSegmenter::RvmAlphaMatting;
        }
        mask = filterNearOnly(mask);
        // Cleanup is left out in low latency to save time, and for matting so that its soft edges
        // stay as the model gave them.
        if (!lowLatency && !matting)
            mask = cleanupMask(mask);
        // Shared, not copied: the buffers the mask comes from alternate between two, so the next
        // frame writes the other one.
        QMutexLocker lock(&m_maskMutex);
        m_cachedMask = mask;
    }
    // No model output and nothing to fall back on: treat the whole picture as background.
    if (mask.empty())
        mask = cv::Mat::zeros(work.size(), CV_32FC1);
    return mask;
}

cv::Mat PortraitProcessor::featherForFrame(const cv::Mat &mask, const FrameParams &p)
{
    const int kernel = p.lowLatency ? 3 : 5;
    if (p.openCl) {
        // The warm-up is tied to the first frame that really feathers on OpenCL, so the CPU path
        // does not pay for it.
        if (!m_openClWarmedUp)
            warmUpOpenCl();
        try {
            // The mask travels to the device and back as copies, so the caller gets an ordinary
            // cv::Mat on either path. If any step throws, mask itself is unchanged and the CPU
            // call starts from the same input.
            cv::UMat gpuMask;
            mask.copyTo(gpuMask);
            const cv::UMat feathered = featherMaskGPU(gpuMask, kernel, p.featherDownscale);
            cv::Mat out;
            feathered.copyTo(out);
            return out;
        } catch (const cv::Exception &) {
            // The CPU feather below gives the same result; a device hiccup is not worth a line
            // per frame.
        }
    }
    return featherMask(mask, kernel, p.featherDownscale);
}

void PortraitProcessor::refineMaskGuided(const cv::Mat &guide, const cv::Mat &mask, cv::Mat &out, int radius,
                                         float eps, int subsampling, bool clamp)
{
    portrait::refineMaskGuided(guide, mask, out, radius, eps, subsampling, clamp);
}

cv::Mat PortraitProcessor::filterNearOnly(const cv::Mat &mask)
{
    // The near-only switch and its area ratio are members and not part of the frame's snapshot, so
    // they are read at the moment the mask is filtered.
    return portrait::filterNearOnly(mask, m_nearOnly, m_nearAreaRatio);
}

cv::Mat PortraitProcessor::cleanupMask(const cv::Mat &mask)
{
    // personMask keeps the last result as its cached mask without copying it. With two buffers per
    // thread the next cleanup can write into the one that is not held, and the cached mask
    // survives for the fallback.
    thread_local std::array<cv::Mat, 2> cleaned;
    cv::Mat &out = portrait::unheldOf(cleaned);
    portrait::cleanupMask(mask, out);
    return out;
}

cv::Mat PortraitProcessor::featherMask(const cv::Mat &mask, int kernel, int downscale)
{
    return portrait::featherMask(mask, kernel, downscale);
}

cv::UMat PortraitProcessor::featherMaskGPU(const cv::UMat &mask, int kernel, int downscale)
{
    return portrait::featherMaskGPU(mask, kernel, downscale);
}
