#pragma once

#include "beauty/BeautyTypes.h"
#include "portraitprocessor/GpuFilterParams.h"
#include "portraitprocessor/IPortraitProcessor.h"
#include "portraitprocessor/OneEuroFilter.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/mat.hpp>
#include <vector>

class OnnxSegmenter;
class OnnxFaceLandmark;
struct FaceLandmarkResult;
class OnnxFaceParser;
class ChromaKey;
class ColorFilter;
class BeautyEngine;
class StageWorker;
namespace portrait {
class FaceParseMasker;
}

// The image back end of the live picture. The frame worker hands every frame that needs work to
// applyEffect, which runs up to three stages in a fixed order: beauty (face landmarks, face
// parsing, BeautyEngine), background (person or chroma-key mask, then blur, replacement or
// keying) and colour filter. A frame for which nothing is on comes back untouched.
//
// Threads: applyEffect, setEffect, loadModels and runStartupSelfTest run on the frame worker
// thread; the other setters arrive there as queued calls under the worker's own mutex, under
// which the GUI thread also calls the getters. setBeautifyMode alone comes straight from the GUI
// thread. Inside, paramLock guards the parameters, segmenterMutex the person model and
// faceModelMutex the face models (landmarks, parser), maskMutex the person-mask state and
// faceParseMutex the face-parse state. A model mutex is always taken before the other locks, and
// the two model mutexes are never held together: while the beauty stage runs on the calling
// thread, the person mask of the same frame is worked out on the stage worker, and the two only
// meet before the composite.
class PortraitProcessor : public QObject, public IPortraitProcessor {
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock; the landmark schedule and the once-a-second lines run
    // on it. Tests drive it by hand.
    using Clock = std::function<qint64()>;

    explicit PortraitProcessor(QObject *parent = nullptr);
    ~PortraitProcessor() override;

    // Never empty for a non-empty frame: a stage that produces nothing yields its input.
    cv::Mat applyEffect(const cv::Mat &frame) override;
    bool needsProcessing() const override;
    bool isColorFilterActive() const override;
    bool gpuFilterParams(GpuFilterParams &out) const override;
    void copyLutData(std::vector<cv::Vec3f> &out) const override;
    bool loadModels(const QString &modelFolder) override;
    bool runStartupSelfTest() override;

    void setEffect(Effect newEffect) override;
    Effect effect() const override;
    void setBlurIntensity(int size) override;
    void setBackgroundImage(const QImage &image) override;
    void setLowLatencyMode(bool on) override;
    bool isLowLatencyMode() const override;
    void setBeautifyMode(int mode) override;
    void setResizeOptimizationEnabled(bool on) override;
    bool isResizeOptimizationEnabled() const override;
    void setMaxProcessingSize(int width, int height) override;
    int maxProcessingWidth() const override;
    int maxProcessingHeight() const override;
    void setFeatherDownscale(int factor) override;
    void setFastBackgroundMode(bool on) override;

    void setBeautySmooth(float v) override;
    float beautySmooth() const override;
    void setBeautyWhitening(float v) override;
    float beautyWhitening() const override;
    void setBeautySlimFace(float v) override;
    float beautySlimFace() const override;
    void setBeautyBigEye(float v) override;
    float beautyBigEye() const override;
    void setBeautyLipstickStrength(float v) override;
    float beautyLipstickStrength() const override;
    void setBeautyBlusherStrength(float v) override;
    float beautyBlusherStrength() const override;
    void setBeautyLipstickColor(int r, int g, int b) override;
    void setBeautyBlusherColor(int r, int g, int b) override;
    void setBeautyBlemish(float v) override;
    float beautyBlemish() const override;
    void setBeautyUnderEye(float v) override;
    float beautyUnderEye() const override;
    void setBeautyTeethWhite(float v) override;
    float beautyTeethWhite() const override;
    void setBeautyEyeBrighten(float v) override;
    float beautyEyeBrighten() const override;

