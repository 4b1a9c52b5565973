// Costs of the frame path on the GUI thread for 1920 x 1080 frames: taking a frame on the direct
// path (needs check, map, plane copy) and on the processed path (hand-off), storing and drawing a
// processed image, the perf switch; on a worker thread, QVideoFrame::toImage against the CPU
// conversion; 4K pictures of the plain route and the preview into fresh memory against recycled
// pixels; and, with the event loop running, arrival-to-answer latency and drop ratio of the plain
// route at 30 and 60 frames a second. Runs on the offscreen platform with the preview
// window's Null backend, so the GPU is not part of the figures.
#include "app/Logger.h"
#include "platform/sim/SimFrames.h"
#include "platform/sim/SimScene.h"
#include "portraitprocessor/ImageConverter.h"
#include "video/CameraVideoWidget.h"
#include "video/RhiVideoWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <QVideoSink>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

const QSize kSize(1920, 1080);

QVideoFrame sceneFrame(QVideoFrameFormat::PixelFormat format, qint64 startUs = -1)
{
    static platform::sim::SimScene scene;
    static const QImage picture = scene.render(kSize, 1000);
    platform::sim::FrameOptions options;
    options.startTimeUs = startUs;
    return platform::sim::makeVideoFrame(picture, format, options);
}

