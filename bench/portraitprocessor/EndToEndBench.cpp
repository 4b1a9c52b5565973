// Whole frames through the portrait pipeline, stage by stage: conversion from NV12, the face
// stage (landmarks and face parsing on the schedule of the mode's tier), the CPU beauty effects,
// the GPU beauty backend (slim face, big eyes), the person (or key) mask, feathering, the
// composite and the colour filter, and the sum. Each row runs 5 warm-up frames and reports the
// median and 95th percentile of 50. The frames come 1/30 s apart on the processor's clock.
//
// `--frame_size=WxH` picks the frame (640x360, 1280x720 (default), 1920x1080, ...).
//
// The face stage runs the stand-in models the tests generate, with all the work around them, but
// the effects get the drawn face's points and masks: the stand-in detector only finds pure red
// squares and the stand-in parser reads colours, so their results would leave most effects with
// nothing to do, unlike a real face. The person mask comes from the stand-in segmentation model. With MAROVEL_REAL_MODELS pointing at a folder of
// real models, the inference of each one found there is timed in rows of its own.
//
// The Processor rows run whole frames through the processor's own frame entry, the person mask
// beside the beauty stage or before it, and report the frame's wall and process CPU time.
//
// The Worker rows feed the frame worker as the preview does, 30 frames a second for 2 s after a
// warm-up (ten frames answered and a second more), each frame a fresh NV12 buffer: a frame that arrives while one is in work
// waits in a single slot, and one that replaces a waiting frame is dropped. They report the frames
// dropped and the median and 95th percentile of the time from hand-off to result. The worker loads
// the stand-in models from "models_init" beside this program (links the build makes: the selfie
// person model of the stage rows and the face models), and its effects get the stand-in parser's
// masks and the drawn face's points.
//
// Needs an X server with GLX for the GPU backend (see the README); without one that column is 0.
#include "PortraitProcessorTestAccess.h"
#include "support/BuildPaths.h"

#include "video/FrameProcessorWorker.h"

#include "beauty/BeautyEngine.h"
#include "beauty/BeautyFaceEngine.h"
#include "gpufilter/GlGraphContext.h"
#include "portraitprocessor/ImageConverter.h"
#include "portraitprocessor/OnnxFaceLandmark.h"
#include "portraitprocessor/OnnxFaceParser.h"
#include "portraitprocessor/OnnxSegmenter.h"
#include "portraitprocessor/PortraitSteps.h"
#include "support/MatAllocationCounter.h"
#include "support/SyntheticFace.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <ctime>
#include <sys/resource.h>
#include <vector>

using Access = PortraitProcessorTest;

namespace {

cv::Size g_frameSize(1280, 720);
constexpr int kWarmUp = 5;
constexpr int kFrames = 50;

enum class Row { NoneAllBeauty, Blur, BlurAllBeauty, Replace, ChromaKey, PresetWithTable, TableOnly };
enum class Mode { Quality, Standard, Fluency, Auto };

const char *const kStages[] = {"convert", "face", "cpuBeauty", "gpuBackend", "mask",
                               "feather", "composite", "colour", "total"};
constexpr int kStageCount = 9;

QString resourceRoot()
{
    const char *root = std::getenv("MAROVEL_GLGRAPH_RESOURCE_ROOT");
    return root ? QString::fromUtf8(root) : QString::fromUtf8(buildpaths::glgraphResources);
}

const test::SyntheticFace &face()
{
    static const test::SyntheticFace f = [] {
        // Laid out on a 1280 x 720 frame and scaled to the one asked for.
        const float k = float(g_frameSize.width) / 1280.0f;
        auto at = [k](int x, int y) { return cv::Point(int(std::lround(x * k)), int(std::lround(y * k))); };
        auto sized = [k](int w, int h) { return cv::Size(int(std::lround(w * k)), int(std::lround(h * k))); };
        test::SyntheticFaceOptions options;
        options.frameSize = g_frameSize;
        options.centre = {640.0f * k, 300.0f * k};
        options.faceWidth = 300.0f * k;
        test::SyntheticFace made = test::makeSyntheticFace(options);
        // A person under the face: shoulders in a red sweater, which the stand-in model (it reads
        // the red channel) takes for a person, on a cool room.
        cv::Mat &img = made.image;
        cv::Mat room(img.size(), CV_8UC3, cv::Scalar(110, 90, 60));
        cv::Mat personArea = cv::Mat::zeros(img.size(), CV_8UC1);
        cv::ellipse(personArea, at(640, 300), sized(190, 240), 0, 0, 360, cv::Scalar(255), cv::FILLED);
        cv::ellipse(personArea, at(640, 760), sized(380, 300), 0, 0, 360, cv::Scalar(255), cv::FILLED);
        cv::Mat sweater(img.size(), CV_8UC3, cv::Scalar(60, 50, 190));
        cv::Mat composed = room.clone();
        sweater.copyTo(composed, personArea);
        cv::Mat faceArea = cv::Mat::zeros(img.size(), CV_8UC1);
        cv::ellipse(faceArea, at(640, 300), sized(170, 220), 0, 0, 360, cv::Scalar(255), cv::FILLED);
        img.copyTo(composed, faceArea);
        img = composed;
        return made;
    }();
    return f;
}

// The frame as the camera delivers it.
QVideoFrame nv12Frame(const cv::Mat &bgr)
{
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    QVideoFrame frame(QVideoFrameFormat(QSize(bgr.cols, bgr.rows), QVideoFrameFormat::Format_NV12));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const int w = bgr.cols, h = bgr.rows;
    for (int y = 0; y < h; ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), i420.ptr(y), size_t(w));
    const uchar *u = i420.ptr(h);
    const uchar *v = u + (w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y) {
        uchar *row = frame.bits(1) + y * frame.bytesPerLine(1);
        for (int x = 0; x < w / 2; ++x) {
            row[2 * x] = u[y * (w / 2) + x];
            row[2 * x + 1] = v[y * (w / 2) + x];
        }
    }
    frame.unmap();
    return frame;
}