    void setFilterPreset(int preset) override;
    void setFilterPresetIntensity(float v) override;
    void setFilterLutIntensity(float v) override;
    bool loadLut(const QString &path) override;
    void clearLut() override;
    void setChromaKeyPresetColor(int preset) override;
    void setChromaKeyTolerance(int tolerance) override;
    void setChromaKeySpillSuppression(float v) override;
    void setChromaKeyFeatherRadius(int radius) override;

    // An empty clock restores the steady one.
    void setClock(Clock clock);

signals:
    void effectChanged(PortraitProcessor::Effect newEffect);
    void modelsLoaded(bool success);

private:
    friend class PortraitProcessorTest;

    // What one frame works with, read under one read lock at its start.
    struct FrameParams {
        Effect effect = None;
        bool beautyRequested = false;
        bool resizeOptimization = true;
        bool fastBackground = false;
        int maxWidth = 0;
        int maxHeight = 0;
        int blurIntensity = 25;
        int featherDownscale = 1;
        bool openCl = false;
        bool lowLatency = false;
        bool colorFilterActive = false;
        bool bigEyeOn = false;
        bool beautyActive = false;
    };

    FrameParams snapshot() const;
    void clearCaches();
    void setBeautyField(int id, float beauty::EffectParams::*field, float v, bool requestsLandmarks);
    float beautyField(int id, float beauty::EffectParams::*field) const;
    qint64 nowMs();

    // Beauty stage.
    cv::Mat applyBeauty(const cv::Mat &frame, bool beautyActive);
    void updateFaceLandmarks(const cv::Mat &frame, int intervalMs);
    void updateFaceParse(const cv::Mat &frame, beauty::FaceParseMasks &masks);

    // Background stage.
    // Given `personMaskOfInput` (the mask of the frame before the beauty stage, at the work
    // size), a person effect takes it instead of segmenting `frame`.
    cv::Mat applyBackgroundEffect(const cv::Mat &frame, Effect effect, const FrameParams &params,
                                  const cv::Mat *personMaskOfInput = nullptr);
    // The person mask of `frame` as the background stage works on it (shrunk to the work size).
    cv::Mat personMaskOfFrame(const cv::Mat &frame, Effect effect, const FrameParams &params);
    cv::Mat personMask(const cv::Mat &work, Effect effect, bool lowLatency);
    cv::Mat featherForFrame(const cv::Mat &mask, const FrameParams &params);
    void warmUpOpenCl();
    cv::UMat blurBackgroundGPU(const cv::UMat &frame, const cv::UMat &mask, int blurSize, const cv::UMat &foreground);
    cv::UMat replaceBackgroundGPU(const cv::UMat &frame, const cv::UMat &mask, const cv::UMat &foreground);
    cv::UMat blendGPU(const cv::UMat &foreground, const cv::UMat &background, const cv::UMat &mask);
    cv::Mat compositeBackgroundCPU(const cv::Mat &frame, const cv::Mat &mask, int kind, int blurSize);

    // Person mask.
    cv::Mat segmentPerson(const cv::Mat &work);
    void refineMaskGuided(const cv::Mat &guide, const cv::Mat &mask, cv::Mat &out, int radius, float eps,
                          int subsampling, bool clamp = false);
    cv::Mat filterNearOnly(const cv::Mat &mask);
    cv::Mat cleanupMask(const cv::Mat &mask);
    cv::Mat featherMask(const cv::Mat &mask, int kernel, int downscale);
    cv::UMat featherMaskGPU(const cv::UMat &mask, int kernel, int downscale);

    // Colour-filter stage.
    cv::Mat applyColorFilterStage(const cv::Mat &frame, const FrameParams &params, bool fullFrameSmoothing);