void BM_DirectPathFrame(benchmark::State &state)
{
    CameraVideoWidget widget;
    const QVideoFrame frame = sceneFrame(QVideoFrameFormat::Format_NV12);
    for (auto _ : state)
        widget.onFrameReceived(frame);
}
BENCHMARK(BM_DirectPathFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worker is busy with the first frame (no events run here), so every later one replaces the
// waiting frame: the hand-off as the GUI thread pays for it.
void BM_ProcessedPathHandOff(benchmark::State &state)
{
    CameraVideoWidget widget;
    widget.setEffect(3);
    const QVideoFrame frame = sceneFrame(QVideoFrameFormat::Format_NV12);
    for (auto _ : state)
        widget.onFrameReceived(frame);
}
BENCHMARK(BM_ProcessedPathHandOff)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FrameProcessedWithSetImage(benchmark::State &state)
{
    CameraVideoWidget widget;
    widget.setEffect(3);
    // Marks processed images for the preview.
    widget.onFrameReceived(sceneFrame(QVideoFrameFormat::Format_BGRA8888));
    const QImage image = sceneFrame(QVideoFrameFormat::Format_BGRA8888).toImage().convertToFormat(QImage::Format_BGR888);
    for (auto _ : state)
        widget.onFrameProcessed(image, 0);
}
BENCHMARK(BM_FrameProcessedWithSetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IsPerfEnabled(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(isPerfEnabled());
}
BENCHMARK(BM_IsPerfEnabled)->Unit(benchmark::kMicrosecond);

// A frame with a buffer of its own: QVideoFrame keeps the image of its first conversion, so a
// conversion is only measured on a frame that has never been converted.
QVideoFrame freshCopy(const QVideoFrame &source)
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

// Runs the timing loop on a thread of its own, as the frame worker does.
template <typename Convert>
void onWorkerThread(benchmark::State &state, Convert convert)
{
    const auto format = QVideoFrameFormat::PixelFormat(state.range(0));
    const QVideoFrame frame = sceneFrame(format);
    std::thread worker([&] {
        for (auto _ : state) {
            state.PauseTiming();
            const QVideoFrame fresh = freshCopy(frame);
            state.ResumeTiming();
            QImage image = convert(fresh);
            benchmark::DoNotOptimize(image.constBits());
        }
    });
    worker.join();
    state.SetLabel(format == QVideoFrameFormat::Format_NV12 ? "NV12" : "YUYV");
}

void BM_ToImageOnWorker(benchmark::State &state)
{
    onWorkerThread(state, [](const QVideoFrame &f) { return QVideoFrame(f).toImage(); });
}
BENCHMARK(BM_ToImageOnWorker)
    ->Arg(QVideoFrameFormat::Format_NV12)
    ->Arg(QVideoFrameFormat::Format_YUYV)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CpuConversionOnWorker(benchmark::State &state)
{
    onWorkerThread(state, [](const QVideoFrame &f) {
        return ImageConverter::matToQImage(ImageConverter::videoFrameToMat(f));
    });
}
BENCHMARK(BM_CpuConversionOnWorker)
    ->Arg(QVideoFrameFormat::Format_NV12)
    ->Arg(QVideoFrameFormat::Format_YUYV)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 4K BGRA frame (the simulated camera's "4K 30FPS") to the plain route's BGR888 picture on a
// thread of its own: 0 = a picture copied out of the converter's matrix into fresh memory, 1 = the
// conversion written into the pixels of the picture before it, which every receiver has let go of.
void BM_PlainPicture4K(benchmark::State &state)
{
    const bool recycled = state.range(0) != 0;
    platform::sim::SimScene scene;
    const QVideoFrame frame = platform::sim::makeVideoFrame(scene.render(QSize(3840, 2160), 1000),
                                                            QVideoFrameFormat::Format_BGRA8888, {});
    std::thread worker([&] {
        QImage spare;
        for (auto _ : state) {
            QImage image = recycled ? ImageConverter::videoFrameToImage(frame, std::move(spare))
                                    : ImageConverter::matToQImage(ImageConverter::videoFrameToMat(frame));
            benchmark::DoNotOptimize(image.constBits());
            spare = std::move(image);
        }
    });
    worker.join();
    state.SetLabel(recycled ? "into the last picture" : "fresh picture");
}
BENCHMARK(BM_PlainPicture4K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The preview's RGBA picture of a 4K BGR888 one on the GUI thread: 0 = Qt's conversion into fresh
// memory, 1 = the preview window's setImage into a window of the picture's size, 2 = the same in
// a 960 x 540 window (the picture kept a quarter of its size each way, as it is drawn there).
void BM_PreviewPicture4K(benchmark::State &state)
{
    platform::sim::SimScene scene;
    const QImage picture = scene.render(QSize(3840, 2160), 1000).convertToFormat(QImage::Format_BGR888);
    RhiVideoWindow window;
    window.resize(state.range(0) == 2 ? QSize(960, 540) : picture.size());
    QImage shown;
    for (auto _ : state) {
        if (state.range(0) == 0)
            shown = picture.convertToFormat(QImage::Format_RGBA8888);
        else
            window.setImage(picture);
    }
    benchmark::DoNotOptimize(shown.constBits());
    if (state.range(0) != 0) {
        const QSize kept = window.pictureState().rgbaImage.size();
        state.SetLabel(std::to_string(kept.width()) + " x " + std::to_string(kept.height()) + " kept");
    }
}
BENCHMARK(BM_PreviewPicture4K)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// YUYV frames fed by a timer for two seconds; each must be converted by the worker's plain route.
void BM_PlainRouteLatency(benchmark::State &state)
{
    const int fps = int(state.range(0));
    double latencySum = 0;
    int answered = 0;
    int fed = 0;
    // Made before the clock runs; each tick only copies it, as a camera hands over a new buffer.
    const QVideoFrame source = sceneFrame(QVideoFrameFormat::Format_YUYV);
    for (auto _ : state) {
        CameraVideoWidget widget;
        QElapsedTimer clock;
        clock.start();
        QHash<qint64, qint64> arrivals;
        QObject::connect(&widget, &CameraVideoWidget::outputImageReady, &widget, [&](const QImage &, qint64 start) {
            if (arrivals.contains(start)) {
                latencySum += double(clock.nsecsElapsed() / 1000 - arrivals.value(start)) / 1000.0;
                ++answered;
            }
        });
        QTimer feed;
        QObject::connect(&feed, &QTimer::timeout, &widget, [&] {
            const qint64 now = clock.nsecsElapsed() / 1000;
            arrivals.insert(now, now);
            ++fed;
            QVideoFrame frame = freshCopy(source);
            frame.setStartTime(now);
            widget.videoSink()->setVideoFrame(frame);
        });
        feed.setTimerType(Qt::PreciseTimer);
        feed.start(1000 / fps);
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        feed.stop();
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
    }
    state.counters["latency_ms"] = answered ? latencySum / answered : 0.0;
    state.counters["drop_ratio"] = fed ? 1.0 - double(answered) / fed : 0.0;
    state.counters["fed"] = fed;
}
BENCHMARK(BM_PlainRouteLatency)->Arg(30)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RhiVideoWindow::setBackend(RhiVideoWindow::Backend::Null);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