QString cubeFile(const QString &dir)
{
    const int n = 33;
    const QString path = dir + QStringLiteral("/look.cube");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return {};
    QTextStream out(&file);
    out << "LUT_3D_SIZE " << n << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float fr = r / float(n - 1), fg = g / float(n - 1), fb = b / float(n - 1);
                out << std::min(1.0f, fr * 1.05f) << " " << fg << " " << fb * 0.9f << "\n";
            }
    return path;
}

bool hasBackground(Row row)
{
    return row == Row::Blur || row == Row::BlurAllBeauty || row == Row::Replace || row == Row::ChromaKey;
}

bool hasBeauty(Row row)
{
    return row == Row::NoneAllBeauty || row == Row::BlurAllBeauty;
}

// The settings the main window sends for a quality mode, and the worker's own automatic
// low-latency step on top of Standard.
void applyMode(PortraitProcessor &p, Mode mode, bool background)
{
    switch (mode) {
    case Mode::Quality:
        p.setLowLatencyMode(false);
        p.setBeautifyMode(2);
        p.setResizeOptimizationEnabled(false);
        p.setMaxProcessingSize(0, 0);
        p.setFeatherDownscale(background ? 2 : 1);
        p.setFastBackgroundMode(false);
        break;
    case Mode::Standard:
        p.setLowLatencyMode(false);
        p.setBeautifyMode(1);
        p.setResizeOptimizationEnabled(false);
        p.setMaxProcessingSize(1920, 1080);
        p.setFeatherDownscale(background ? 2 : 1);
        p.setFastBackgroundMode(false);
        break;
    case Mode::Fluency:
        p.setLowLatencyMode(true);
        p.setBeautifyMode(0);
        p.setResizeOptimizationEnabled(true);
        p.setMaxProcessingSize(1280, 720);
        p.setFeatherDownscale(background ? 3 : 1);
        p.setFastBackgroundMode(background);
        break;
    case Mode::Auto:
        p.setBeautifyMode(1);
        p.setResizeOptimizationEnabled(false);
        p.setLowLatencyMode(true);
        p.setFastBackgroundMode(true);
        p.setFeatherDownscale(2);
        p.setMaxProcessingSize(960, 540);
        break;
    }
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Minor page faults of the whole process so far: fresh frame-sized buffers show up here.
double pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

// The mean, not the median, for page faults: a stage that takes fresh memory every few frames
// counts too.
double mean(const std::vector<double> &v)
{
    double sum = 0.0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0.0 : sum / double(v.size());
}

double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
    return v[i];
}