    std::unique_ptr<OnnxSegmenter> m_segmenter;
    std::unique_ptr<OnnxFaceLandmark> m_faceLandmark;
    std::unique_ptr<OnnxFaceParser> m_faceParser;
    QList<QString> m_candidateModelPaths;
    int m_candidateIndex = -1;
    mutable QReadWriteLock m_paramLock;
    mutable QMutex m_segmenterMutex;
    mutable QMutex m_faceModelMutex;
    bool m_openClEnabled = false;
    bool m_openClWarmedUp = false;
    Effect m_effect = None;
    bool m_beautyRequested = false;
    int m_blurIntensity = 25;
    bool m_resizeOptimization = true;
    int m_maxProcessingWidth = 0;
    int m_maxProcessingHeight = 0;
    int m_featherDownscale = 1;
    bool m_fastBackground = false;
    bool m_lowLatency = false;
    cv::Mat m_backgroundMat;
    cv::Mat m_backgroundResized;
    cv::Size m_backgroundResizedSize;
    QImage m_backgroundImage;
    cv::UMat m_backgroundGpu;
    QList<beauty::FaceLandmark> m_landmarks;
    cv::Rect m_faceRect;
    QElapsedTimer m_landmarkClock;
    qint64 m_lastLandmarkMs = -1;
    mutable QMutex m_maskMutex;
    mutable QMutex m_faceParseMutex;
    cv::Mat m_cachedMask;
    cv::Size m_cachedMaskSize;
    int m_cachedMaskEffect = 0;
    cv::Mat m_previousMask;
    bool m_nearOnly = true;
    float m_nearAreaRatio = 0.07f;
    beauty::FaceParseMasks m_faceParseMasks;
    std::array<cv::Mat, beauty::FaceParseMasks::kClassCount> m_faceParseAverages;
    // Guarded by faceParseMutex: the masks of the parser's runs, and those moved with the face
    // between runs, in buffers kept from frame to frame.
    std::unique_ptr<portrait::FaceParseMasker> m_faceParseMasker;
    std::array<cv::Mat, 4> m_movedMasks;
    int m_faceParseCounter = 0;
    cv::Size m_faceParseSize;
    bool m_faceParseAnchorsValid = false;
    std::array<cv::Point2f, 3> m_faceParseAnchors;
    cv::Mat m_guideGray;
    cv::Mat m_guideFloat;
    cv::Mat m_guidedMask;
    // The refined masks handed on: the last one may still be held (by the cached mask, at
    // least) while the next is made.
    std::array<cv::Mat, 2> m_refinedMasks;
    cv::Mat m_matteForeground;
    std::unique_ptr<::ChromaKey> m_chromaKey;
    std::unique_ptr<ColorFilter> m_colorFilter;
    std::unique_ptr<BeautyEngine> m_beautyEngine;
    std::atomic<bool> m_selfTestDone{false};

    // Runs the person mask beside the beauty stage; made on the first frame that needs it.
    std::unique_ptr<StageWorker> m_stageWorker;
    // Test seam: false works the person mask out on the calling thread, before the beauty stage.
    bool m_concurrentStages = true;

    // Guarded by segmenterMutex: resetting the matting model's recurrent state is only worth its
    // log line and lock when a frame has been segmented since the last reset.
    bool m_segmentedSinceClear = false;
    // Treats OpenCL as present, so the OpenCL road can run on a machine without a device.
    bool m_forceOpenCl = false;
    // Landmark smoothing: one filter per coordinate of every point, and the detections in a row
    // that found no face. Guarded by faceModelMutex, like the landmark model.
    std::vector<OneEuroFilter> m_filterX;
    std::vector<OneEuroFilter> m_filterY;
    int m_landmarkMisses = 0;

    // Test seams: the OpenCL road and the face parser call these first, so that a test can make
    // them throw; a test can stand in for the landmark model's detection (faces that come and
    // go on cue); and it is told of every face report to the beauty engine.
    std::function<void()> m_gpuRoadFault;
    std::function<FaceLandmarkResult(const cv::Mat &)> m_detectForTesting;
    std::function<void()> m_parserFault;
    std::function<void(bool)> m_faceNoted;
    Clock m_clock;
};
