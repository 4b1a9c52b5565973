#pragma once

#include "portraitprocessor/IPortraitProcessor.h"
#include "video/ElapsedClock.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QVideoFrame>

#include <atomic>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

class IGpuFilterProcessor;
class QElapsedTimer;

// Turns camera frames into processed images on the frame worker thread. The preview widget
// creates it, moves it to its own thread and sends it frames through a queued signal; every frame
// is answered with frameProcessed. Per frame it picks one of three routes: the portrait pipeline
// on the CPU for background effects (and for filters or beauty the GPU cannot do), the OpenGL
// colour filter for colour presets and tables alone, or a plain conversion.
//
// Effect settings reach it as queued calls that run under `mutex`, which the GUI thread also
// takes for its per-frame needs check. The worker holds the mutex only for parameter reads, never
// while an image is processed, so that check never waits for a frame.
class FrameProcessorWorker : public QObject {
    Q_OBJECT
public:
    using Effect = IPortraitProcessor::Effect;

    // How long after a successful model load the processor's self-test runs: the first frames
    // with an effect should not wait for it.
    static constexpr int kSelfTestDelayMs = 1500;
    // A frame whose processing (from taking it to handing back the result) takes longer than
    // this counts as slow for the latency adaptation. The camera's own frame interval is not
    // the worker's to judge: a 15 fps camera leaves 66 ms between frames on any machine.
    static constexpr qint64 kSlowFrameMs = 33;
    static constexpr int kSlowFramesToDegrade = 10;
    static constexpr int kFastFramesToRecover = 120;
    // Lines of "[Perf][LightGpu]" per period of performance logging.
    static constexpr int kPerfLineLimit = 30;

    // What decides the size the GPU filter works at.
    struct SizePolicy {
        bool resizeOptimization = true;
        int maxWidth = 0;
        int maxHeight = 0;
        bool bigEye = false;
        bool lowLatency = false;
    };
    static QSize computeProcessingSize(const SizePolicy &policy, const QSize &size);

    // Where the portrait models are read from: "models_init" beside the executable.
    static QString modelFolder();

    explicit FrameProcessorWorker(QObject *parent = nullptr);
    ~FrameProcessorWorker() override;

    IPortraitProcessor *processor() const { return portraitProcessor; }

    // Test seams; both take effect for the frames processed after the call, which must come from
    // the worker's own thread once it runs.
    void setClock(MonotonicClock clock);
    void setSelfTestDelay(int ms) { m_selfTestDelayMs = ms; }

    QMutex mutex;

signals:
    void frameProcessed(QImage result, qint64 frameStartTimeUs);
    // After the one attempt to load the models: whether a person-segmentation model came with
    // them, without which background blur and replacement leave the picture as it is.
    void modelsLoadFinished(bool segmentationLoaded);

public slots:
    void processFrame(const QVideoFrame &frame, IPortraitProcessor::Effect effect, bool mirrorH, bool mirrorV,
                      int rotation);
    void preloadModels();
    // Called from the GUI thread.
    void stop();
    bool isStopRequested() const { return stopRequested.load(); }
    bool isBusy() const { return busy.load(); }
    bool needsFilterOrBeautyProcessing();

private:
    bool ensureModelsLoaded();
    QImage cpuRoute(const QVideoFrame &frame, Effect effect, bool mirrorH, bool mirrorV, int rotation);
    QImage lightGpuRoute(const QVideoFrame &frame, bool mirrorH, bool mirrorV, int rotation,
                         const QElapsedTimer *perfTimer);
    void autoAdapt(Effect workingEffect, qint64 processingMs);
    QImage frameToImage(const QVideoFrame &frame);

    IPortraitProcessor *portraitProcessor = nullptr;
    std::unique_ptr<IGpuFilterProcessor> gpuFilter;
    std::vector<cv::Vec3f> lutData;
    int lutVersion = -1;
    bool modelsLoaded = false;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> busy{false};
    bool loading = false;
    bool loadFailed = false;

    // Latency adaptation; the worker lives on one thread for its whole life, so keeping this
    // here starts it from zero with every new worker thread.
    ElapsedClock m_frameTimer;
    int m_slowCount = 0;
    int m_fastCount = 0;
    bool m_lowLatencyActive = false;
    int m_selfTestDelayMs = kSelfTestDelayMs;

    // The plain conversions' latest pictures, whose pixels take a later one once no receiver
    // holds them: a fresh 4K picture costs the kernel 6,000 cleared pages, more than the
    // conversion itself. The receivers hold a few at a time (the last picture for a photo, the
    // pictures on their way to the preview and the recorder, the recorder's queue); more would
    // keep 25 MB each of a 4K stream in memory after it stops.
    static constexpr std::size_t kPicturesKept = 4;
    std::vector<QImage> m_handedOut;
};