// The stand-in detector runs on every detection, but the effects get the drawn face's points.
template <typename Detect>
void useDrawnFacePoints(PortraitProcessor &p, Detect detect)
{
    const QList<beauty::FaceLandmark> landmarks = face().landmarks;
    Access::setDetector(p, [detect, landmarks](const cv::Mat &frame) {
        FaceLandmarkResult r = detect(frame);
        r.landmarks = landmarks;
        r.valid = true;
        r.confidence = 1.0f;
        return r;
    });
}

void setBackdropAndBlur(PortraitProcessor &p)
{
    QImage backdrop(1920, 1080, QImage::Format_RGB888);
    backdrop.fill(QColor(40, 120, 90));
    p.setBackgroundImage(backdrop);
    p.setBlurIntensity(25);
}

// Every beauty strength at 0.6, as the main window sends them.
void setAllBeautyStrengths(PortraitProcessor &p)
{
    const float s = 0.6f;
    p.setBeautySmooth(s);
    p.setBeautyWhitening(s);
    p.setBeautySlimFace(s);
    p.setBeautyBigEye(s);
    p.setBeautyLipstickStrength(s);
    p.setBeautyBlusherStrength(s);
    p.setBeautyBlemish(s);
    p.setBeautyUnderEye(s);
    p.setBeautyTeethWhite(s);
    p.setBeautyEyeBrighten(s);
}

