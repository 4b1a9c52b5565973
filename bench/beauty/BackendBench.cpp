// Costs of the GPU beauty backend under the machine's GL (Mesa llvmpipe on the build machines).
// Needs an X server with GLX. Run it once more with LP_NUM_THREADS=2 to see llvmpipe on two
// threads.
#include "beauty/BeautyFaceEngine.h"
#include "beauty/FaceLandmarkLayouts.h"
#include "gpufilter/BeautyFaceFilter.h"
#include "gpufilter/BlusherFilter.h"
#include "gpufilter/FaceReshapeFilter.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/LipstickFilter.h"
#include "gpufilter/SinkRawData.h"
#include "gpufilter/SourceRawData.h"
#include "gpufilter/Util.h"
#include "support/BuildPaths.h"
#include "support/SyntheticFace.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <opencv2/imgproc.hpp>

namespace {

bool ready(benchmark::State &state)
{
    glgraph::GlGraphContext *context = glgraph::GlGraphContext::GetInstance();
    if (!context || !context->IsUsable()) {
        state.SkipWithError("no GL context (run under an X server with GLX)");
        return false;
    }
    return true;
}

QString resourceRoot()
{
    const char *root = std::getenv("MAROVEL_GLGRAPH_RESOURCE_ROOT");
    return root ? QString::fromUtf8(root) : QString::fromUtf8(buildpaths::glgraphResources);
}

test::SyntheticFace faceAt(cv::Size size)
{
    test::SyntheticFaceOptions options;
    options.frameSize = size;
    options.centre = {size.width / 2.0f, size.height / 2.0f};
    options.faceWidth = size.height * 0.42f;
    return test::makeSyntheticFace(options);
}

// CPU time of the whole process, llvmpipe's threads included: on a shared machine it moves far
// less than the wall-clock time.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Frames through BeautyFaceEngine::process with slim and eye 0.5, split into its stages.
void BM_Process(benchmark::State &state)
{
    if (!ready(state))
        return;
    const cv::Size size(int(state.range(0)), int(state.range(1)));
    const bool lowLatency = state.range(2) != 0;
    const bool bypass = state.range(3) != 0;
    const bool bypassMakeup = state.range(4) != 0;
    const test::SyntheticFace face = faceAt(size);
    beauty::BeautyFaceEngine engine;
    engine.setBypassIdleBeautyFace(bypass);
    engine.setBypassIdleMakeup(bypassMakeup);
    engine.setResourcePath(resourceRoot());
    engine.setSlim(0.5f);
    engine.setEye(0.5f);
    engine.setLowLatency(lowLatency);
    engine.noteFace(true);
    engine.process(face.image, face.landmarks); // build the chain outside the timing
    double toRgba = 0, render = 0, readBack = 0, toBgr = 0;
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        engine.noteFace(true);
        cv::Mat out = engine.process(face.image, face.landmarks);
        benchmark::DoNotOptimize(out.data);
        const auto t = engine.lastStageTimes();
        toRgba += t.toRgbaNs / 1e6;
        render += t.renderNs / 1e6;
        readBack += t.readBackNs / 1e6;
        toBgr += t.toBgrNs / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["process_cpu_ms"] = (processCpuMs() - cpuStart) / n;
    state.counters["bgr_to_rgba_ms"] = toRgba / n;
    state.counters["render_hop_ms"] = render / n;
    state.counters["read_back_hop_ms"] = readBack / n;
    state.counters["rgba_to_bgr_ms"] = toBgr / n;
    state.counters["read_box_px"] = double(engine.lastReadRegion().area());
}
// bypass 0 renders the zero-strength beauty-face group as well, bypassMakeup 0 the two makeup
// filters at zero strength.
BENCHMARK(BM_Process)
    ->Args({1280, 720, 0, 1, 1})
    ->Args({1920, 1080, 0, 1, 1})
    ->Args({1920, 1080, 1, 1, 1})
    ->Args({1280, 720, 0, 1, 0})
    ->Args({1280, 720, 0, 0, 0})
    ->ArgNames({"w", "h", "lowLatency", "bypass", "bypassMakeup"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The first frame of a new engine: builds the chain (shaders, images) and renders.
void BM_FirstBuild(benchmark::State &state)
{
    if (!ready(state))
        return;
    const test::SyntheticFace face = faceAt({1280, 720});
    for (auto _ : state) {
        auto engine = std::make_unique<beauty::BeautyFaceEngine>();
        engine->setResourcePath(resourceRoot());
        engine->setSlim(0.5f);
        engine->noteFace(true);
        cv::Mat out = engine->process(face.image, face.landmarks);
        benchmark::DoNotOptimize(out.data);
        state.PauseTiming(); // the teardown in the destructor is not part of the build
        engine.reset();
        state.ResumeTiming();
    }
}

// The frame after an idle teardown: the chain is built again.
void BM_RebuildAfterIdle(benchmark::State &state)
{
    if (!ready(state))
        return;
    const test::SyntheticFace face = faceAt({1280, 720});
    qint64 clock = 0;
    beauty::BeautyFaceEngine engine([&] { return clock; });
    engine.setResourcePath(resourceRoot());
    engine.setSlim(0.5f);
    for (auto _ : state) {
        state.PauseTiming();
        clock += 10000;
        engine.process(face.image, {}); // more than 3 s without a face: torn down
        state.ResumeTiming();
        engine.noteFace(true);
        cv::Mat out = engine.process(face.image, face.landmarks);
        benchmark::DoNotOptimize(out.data);
    }
}

// The filter chain alone at 720p (upload, render, read-back), with and without the beauty-face
// group that renders at zero strength, the reshape pass, and the two makeup filters that only copy
// the frame while their strengths are 0: what each full-frame pass costs.
void BM_Chain(benchmark::State &state)
{
    if (!ready(state))
        return;
    const bool withBeautyFace = state.range(0) != 0;
    const bool withReshape = state.range(1) != 0;
    const bool withMakeup = state.range(2) != 0;
    glgraph::Util::SetResourcePath(resourceRoot().toStdString());
    auto source = glgraph::SourceRawData::Create();
    auto beautyFace = glgraph::BeautyFaceFilter::Create();
    auto reshape = glgraph::FaceReshapeFilter::Create();
    auto lipstick = glgraph::LipstickFilter::Create();
    auto blusher = glgraph::BlusherFilter::Create();
    auto sink = glgraph::SinkRawData::Create();
    if (!source || !beautyFace || !reshape || !lipstick || !blusher || !sink) {
        state.SkipWithError("chain not built (are the generated images there?)");
        return;
    }
    glgraph::GlGraphContext::GetInstance()->SyncRunWithContext([&] {
        std::shared_ptr<glgraph::Source> last = source;
        if (withBeautyFace)
            last = last->AddSink(beautyFace);
        if (withReshape)
            last = last->AddSink(reshape);
        if (withMakeup)
            last = last->AddSink(lipstick)->AddSink(blusher);
        last->AddSink(sink);
    });
    const test::SyntheticFace face = faceAt({1280, 720});
    glgraph::GlGraphContext::GetInstance()->SyncRunWithContext([&] {
        reshape->SetFaceSlimLevel(0.5f);
        reshape->SetEyeZoomLevel(0.5f);
        reshape->SetFaceLandmarks(beauty::buildReshapeLandmarks(face.landmarks, 1280, 720));
    });
    cv::Mat rgba;
    cv::cvtColor(face.image, rgba, cv::COLOR_BGR2RGBA);
    for (auto _ : state) {
        source->ProcessData(rgba.data, rgba.cols, rgba.rows, rgba.cols * 4, glgraph::GLGRAPH_FRAME_TYPE_RGBA);
        benchmark::DoNotOptimize(sink->GetRgbaBuffer());
    }
}
// The work happens on the render thread, so iterations are counted in wall time.
BENCHMARK(BM_Chain)
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Args({0, 1, 0})
    ->Args({0, 0, 0})
    ->ArgNames({"beautyFace", "reshape", "makeup"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK(BM_FirstBuild)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RebuildAfterIdle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
