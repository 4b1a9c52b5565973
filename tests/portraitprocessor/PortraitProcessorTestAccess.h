/*
 * Static forwarders that hold no state of their own: each works on the processor it is given.
 * Parameters, masks, models and parse averages sit behind separate locks, and the accessors for
 * them take the matching lock for the length of one call. The stage calls, test hooks and plain
 * switches take no lock here, so they belong between frames, on the thread that drives the
 * processor. A stage test typically sets parameters, takes a snapshot, runs a stage with it and
 * then reads the state left behind.
 */
#pragma once

// Reaches into a PortraitProcessor for the tests: its components, its stages one by one and the
// state they leave behind.

#include "beauty/BeautyEngine.h"
#include "portraitprocessor/ChromaKey.h"
#include "portraitprocessor/ColorFilter.h"
#include "portraitprocessor/OnnxFaceLandmark.h"
#include "portraitprocessor/OnnxFaceParser.h"
#include "portraitprocessor/OnnxSegmenter.h"
#include "portraitprocessor/PortraitProcessor.h"

#include <QMutexLocker>
#include "portraitprocessor/ParamLockers.h"
#include <QString>
#include <functional>

class PortraitProcessorTest {
public:
    using FrameParams = PortraitProcessor::FrameParams;

    // Loads straight into the processor's own segmenter, with its mutex held for the whole load.
    // The candidate list and index that candidates() and candidateIndex() read are not touched
    // here. The result has to be checked, as a failed load is reported through the return value.
    static bool loadSegmenter(PortraitProcessor &p, const QString &path)
    {
        QMutexLocker lock(&p.m_segmenterMutex);
        return p.m_segmenter->load(path, false);
    }
    static void unloadSegmenter(PortraitProcessor &p)
    {
        QMutexLocker lock(&p.m_segmenterMutex);
        p.m_segmenter->unload();
    }
    // Gives out the processor's own component, not a copy, so a clock set through this reference
    // applies to the frames that follow. The reference is taken without m_faceModelMutex.
    static OnnxFaceLandmark &faceLandmark(PortraitProcessor &p) { return *p.m_faceLandmark; }
    static OnnxFaceParser &faceParser(PortraitProcessor &p) { return *p.m_faceParser; }
    static ColorFilter &colorFilter(PortraitProcessor &p) { return *p.m_colorFilter; }
    static ChromaKey &chromaKey(PortraitProcessor &p) { return *p.m_chromaKey; }
    static BeautyEngine &engine(PortraitProcessor &p) { return *p.m_beautyEngine; }

    // Take this after the setters a test depends on: the stage calls below work from the params
    // handed to them, so an older snapshot still carries the older values.
    static FrameParams snapshot(const PortraitProcessor &p) { return p.snapshot(); }
    // Changes the effect without the cache clear of setEffect, as if it had been set long ago.
    static void setEffectField(PortraitProcessor &p, PortraitProcessor::Effect e)
    {
        portrait::WriteLocker lock(&p.m_paramLock);
        p.m_effect = e;
    }
    static void forceOpenCl(PortraitProcessor &p, bool on) { p.m_forceOpenCl = on; }
    // Off: the person mask is worked out on the calling thread before the beauty stage.
    static void setConcurrentStages(PortraitProcessor &p, bool on) { p.m_concurrentStages = on; }
    // The two fields are written one after the other without a lock, so a frame running on another
    // thread could see the new switch with the old ratio. Call it between frames.
    static void setNearOnly(PortraitProcessor &p, bool on, float ratio)
    {
        p.m_nearOnly = on;
        p.m_nearAreaRatio = ratio;
    }
    // Plants points without running detection. m_lastLandmarkMs stays as it was, so the points do
    // not count as freshly detected.
    static void setLandmarks(PortraitProcessor &p, const QList<beauty::FaceLandmark> &points)
    {
        portrait::WriteLocker lock(&p.m_paramLock);
        p.m_landmarks = points;
    }
    static QList<beauty::FaceLandmark> landmarks(const PortraitProcessor &p)
    {
        portrait::ReadLocker lock(&p.m_paramLock);
        // The copy is made before the lock is released, because the return value is built before
        // locals are destroyed.
        return p.m_landmarks;
    }

    static cv::Mat segmentPerson(PortraitProcessor &p, const cv::Mat &work) { return p.segmentPerson(work); }
    static cv::Mat personMask(PortraitProcessor &p, const cv::Mat &work, PortraitProcessor::Effect e, bool lowLatency)
    {
        return p.personMask(work, e, lowLatency);
    }
    static cv::Mat featherForFrame(PortraitProcessor &p, const cv::Mat &mask, const FrameParams &params)
    {
        return p.featherForFrame(mask, params);
    }
    static cv::Mat colorFilterStage(PortraitProcessor &p, const cv::Mat &frame, const FrameParams &params,
                                    bool fullFrameSmoothing)
    {
        return p.applyColorFilterStage(frame, params, fullFrameSmoothing);
    }
    static cv::Mat backgroundStage(PortraitProcessor &p, const cv::Mat &frame, const FrameParams &params)
    {
        // The effect comes from the snapshot, not from m_effect, so a test can pick another one by
        // editing params.effect.
        return p.applyBackgroundEffect(frame, params.effect, params);
    }