void BM_Frame(benchmark::State &state)
{
    const Row row = Row(state.range(0));
    const Mode mode = Mode(state.range(1));
    const bool background = hasBackground(row);
    const bool beautyOn = hasBeauty(row);
    const bool lowLatency = mode == Mode::Fluency || mode == Mode::Auto;
    const test::SyntheticFace &f = face();
    const QVideoFrame camera = nv12Frame(f.image);

    PortraitProcessor p;
    QTemporaryDir dir;
    const QString models = QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init/");
    Access::loadSegmenter(p, models + QStringLiteral("selfie_segmentation.onnx"));
    Access::setNearOnly(p, true, 0.07f);
    qint64 nowMs = 0;
    p.setClock([&nowMs] { return nowMs; });
    if (beautyOn) {
        Access::loadParser(p, models + QStringLiteral("face_parsing_bisenet_512.onnx"));
        auto standIn = std::make_shared<OnnxFaceLandmark>();
        standIn->loadDetector(models + QStringLiteral("face_detection_yunet_2023mar.onnx"),
                              models + QStringLiteral("face_landmark.onnx"));
        standIn->setClock([&nowMs] { return nowMs; });
        useDrawnFacePoints(p, [standIn](const cv::Mat &frame) { return standIn->detect(frame); });
    }

    setBackdropAndBlur(p);
    p.setChromaKeyPresetColor(0);
    if (row == Row::PresetWithTable) {
        p.setFilterPreset(5);
        p.setFilterPresetIntensity(0.8f);
    }
    if (row == Row::PresetWithTable || row == Row::TableOnly) {
        p.loadLut(cubeFile(dir.path()));
        p.setFilterLutIntensity(0.7f);
    }
    applyMode(p, mode, background);

    // The CPU effects on an engine without the GPU backend, the GPU backend on its own.
    BeautyEngine cpu(false);
    cpu.setTier(Access::engine(p).tier());
    const float s = 0.6f;
    auto set = [&cpu](int id, float a, float b) {
        beauty::EffectParams e = cpu.params(id);
        e.strength = a;
        e.strength2 = b;
        cpu.setParams(id, e);
    };
    if (beautyOn) {
        set(beauty::Smooth, s, 0.0f);
        set(beauty::Whitening, s, 0.0f);
        set(beauty::Makeup, s, s);
        set(beauty::Blemish, s, 0.0f);
        set(beauty::UnderEye, s, 0.0f);
        set(beauty::TeethWhitening, s, 0.0f);
        set(beauty::EyeBrighten, s, 0.0f);
    }
    std::unique_ptr<beauty::BeautyFaceEngine> gpu;
    glgraph::GlGraphContext *context = glgraph::GlGraphContext::GetInstance();
    const bool gpuUsable = beautyOn && context && context->IsUsable();
    if (gpuUsable) {
        gpu = std::make_unique<beauty::BeautyFaceEngine>();
        gpu->setResourcePath(resourceRoot());
        gpu->setSlim(s);
        gpu->setEye(s);
        gpu->setLowLatency(lowLatency);
    }

    const PortraitProcessor::Effect effect = row == Row::Replace     ? PortraitProcessor::BackgroundReplace
                                             : row == Row::ChromaKey ? PortraitProcessor::ChromaKey
                                             : background            ? PortraitProcessor::BackgroundBlur
                                                                     : PortraitProcessor::None;
    Access::setEffectField(p, effect);
    Access::FrameParams params = Access::snapshot(p);
    params.effect = effect;

    std::array<std::vector<double>, kStageCount> samples;
    // CPU time of the whole process per frame (every thread, the renderer's and the runtime's
    // included): on a loaded machine it moves far less than the wall-clock stages.
    std::vector<double> cpuSamples;
    // Matrices the CPU effects allocate per frame.
    std::vector<double> allocSamples;
    std::vector<double> faultSamples;
    test::MatAllocationCounter &allocations = test::matAllocations();
    auto allocated = [&allocations] {
        allocations.takePagePlanes(); // only the counts matter here
        return allocations.planes.load() + allocations.lines.load();
    };
    QElapsedTimer clock;
    auto lap = [&clock]() {
        const double ms = clock.nsecsElapsed() / 1e6;
        clock.restart();
        return ms;
    };

    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + kFrames; ++i) {
            nowMs = qint64(i) * 1000 / 30;
            std::array<double, kStageCount> t{};
            const double cpuStart = processCpuMs();
            const double faultsStart = pageFaults();
            clock.start();
            cv::Mat frame = ImageConverter::videoFrameToMat(camera).clone();
            t[0] = lap();

            if (beautyOn) {
                // Every strength is on, so the landmarks follow the face at the camera's rate.
                Access::updateFaceLandmarks(p, frame, 33);
                const QList<beauty::FaceLandmark> smoothed = Access::landmarks(p);
                benchmark::DoNotOptimize(Access::updateFaceParse(p, frame).valid);
                t[1] = lap();
                const long allocatedBefore = allocated();
                frame = cpu.process(frame, smoothed, f.parse);
                t[2] = lap();
                if (i >= kWarmUp)
                    allocSamples.push_back(double(allocated() - allocatedBefore));
                // The frame is the CPU effects' own working frame, as in the engine.
                if (gpu)
                    frame = gpu->process(frame, smoothed, true);
                t[3] = lap();
            }

            if (background) {
                cv::Mat work = frame;
                const cv::Size workSize = portrait::limitedSize(frame.size(), params.maxWidth, params.maxHeight);
                if (workSize != frame.size())
                    cv::resize(frame, work, workSize, 0, 0, cv::INTER_AREA);
                cv::Mat mask;
                if (effect == PortraitProcessor::ChromaKey) {
                    ChromaKey &key = Access::chromaKey(p);
                    if (params.lowLatency && (work.cols > 640 || work.rows > 360)) {
                        cv::Mat half, halfMask;
                        cv::resize(work, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
                        halfMask = key.computeMask(half);
                        cv::resize(halfMask, mask, work.size(), 0, 0, cv::INTER_LINEAR);
                    } else {
                        mask = key.computeMask(work);
                    }
                } else {
                    mask = Access::personMask(p, work, effect, params.lowLatency);
                }
                t[4] = lap();
                const cv::Mat feathered = Access::featherForFrame(p, mask, params);
                t[5] = lap();
                cv::Mat result = Access::compositeCPU(p, work, feathered, effect == PortraitProcessor::BackgroundBlur ? 1 : 2,
                                                      params.blurIntensity);
                if (effect == PortraitProcessor::ChromaKey && Access::chromaKey(p).spill > 0.01f && !params.lowLatency)
                    result = Access::chromaKey(p).composite(result, feathered);
                if (work.size() != frame.size()) {
                    cv::Mat full;
                    cv::resize(result, full, frame.size(), 0, 0, params.lowLatency ? cv::INTER_LINEAR : cv::INTER_CUBIC);
                    result = full;
                }
                frame = result;
                t[6] = lap();
            }

            if (p.isColorFilterActive()) {
                frame = Access::colorFilterStage(p, frame, params, frame.cols > frame.rows);
                t[7] = lap();
            }
            benchmark::DoNotOptimize(frame.data);

            if (i >= kWarmUp) {
                double total = 0.0;
                for (int k = 0; k < kStageCount - 1; ++k) {
                    samples[size_t(k)].push_back(t[size_t(k)]);
                    total += t[size_t(k)];
                }
                samples[kStageCount - 1].push_back(total);
                cpuSamples.push_back(processCpuMs() - cpuStart);
                faultSamples.push_back(pageFaults() - faultsStart);
            }
        }
    }

    for (int k = 0; k < kStageCount; ++k) {
        state.counters[std::string(kStages[k]) + "_med"] = percentile(samples[size_t(k)], 0.5);
        state.counters[std::string(kStages[k]) + "_p95"] = percentile(samples[size_t(k)], 0.95);
    }
    state.counters["processCpu_med"] = percentile(cpuSamples, 0.5);
    state.counters["pageFaults_mean"] = mean(faultSamples);
    if (!allocSamples.empty())
        state.counters["cpuBeautyMatAllocs_med"] = percentile(allocSamples, 0.5);
    if (beautyOn && !gpuUsable)
        state.SetLabel("no GL context: GPU backend not run");
}

