// Cost of each CPU beauty effect alone and of all of them together, per frame, on the synthetic
// face at 720p and 1080p, per quality tier, with one OpenCV thread and with the default; plus the
// heap and matrix allocations of a steady-state frame.
//
//   beauty_bench --benchmark_filter=720p

#include "beauty/BeautyEngine.h"
#include "support/SyntheticFace.h"

#include <QtGlobal>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <string>
#include <vector>

namespace {

// Both counters are atomic because OpenCV's worker threads may allocate at the same time as the
// benchmark thread. They count for the whole process, not per engine.
std::atomic<long long> g_heapAllocs{0};
std::atomic<long long> g_matAllocs{0};

// Counts matrix buffers; the buffers themselves come from OpenCV's own allocator.
class CountingMatAllocator : public cv::MatAllocator {
public:
    cv::UMatData *allocate(int dims, const int *sizes, int type, void *data, size_t *step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        // A non-null data pointer means the caller supplied the pixels and only a header is made,
        // so just the null case counts as a new buffer.
        if (!data)
            ++g_matAllocs;
        return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData *data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData *data) const override { cv::Mat::getStdAllocator()->deallocate(data); }
};

// One row of the benchmark table: the label that starts the benchmark's name and the effects that
// run together in it.
struct Case {
    std::string name;
    std::vector<int> ids; // effects switched on, strength 0.8 (blusher 0.6)
};

// Drops Qt's messages, so that their output neither mixes with the result table nor adds to the
// measured time.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Builds one face and one engine, warms the engine up, then times whole process() calls. A threads
// value of 0 leaves OpenCV's thread count as it is.
void runFrames(benchmark::State &state, const Case &c, int height, int tier, int threads)
{
    // The thread count is a process-wide setting. Without restoring it at the end, a case with one
    // thread would make the following "default" case run on one thread too.
    const int defaultThreads = cv::getNumThreads();
    if (threads > 0)
        cv::setNumThreads(threads);
    test::SyntheticFaceOptions options;
    options.frameSize = height == 720 ? cv::Size(1280, 720) : cv::Size(1920, 1080);
    options.centre = {options.frameSize.width * 0.5f, options.frameSize.height * 0.5f};
    // The face scales with the frame: 302.4 px wide at 720p and 453.6 px at 1080p, so both sizes
    // show the same picture proportions.
    options.faceWidth = height * 0.42f;
    options.mouthOpen = 0.08f;
    const test::SyntheticFace face = test::makeSyntheticFace(options);

    BeautyEngine engine(false);
    engine.setTier(tier);
    for (int id : c.ids) {
        // The current parameters are read first and only the strengths changed, so the other
        // fields keep the engine's values.
        beauty::EffectParams p = engine.params(id);
        p.strength = 0.8f;
        if (id == beauty::Makeup)
            p.strength2 = 0.6f;
        engine.setParams(id, p);
    }
    // Warm-up: the effects build their caches on the first frame.
    engine.process(face.image, face.landmarks, face.parse);
    // The second untimed frame already finds the caches of the first, so the counters below start
    // from a steady state.
    engine.process(face.image, face.landmarks, face.parse);
    // Zeroed only now, or the allocations of the face, the engine and the warm-up would be spread
    // over the timed frames.
    g_heapAllocs = 0;
    g_matAllocs = 0;
    for (auto _ : state) {
        cv::Mat out = engine.process(face.image, face.landmarks, face.parse);
        benchmark::DoNotOptimize(out.data);
    }
    const double n = double(state.iterations());
    state.counters["heapAllocs/frame"] = double(g_heapAllocs.load()) / n;
    state.counters["matAllocs/frame"] = double(g_matAllocs.load()) / n;
    cv::setNumThreads(defaultThreads);
}

} // namespace

// Replaces the global operator new for the whole program, so allocations made through it inside
// Qt-free and library code that links to it are counted as well; direct malloc calls are not.
void *operator new(std::size_t n)
{
    ++g_heapAllocs;
    // malloc(0) may return null, which would be taken for exhausted memory, so a request for 0
    // bytes asks for 1.
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

int main(int argc, char **argv)
{
    qInstallMessageHandler(quiet);
    // Static, so that the allocator still exists for matrices released after main() has returned.
    static CountingMatAllocator counting;
    cv::Mat::setDefaultAllocator(&counting);

    using namespace beauty;
    const std::vector<Case> cases = {
        {"Smooth", {Smooth}},
        {"Whitening", {Whitening}},
        {"Blemish", {Blemish}},
        {"UnderEye", {UnderEye}},
        {"Makeup", {Makeup}},
        {"TeethWhitening", {TeethWhitening}},
        {"EyeBrighten", {EyeBrighten}},
        {"AllSeven", {Smooth, Whitening, Blemish, UnderEye, Makeup, TeethWhitening, EyeBrighten}},
    };
    // Registers 8 cases x 2 heights x 3 tiers x 2 thread settings = 96 benchmarks, with names such
    // as "Smooth/720p/tier0/cvThreads:1" that a filter can select by part.
    for (const Case &c : cases) {
        for (int height : {720, 1080}) {
            for (int tier : {0, 1, 2}) {
                for (int threads : {1, 0}) {
                    const std::string name = c.name + "/" + std::to_string(height) + "p/tier" + std::to_string(tier) +
                                             (threads == 1 ? "/cvThreads:1" : "/cvThreads:default");
                    // The lambda runs after these loops have ended, so it captures by value; that
                    // copies the Case behind the reference c as well.
                    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &s) {
                        runFrames(s, c, height, tier, threads);
                    })->Unit(benchmark::kMillisecond)->UseRealTime();
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
