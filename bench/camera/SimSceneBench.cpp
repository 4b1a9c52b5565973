// What one frame of the simulated camera costs on the GUI thread: drawing the scene and, for
// NV12 formats, converting it; and the whole frame as the stream hands it over, at every size the
// camera offers.
#include "platform/sim/SimFrames.h"
#include "platform/sim/SimScene.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

namespace {

void BM_RenderScene(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    platform::sim::SimScene scene;
    qint64 ms = 0;
    for (auto _ : state) {
        QImage frame = scene.render(size, ms += 33);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_RenderScene)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_RenderSceneToNv12(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    platform::sim::SimScene scene;
    qint64 ms = 0;
    for (auto _ : state) {
        QByteArray nv12 = platform::sim::toNv12(scene.render(size, ms += 33));
        benchmark::DoNotOptimize(nv12.constData());
    }
}
BENCHMARK(BM_RenderSceneToNv12)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

const auto kFrameArgs = [](benchmark::internal::Benchmark *b) {
    b->Args({1280, 720, QVideoFrameFormat::Format_BGRA8888})
        ->Args({1920, 1080, QVideoFrameFormat::Format_BGRA8888})
        ->Args({1920, 1080, QVideoFrameFormat::Format_NV12})
        ->Args({2560, 1440, QVideoFrameFormat::Format_BGRA8888})
        ->Args({3840, 2160, QVideoFrameFormat::Format_BGRA8888})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
};

// A frame as the stream makes one: the scene drawn into the frame's own memory (through a picture
// kept from frame to frame for the YUV formats). `fps` is the most the drawing allows.
void BM_CameraFrame(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const auto format = QVideoFrameFormat::PixelFormat(state.range(2));
    platform::sim::SimScene scene;
    QImage scratch;
    qint64 ms = 0;
    for (auto _ : state) {
        ms += 33;
        QVideoFrame frame = platform::sim::drawVideoFrame(
            size, format, [&](QImage &canvas) { scene.paint(canvas, ms); }, scratch);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CameraFrame)->Apply(kFrameArgs);

// The same frames drawn into a picture of their own and copied into the frame, for comparison: two
// more passes over the picture, and at 4K two fresh allocations too large for the allocator to
// keep, whose pages the system clears again for every frame.
void BM_CopiedCameraFrame(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const auto format = QVideoFrameFormat::PixelFormat(state.range(2));
    platform::sim::SimScene scene;
    qint64 ms = 0;
    for (auto _ : state) {
        QVideoFrame frame = platform::sim::makeVideoFrame(scene.render(size, ms += 33).copy(), format);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopiedCameraFrame)->Apply(kFrameArgs);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