// The whole frame through PortraitProcessor::applyEffect, as the frame worker calls it: the person
// mask beside the beauty stage (`concurrent`) or before it on the same thread. The models and the
// GPU backend's pictures come from beside this program, as for the Worker rows; the effects get
// the stand-in parser's masks and the drawn face's points.
void BM_Processor(benchmark::State &state)
{
    const Row row = Row(state.range(0));
    const Mode mode = Mode(state.range(1));
    const bool concurrent = state.range(2) != 0;
    const bool background = hasBackground(row);
    const test::SyntheticFace &f = face();
    const QVideoFrame camera = nv12Frame(f.image);

    PortraitProcessor p;
    p.loadModels(QCoreApplication::applicationDirPath() + QStringLiteral("/models_init"));
    qint64 nowMs = 0;
    p.setClock([&nowMs] { return nowMs; });
    Access::faceLandmark(p).setClock([&nowMs] { return nowMs; });
    Access::setConcurrentStages(p, concurrent);
    OnnxFaceLandmark *standIn = &Access::faceLandmark(p);
    useDrawnFacePoints(p, [standIn](const cv::Mat &frame) { return standIn->detect(frame); });
    setBackdropAndBlur(p);
    applyMode(p, mode, background);
    if (hasBeauty(row))
        setAllBeautyStrengths(p);
    Access::setEffectField(p, background ? PortraitProcessor::BackgroundBlur : PortraitProcessor::None);

    std::vector<double> totals;
    std::vector<double> cpuSamples;
    std::vector<double> faultSamples;
    QElapsedTimer clock;
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + kFrames; ++i) {
            nowMs = qint64(i) * 1000 / 30;
            const double cpuStart = processCpuMs();
            const double faultsStart = pageFaults();
            clock.start();
            cv::Mat frame = ImageConverter::videoFrameToMat(camera).clone();
            cv::Mat out = p.applyEffect(frame);
            benchmark::DoNotOptimize(out.data);
            const double ms = clock.nsecsElapsed() / 1e6;
            if (i >= kWarmUp) {
                totals.push_back(ms);
                cpuSamples.push_back(processCpuMs() - cpuStart);
                faultSamples.push_back(pageFaults() - faultsStart);
            }
        }
    }
    state.counters["total_med"] = percentile(totals, 0.5);
    state.counters["total_p95"] = percentile(totals, 0.95);
    state.counters["processCpu_med"] = percentile(cpuSamples, 0.5);
    state.counters["pageFaults_mean"] = mean(faultSamples);
}