    // Background stage.
    static cv::Mat compositeCPU(PortraitProcessor &p, const cv::Mat &frame, const cv::Mat &mask, int kind, int blur)
    {
        return p.compositeBackgroundCPU(frame, mask, kind, blur);
    }
    static cv::UMat blurGPU(PortraitProcessor &p, const cv::UMat &frame, const cv::UMat &mask, int blur)
    {
        return p.blurBackgroundGPU(frame, mask, blur, cv::UMat());
    }
    static cv::UMat replaceGPU(PortraitProcessor &p, const cv::UMat &frame, const cv::UMat &mask)
    {
        return p.replaceBackgroundGPU(frame, mask, cv::UMat());
    }
    static cv::UMat blendGPU(PortraitProcessor &p, const cv::UMat &fg, const cv::UMat &bg, const cv::UMat &mask)
    {
        return p.blendGPU(fg, bg, mask);
    }
    // The hook stays installed until it is replaced, so whatever it captures by reference must
    // live that long. Passing an empty function removes it.
    static void setGpuRoadFault(PortraitProcessor &p, std::function<void()> fault) { p.m_gpuRoadFault = std::move(fault); }
    static cv::Mat backgroundResized(PortraitProcessor &p)
    {
        portrait::ReadLocker lock(&p.m_paramLock);
        // Copying a cv::Mat copies its header and shares the pixels. The lock covers just that
        // copy, so clone the result to keep it across later frames, and do not write into it.
        return p.m_backgroundResized;
    }
    static cv::Mat backgroundMat(PortraitProcessor &p)
    {
        portrait::ReadLocker lock(&p.m_paramLock);
        return p.m_backgroundMat;
    }

    // Face stage.
    static cv::Mat applyBeauty(PortraitProcessor &p, const cv::Mat &frame, bool active)
    {
        return p.applyBeauty(frame, active);
    }
    static void updateFaceLandmarks(PortraitProcessor &p, const cv::Mat &frame, int interval)
    {
        p.updateFaceLandmarks(frame, interval);
    }
    static beauty::FaceParseMasks updateFaceParse(PortraitProcessor &p, const cv::Mat &frame)
    {
        // Starts out default-constructed, so if the call fills nothing in, the caller gets default
        // masks and not those of an earlier frame.
        beauty::FaceParseMasks masks;
        p.updateFaceParse(frame, masks);
        return masks;
    }
    static qint64 lastLandmarkMs(PortraitProcessor &p) { return p.m_lastLandmarkMs; }
    static void setDetector(PortraitProcessor &p, std::function<FaceLandmarkResult(const cv::Mat &)> detect)
    {
        p.m_detectForTesting = std::move(detect);
    }
    static void setParserFault(PortraitProcessor &p, std::function<void()> fault) { p.m_parserFault = std::move(fault); }
    static void setFaceNoted(PortraitProcessor &p, std::function<void(bool)> noted) { p.m_faceNoted = std::move(noted); }
    static bool loadParser(PortraitProcessor &p, const QString &path)
    {
        // The same mutex guards loadLandmarks, so the two face model loads cannot run at the same
        // time.
        QMutexLocker lock(&p.m_faceModelMutex);
        return p.m_faceParser->load(path);
    }
    static bool loadLandmarks(PortraitProcessor &p, const QString &detector, const QString &landmarks)
    {
        QMutexLocker lock(&p.m_faceModelMutex);
        return p.m_faceLandmark->loadDetector(detector, landmarks);
    }
    static cv::Mat faceParseAverage(PortraitProcessor &p, int c)
    {
        QMutexLocker lock(&p.m_faceParseMutex);
        // There is no range check here: a c of -1 would become the largest size_t, so the caller
        // must pass a valid index.
        return p.m_faceParseAverages[size_t(c)];
    }

    // This reader and the three after it lock separately. Two of them describe the same frame only
    // if no frame runs between the calls.
    static cv::Mat cachedMask(PortraitProcessor &p)
    {
        QMutexLocker lock(&p.m_maskMutex);
        return p.m_cachedMask;
    }
    static cv::Mat previousMask(PortraitProcessor &p)
    {
        QMutexLocker lock(&p.m_maskMutex);
        return p.m_previousMask;
    }
    static cv::Mat guidedMask(PortraitProcessor &p)
    {
        QMutexLocker lock(&p.m_maskMutex);
        return p.m_guidedMask;
    }
    static cv::Mat matteForeground(PortraitProcessor &p)
    {
        QMutexLocker lock(&p.m_maskMutex);
        return p.m_matteForeground;
    }
    // Model loading and the self-test.
    static QList<QString> candidates(PortraitProcessor &p)
    {
        QMutexLocker lock(&p.m_segmenterMutex);
        return p.m_candidateModelPaths;
    }
    static int candidateIndex(PortraitProcessor &p)
    {
        QMutexLocker lock(&p.m_segmenterMutex);
        // Read under a different lock hold than the list, so the index matches candidates() only
        // if neither changed in between.
        return p.m_candidateIndex;
    }
    // Read only while no other thread uses the processor.
    static OnnxSegmenter &segmenter(PortraitProcessor &p) { return *p.m_segmenter; }
    static bool nearOnly(const PortraitProcessor &p) { return p.m_nearOnly; }
    static float nearAreaRatio(const PortraitProcessor &p) { return p.m_nearAreaRatio; }
    static QImage backgroundImage(const PortraitProcessor &p)
    {
        portrait::ReadLocker lock(&p.m_paramLock);
        // QImage is copy-on-write, so unlike the cv::Mat readers above, changing the returned
        // image leaves the processor's own untouched.
        return p.m_backgroundImage;
    }
};
