// What one frame of the simulated camera costs on the GUI thread: drawing the scene and, for
// NV12 formats, converting it.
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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
