// Costs of the GPU filter graph under the machine's GL (Mesa llvmpipe on the build machines):
// one hop to the render thread, and one 720p frame uploaded, passed through a filter and read back.
#include "gpufilter/Filter.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/SinkRawData.h"
#include "gpufilter/SourceRawData.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// A filter whose shader copies each pixel unchanged, so that its cost is that of a pass and not of
// an effect.
class PassThrough : public glgraph::Filter {
public:
    static std::shared_ptr<PassThrough> Create()
    {
        std::shared_ptr<PassThrough> filter(new PassThrough());
        // The shader is compiled on the render thread, where the GL context lives. If that fails,
        // Create() returns an empty pointer, which the caller has to check before linking the
        // chain.
        if (!glgraph::GlGraphContext::InitOnRenderThread([&] {
                return filter->InitWithFragmentShaderString(
                    "varying vec2 textureCoordinate;\n"
                    "uniform sampler2D inputImageTexture;\n"
                    "void main()\n"
                    "{\n"
                    "    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);\n"
                    "}\n");
            }))
            return {};
        return filter;
    }
};

// On failure the state is already marked as skipped, so a caller that gets null only has to return
// before its timing loop.
glgraph::GlGraphContext *usableContext(benchmark::State &state)
{
    glgraph::GlGraphContext *context = glgraph::GlGraphContext::GetInstance();
    if (!context || !context->IsUsable()) {
        state.SkipWithError("no GL context (run under an X server with GLX)");
        return nullptr;
    }
    return context;
}

void BM_RenderThreadHop(benchmark::State &state)
{
    glgraph::GlGraphContext *context = usableContext(state);
    if (!context)
        return;
    int counter = 0;
    // The posted work is a single increment, so the time is almost all hand-over and waiting.
    // Capturing counter by reference relies on the call returning only after the work has run.
    for (auto _ : state)
        context->SyncRunWithContext([&] { ++counter; });
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_RenderThreadHop)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UploadPassThroughReadBack(benchmark::State &state)
{
    glgraph::GlGraphContext *context = usableContext(state);
    if (!context)
        return;
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    auto source = glgraph::SourceRawData::Create();
    auto filter = PassThrough::Create();
    auto sink = glgraph::SinkRawData::Create();
    if (!source || !filter || !sink) {
        state.SkipWithError("could not build the chain");
        return;
    }
    // AddSink() hands back the filter just added, so the second call hangs the sink on the filter
    // and not on the source. The links are made on the render thread, like the other work on the
    // chain.
    context->SyncRunWithContext([&] { source->AddSink(filter)->AddSink(sink); });
    // Four bytes per pixel: 1280 x 720 x 4 = 3,686,400 bytes. The cast comes first so that the
    // product is computed in size_t.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // Fills the frame with varying bytes instead of one flat colour: i = 9 gives 279, stored as
    // 23.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 31u);
    using Clock = std::chrono::steady_clock;
    double processMs = 0;
    double readBackMs = 0;
    for (auto _ : state) {
        // Three time stamps split each iteration: start to drawn covers ProcessData(), drawn to
        // read covers fetching the result from the sink.
        const auto start = Clock::now();
        source->ProcessData(pixels.data(), width, height, width * 4,
                            glgraph::GLGRAPH_FRAME_TYPE_RGBA);
        const auto drawn = Clock::now();
        const uint8_t *out = sink->GetRgbaBuffer();
        benchmark::DoNotOptimize(out);
        const auto read = Clock::now();
        processMs += std::chrono::duration<double, std::milli>(drawn - start).count();
        readBackMs += std::chrono::duration<double, std::milli>(read - drawn).count();
    }
    // Upload plus the three draws (source, filter, sink), and the read-back on its own.
    state.counters["upload_draw_ms"] = benchmark::Counter(processMs, benchmark::Counter::kAvgIterations);
    // kAvgIterations divides the sum by the iteration count: 300 ms over 100 iterations is
    // reported as 3.
    state.counters["read_back_ms"] = benchmark::Counter(readBackMs, benchmark::Counter::kAvgIterations);
    // Counts the input frame once per iteration, although the same number of bytes is also read
    // back.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pixels.size()));
    // The three references are dropped in one hop, so whichever reset releases the last one
    // destroys the GL objects on the render thread. Left to the end of the function, that would
    // happen on the benchmark thread.
    context->SyncRunWithContext([&] {
        filter.reset();
        sink.reset();
        source.reset();
    });
}
BENCHMARK(BM_UploadPassThroughReadBack)
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
