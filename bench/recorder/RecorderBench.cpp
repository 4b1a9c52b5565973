// The recorder at High quality on a moving scene with camera-like detail.
//
//   build/bench/video_recorder_bench/video_recorder_bench
//   taskset -c 0,1 build/bench/video_recorder_bench/video_recorder_bench
//
// RealTimeFactor: pictures fed as fast as the encoder takes them; media seconds per wall second,
// and the process's CPU seconds per media second (what a loaded machine does not distort: on two
// idle cores the real-time factor can reach at most 2 / cpu_per_media_s).
// StopLatency: 10 s of real-time 1080p30, then how long stop() takes to leave a finished file.
// RealTimeDrops: pictures dropped in 20 s of real-time 1080p30 or 4K30, and the GUI thread's cost of each
// pushFrame meanwhile, with the number of pushes during which the pushing thread was switched out
// involuntarily (preempted): long pushes that were interrupted are the scheduler's, not the push's.

#include "video/CameraRecorder.h"
#include "video/RecordFormat.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double processCpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A slowly panning gradient with moving shapes and sensor noise: what a webcam shows, roughly.
std::vector<QImage> scene(int width, int height, int count)
{
    std::vector<QImage> frames;
    quint32 seed = 12345;
    for (int f = 0; f < count; ++f) {
        QImage image(width, height, QImage::Format_RGB32);
        const double t = f / 30.0;
        const int cx = int(width * (0.5 + 0.3 * std::sin(t * 2.0)));
        const int cy = int(height * (0.5 + 0.2 * std::cos(t * 1.3)));
        const int r2 = (height / 5) * (height / 5);
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 28) - 8;
                int r = (x + f * 4) * 255 / (width + 240) + noise;
                int g = y * 200 / height + 30 + noise;
                int b = ((x / 16 + y / 16) & 1) ? 140 + noise : 90 + noise;
                const int dx = x - cx, dy = y - cy;
                if (dx * dx + dy * dy < r2) {
                    r = 220 + noise;
                    g = 170 + noise;
                    b = 140 + noise;
                }
                line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
            }
        }
        frames.push_back(image);
    }
    return frames;
}

const std::vector<QImage> &frames1080()
{
    static const std::vector<QImage> frames = scene(1920, 1080, 24);
    return frames;
}

// Fewer pictures at 4K: each is 33 MB.
const std::vector<QImage> &frames2160()
{
    static const std::vector<QImage> frames = scene(3840, 2160, 8);
    return frames;
}

const std::vector<QImage> &frames720()
{
    static const std::vector<QImage> frames = scene(1280, 720, 24);
    return frames;
}

struct Session {
    QTemporaryDir dir;
    CameraRecorder recorder;
    Session()
    {
        recorder.setOutputDirectory(dir.path());
        const RecordFormat f = recordFormatFromText(QStringLiteral("mp4"));
        recorder.setMediaFormat(f.format);
        recorder.setFileExtension(f.extension);
        recorder.setExternalFrameMode(true);
    }
};

void RealTimeFactor(benchmark::State &state)
{
    const auto &frames = state.range(0) == 1080 ? frames1080() : frames720();
    const int count = 150; // 5 s of media
    double media = 0, wall = 0, cpu = 0;
    for (auto _ : state) {
        Session s;
        const auto start = Clock::now();
        const double cpuStart = processCpuSeconds();
        s.recorder.start();
        for (int i = 0; i < count; ++i) {
            for (;;) {
                const int dropped = s.recorder.refusedFrameCount();
                s.recorder.pushFrame(frames[std::size_t(i) % frames.size()], qint64(i) * 33'333);
                if (s.recorder.refusedFrameCount() == dropped)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        s.recorder.stop();
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += processCpuSeconds() - cpuStart;
        media += count / 30.0;
    }
    state.counters["realtime_factor"] = media / wall;
    state.counters["cpu_per_media_s"] = cpu / media;
}
BENCHMARK(RealTimeFactor)->Arg(1080)->Arg(720)->Iterations(1)->Unit(benchmark::kMillisecond);

long involuntarySwitches()
{
    struct rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

struct PushCosts {
    std::vector<double> wallMs;
    int interrupted = 0;
};

// Feeds real-time 30 fps for `seconds`, measuring each push; returns the dropped count.
int feedRealTime(Session &s, const std::vector<QImage> &frames, double seconds, PushCosts *costs)
{
    const auto start = Clock::now();
    const int count = int(seconds * 30);
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(i) * 33'333));
        const long switchesBefore = costs ? involuntarySwitches() : 0;
        const auto before = Clock::now();
        s.recorder.pushFrame(frames[std::size_t(i) % frames.size()], qint64(i) * 33'333);
        const auto after = Clock::now();
        if (costs) {
            costs->wallMs.push_back(std::chrono::duration<double, std::milli>(after - before).count());
            if (involuntarySwitches() != switchesBefore)
                ++costs->interrupted;
        }
    }
    return s.recorder.droppedFrameCount();
}

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

void StopLatency(benchmark::State &state)
{
    double stopMs = 0;
    int dropped = 0;
    for (auto _ : state) {
        Session s;
        s.recorder.start();
        dropped = feedRealTime(s, frames1080(), 10.0, nullptr);
        const auto before = Clock::now();
        s.recorder.stop();
        stopMs = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    }
    state.counters["stop_ms"] = stopMs;
    state.counters["dropped"] = dropped;
}
BENCHMARK(StopLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

void RealTimeDrops(benchmark::State &state)
{
    const auto &frames = state.range(0) == 2160 ? frames2160() : frames1080();
    int dropped = 0;
    PushCosts costs;
    for (auto _ : state) {
        Session s;
        s.recorder.start();
        costs = PushCosts();
        dropped = feedRealTime(s, frames, 20.0, &costs);
        s.recorder.stop();
    }
    std::vector<double> &pushMs = costs.wallMs;
    std::sort(pushMs.begin(), pushMs.end());
    state.counters["dropped"] = dropped;
    state.counters["push_mean_ms"] = mean(pushMs);
    state.counters["push_p99_ms"] = pushMs.empty() ? 0 : pushMs[pushMs.size() * 99 / 100];
    state.counters["push_max_ms"] = pushMs.empty() ? 0 : pushMs.back();
    state.counters["push_interrupted"] = costs.interrupted;
}
BENCHMARK(RealTimeDrops)->Arg(1080)->Arg(2160)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