// A fresh buffer per frame, as a camera hands over a new one.
QVideoFrame copyOf(const QVideoFrame &source)
{
    QVideoFrame in(source);
    QVideoFrame out(source.surfaceFormat());
    if (!in.map(QVideoFrame::ReadOnly) || !out.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    for (int plane = 0; plane < in.planeCount(); ++plane)
        std::memcpy(out.bits(plane), in.bits(plane), std::size_t(in.mappedBytes(plane)));
    in.unmap();
    out.unmap();
    return out;
}

void BM_Worker(benchmark::State &state)
{
    const Row row = Row(state.range(0));
    const Mode mode = Mode(state.range(1));
    const bool background = hasBackground(row);
    const test::SyntheticFace &f = face();
    const QVideoFrame camera = nv12Frame(f.image);
    const QString models = QCoreApplication::applicationDirPath() + QStringLiteral("/models_init/");

    QThread thread;
    auto *worker = new FrameProcessorWorker();
    worker->setSelfTestDelay(0);
    auto *p = dynamic_cast<PortraitProcessor *>(worker->processor());
    if (!p) {
        state.SkipWithError("no portrait processor");
        delete worker;
        return;
    }
    // The stand-in detector finds no drawn face; the landmark models still run on each detection.
    auto standIn = std::make_shared<OnnxFaceLandmark>();
    standIn->loadDetector(models + QStringLiteral("face_detection_yunet_2023mar.onnx"),
                          models + QStringLiteral("face_landmark.onnx"));
    useDrawnFacePoints(*p, [standIn](const cv::Mat &frame) { return standIn->detect(frame); });
    setBackdropAndBlur(*p);
    if (row == Row::PresetWithTable) {
        p->setFilterPreset(5);
        p->setFilterPresetIntensity(0.8f);
        QTemporaryDir dir;
        p->loadLut(cubeFile(dir.path()));
        p->setFilterLutIntensity(0.7f);
    }
    applyMode(*p, mode, background);
    if (hasBeauty(row))
        setAllBeautyStrengths(*p);
    const IPortraitProcessor::Effect effect = row == Row::Replace     ? IPortraitProcessor::BackgroundReplace
                                              : row == Row::ChromaKey ? IPortraitProcessor::ChromaKey
                                              : background            ? IPortraitProcessor::BackgroundBlur
                                                                      : IPortraitProcessor::None;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    QMetaObject::invokeMethod(worker, &FrameProcessorWorker::preloadModels, Qt::QueuedConnection);

    QElapsedTimer clock;
    clock.start();
    bool inFlight = false;
    qint64 sentNs = 0;
    QVideoFrame pending;
    bool measuring = false;
    int fed = 0, dropped = 0, answered = 0;
    std::vector<double> frameMs;
    QObject context;
    auto send = [&](const QVideoFrame &frame) {
        inFlight = true;
        sentNs = clock.nsecsElapsed();
        QMetaObject::invokeMethod(worker, [worker, frame, effect] { worker->processFrame(frame, effect, false, false, 0); },
                                  Qt::QueuedConnection);
    };
    int warmAnswers = 0;
    QObject::connect(worker, &FrameProcessorWorker::frameProcessed, &context, [&](const QImage &, qint64) {
        ++warmAnswers;
        if (measuring) {
            frameMs.push_back(double(clock.nsecsElapsed() - sentNs) / 1e6);
            ++answered;
        }
        inFlight = false;
        if (pending.isValid()) {
            QVideoFrame next;
            std::swap(next, pending);
            send(next);
        }
    });
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, &context, [&] {
        QVideoFrame frame = copyOf(camera);
        frame.setStartTime(clock.nsecsElapsed() / 1000);
        if (measuring)
            ++fed;
        if (!inFlight) {
            send(frame);
            return;
        }
        if (pending.isValid() && measuring)
            ++dropped;
        pending = frame;
    });

    for (auto _ : state) {
        feed.start(1000 / 30);
        // Warm until ten frames have come back (the first builds the GPU chain and compiles its
        // shaders, which takes seconds on the software renderer), and a second more.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (warmAnswers >= 10)
                loop.quit();
        });
        poll.start(50);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        poll.stop();
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        measuring = true;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        measuring = false;
        feed.stop();
        // The frame in work and the one waiting are answered, not dropped.
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
    }
    worker->stop();
    thread.quit();
    thread.wait();

    state.counters["fed"] = fed;
    state.counters["dropped"] = dropped;
    state.counters["answered"] = answered;
    state.counters["frame_med"] = frameMs.empty() ? 0.0 : percentile(frameMs, 0.5);
    state.counters["frame_p95"] = frameMs.empty() ? 0.0 : percentile(frameMs, 0.95);
}

const char *const kRowNames[] = {"NoneAllBeauty", "Blur",         "BlurAllBeauty", "Replace",
                                 "ChromaKey",     "PresetTable", "Table"};
const char *const kModeNames[] = {"Quality", "Standard", "Fluency", "Auto960x540"};

void registerRows()
{
    for (int r = 0; r < 7; ++r)
        for (int m = 0; m < 4; ++m)
            benchmark::RegisterBenchmark((std::string("Frame/") + kRowNames[r] + "/" + kModeNames[m]).c_str(), BM_Frame)
                ->Args({r, m})
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    for (int r : {int(Row::NoneAllBeauty), int(Row::Blur), int(Row::BlurAllBeauty)})
        for (int m : {int(Mode::Standard), int(Mode::Fluency)})
            for (int concurrent : {0, 1})
                benchmark::RegisterBenchmark((std::string("Processor/") + kRowNames[r] + "/" + kModeNames[m] +
                                              (concurrent ? "/maskBesideBeauty" : "/maskThenBeauty"))
                                                 .c_str(),
                                             BM_Processor)
                    ->Args({r, m, concurrent})
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
    for (int r : {int(Row::NoneAllBeauty), int(Row::Blur), int(Row::BlurAllBeauty)})
        for (int m : {int(Mode::Standard), int(Mode::Fluency)})
            benchmark::RegisterBenchmark((std::string("Worker/") + kRowNames[r] + "/" + kModeNames[m]).c_str(), BM_Worker)
                ->Args({r, m})
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
}

// Inference of real models, when given: one frame through each model found, median of 20.
void BM_RealInference(benchmark::State &state, QString file)
{
    const QString folder = QString::fromUtf8(std::getenv("MAROVEL_REAL_MODELS"));
    const QString path = folder + QLatin1Char('/') + file;
    const cv::Mat frame = face().image;
    std::vector<double> ms;
    QElapsedTimer clock;
    if (file.startsWith(QLatin1String("face_parsing"))) {
        OnnxFaceParser parser;
        if (!parser.load(path)) {
            state.SkipWithError("model does not load");
            return;
        }
        for (auto _ : state)
            for (int i = 0; i < 25; ++i) {
                clock.start();
                benchmark::DoNotOptimize(parser.parse(frame).data);
                if (i >= 5)
                    ms.push_back(clock.nsecsElapsed() / 1e6);
            }
    } else if (file == QLatin1String("face_landmark.onnx")) {
        OnnxFaceLandmark landmarks;
        const QString detector = folder + QStringLiteral("/face_detection_yunet_2023mar.onnx");
        const bool ok = QFileInfo::exists(detector) ? landmarks.loadDetector(detector, path) : landmarks.loadLandmarkModel(path);
        if (!ok) {
            state.SkipWithError("model does not load");
            return;
        }
        for (auto _ : state)
            for (int i = 0; i < 25; ++i) {
                clock.start();
                benchmark::DoNotOptimize(landmarks.detect(frame).valid);
                if (i >= 5)
                    ms.push_back(clock.nsecsElapsed() / 1e6);
            }
    } else {
        OnnxSegmenter segmenter;
        if (!segmenter.load(path, false)) {
            state.SkipWithError("model does not load");
            return;
        }
        for (auto _ : state)
            for (int i = 0; i < 25; ++i) {
                clock.start();
                benchmark::DoNotOptimize(segmenter.segmentMask(frame).data);
                if (i >= 5)
                    ms.push_back(clock.nsecsElapsed() / 1e6);
            }
    }
    state.counters["inference_med"] = percentile(ms, 0.5);
    state.counters["inference_p95"] = percentile(ms, 0.95);
}

void registerRealModels()
{
    const char *folder = std::getenv("MAROVEL_REAL_MODELS");
    if (!folder)
        return;
    for (const char *file : {"rvm_mobilenetv3_fp32.onnx", "human_segmentation_pphumanseg_2023mar.onnx",
                             "selfie_segmentation.onnx", "face_landmark.onnx", "face_parsing_bisenet_512.onnx"}) {
        const QString name = QString::fromLatin1(file);
        if (!QFileInfo::exists(QString::fromUtf8(folder) + QLatin1Char('/') + name))
            continue;
        benchmark::RegisterBenchmark((std::string("Inference/") + file).c_str(), BM_RealInference, name)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

// Takes `--frame_size=WxH` out of the arguments before Google Benchmark sees them.
bool readFrameSize(int &argc, char **argv)
{
    const std::string flag = "--frame_size=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(flag, 0) != 0)
            continue;
        int w = 0, h = 0;
        if (std::sscanf(arg.c_str() + flag.size(), "%dx%d", &w, &h) != 2 || w < 64 || h < 64 || w > 4096 || h > 4096) {
            std::fprintf(stderr, "bad %s (expected e.g. --frame_size=1280x720)\n", arg.c_str());
            return false;
        }
        g_frameSize = cv::Size(w, h);
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        --i;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (!readFrameSize(argc, argv))
        return 2;
    QCoreApplication app(argc, argv);
    benchmark::AddCustomContext("frame_size", std::to_string(g_frameSize.width) + "x" + std::to_string(g_frameSize.height));
    registerRows();
    registerRealModels();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
