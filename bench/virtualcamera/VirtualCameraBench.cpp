// What leaves the virtual camera: the rate and spacing of pictures at the filter for steady,
// jittered and too fast producers under both ways of pacing the send thread, the reuse of a
// repeated picture, the send thread's scale-and-convert cost, and what the two threads cost while
// no picture comes. Runs last MAROVEL_VCAM_BENCH_SECONDS seconds each (20 by default).
#include "platform/SoftcamSystem.h"
#include "platform/sim/SimSoftcamSystem.h"
#include "video/VirtualCameraOutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using SendPacing = VirtualCameraOutput::SendPacing;

int runSeconds()
{
    // An unset variable, text that is no number, zero and negative values all end in the default
    // of 20.
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("MAROVEL_VCAM_BENCH_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 20;
}

// Distinct pictures in the worker's output format, so that no push is mistaken for a repeat.
std::vector<QImage> picturePool(QSize size, int count)
{
    std::vector<QImage> pool;
    for (int i = 0; i < count; ++i) {
        QImage picture(size, QImage::Format_RGB32);
        // For the pool of four used here red runs 0, 40, 80, 120 and green 255, 215, 175, 135, so
        // neighbouring pictures differ clearly.
        picture.fill(qRgb(40 * i, 255 - 40 * i, 128));
        pool.push_back(picture);
    }
    return pool;
}

// Nearest-rank percentile, for p above 0 and up to 1. The vector is taken by value, so sorting
// leaves the caller's intervals in time order. With 5 values and p = 0.5, ceil(2.5) = 3 picks
// index 2, the middle one; with 10 values and p = 0.95, ceil(9.5) = 10 picks the largest.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(std::ceil(p * double(values.size()))) - 1);
    return values[index];
}

// Travels as a plain number in the benchmark's arguments and is cast back there, so reports show
// Steady30 as 0 and Repeating30 as 3. A new entry in the middle would renumber the reported runs.
enum Producer { Steady30, Jittered30, Steady60, Repeating30 };

// One run: a producer pushing 1280 × 720 pictures on schedule into an output applied at
// 1280 × 720 @ 30, measured at the filter.
void BM_DeliveredRate(benchmark::State &state)
{
    const auto producer = Producer(state.range(0));
    const auto pacing = SendPacing(state.range(1));
    // Declared before the scoped installer and therefore destroyed after it, so the pointer handed
    // over stays valid for the installer's whole life.
    platform::sim::SimSoftcamSystem filter;
    ScopedSoftcamSystem installed(&filter);

    for (auto _ : state) {
        VirtualCameraOutput output;
        output.setProcessorThreadCount(16);
        output.setSendPacing(pacing);
        output.setResolution(1280, 720);
        output.setFps(30);
        if (!output.start()) {
            state.SkipWithError("the filter refused the camera");
            return;
        }

        const std::vector<QImage> pool = picturePool({1280, 720}, 4);
        const double periodMs = producer == Steady60 ? 1000.0 / 60 : 1000.0 / 30;
        // The fixed seed gives both pacing modes the same jitter sequence, which keeps their
        // results comparable.
        std::mt19937 random(22);
        std::uniform_real_distribution<double> jitter(-5.0, 5.0);
        const int frames = int(runSeconds() * 1000.0 / periodMs);
        // Each push is scheduled from this one instant, not from the push before it, so late
        // wake-ups and jitter do not add up. With jitter of up to 5 ms either way, neighbouring
        // due times lie about 23.3 to 43.3 ms apart.
        const auto start = Clock::now();
        for (int k = 1; k <= frames; ++k) {
            double atMs = k * periodMs;
            if (producer == Jittered30)
                atMs += jitter(random);
            std::this_thread::sleep_until(start + std::chrono::microseconds(std::llround(atMs * 1000)));
            // A repeating producer shows each picture three times, as a frozen source would.
            const int index = producer == Repeating30 ? (k / 3) % 4 : k % 4;
            // When repeating, k = 3, 4, 5 push picture 1 and k = 6, 7, 8 push picture 2; the other
            // producers change the picture on each push.
            output.pushFrame(pool[std::size_t(index)]);
        }
        output.stop();

        // Kept as a copy because the record is cleared next: the filter outlives the output, and
        // an iteration must not count the sends of an earlier one.
        const auto sends = filter.sends();
        filter.clearSends();
        // The first second is the start-up; it is left out.
        std::vector<std::int64_t> times;
        // Time is counted from the first send, not from the first push. An empty record never
        // reaches front(), since the loop body does not run.
        for (const auto &send : sends)
            if (send.monotonicUs - sends.front().monotonicUs >= 1'000'000)
                times.push_back(send.monotonicUs);
        std::vector<double> intervalsMs;
        for (std::size_t i = 1; i < times.size(); ++i)
            intervalsMs.push_back(double(times[i] - times[i - 1]) / 1000.0);
        // Fewer than two sends span no time; the zero then keeps the rate below from dividing by
        // it.
        const double spanS = times.size() > 1 ? double(times.back() - times.front()) / 1e6 : 0;
        const auto stats = output.statistics();

        // n sends enclose n - 1 intervals: 571 sends over 19 s are 570 / 19 = 30 per second.
        state.counters["delivered_fps"] = spanS > 0 ? double(times.size() - 1) / spanS : 0;
        state.counters["interval_mean_ms"] =
            intervalsMs.empty() ? 0 : std::accumulate(intervalsMs.begin(), intervalsMs.end(), 0.0) / intervalsMs.size();
        state.counters["interval_p50_ms"] = percentile(intervalsMs, 0.50);
        state.counters["interval_p95_ms"] = percentile(intervalsMs, 0.95);
        state.counters["interval_p99_ms"] = percentile(intervalsMs, 0.99);
        state.counters["interval_max_ms"] = intervalsMs.empty() ? 0 : *std::max_element(intervalsMs.begin(), intervalsMs.end());
        // These totals come from the output itself, so the cut of the first second above does not
        // apply to them.
        state.counters["pacing_drops"] = double(stats.pacingDrops);
        state.counters["ring_drops"] = double(stats.fullRingDrops);
        // Share of pictures served without a new conversion: 400 reuses beside 200 conversions
        // give 0.67.
        state.counters["reuse_hit_rate"] =
            stats.conversions + stats.reuses > 0 ? double(stats.reuses) / double(stats.conversions + stats.reuses) : 0;
    }
}
// One iteration is a whole run of runSeconds(), hence the fixed count of 1. Real time is reported
// because the producer thread mostly sleeps, which CPU time would not show.
BENCHMARK(BM_DeliveredRate)
    ->ArgNames({"producer", "part_pacing"})
    ->Args({Steady30, int(SendPacing::DueTime)})
    ->Args({Steady30, int(SendPacing::SinceLastAccepted)})
    ->Args({Jittered30, int(SendPacing::DueTime)})
    ->Args({Jittered30, int(SendPacing::SinceLastAccepted)})
    ->Args({Steady60, int(SendPacing::DueTime)})
    ->Args({Steady60, int(SendPacing::SinceLastAccepted)})
    ->Args({Repeating30, int(SendPacing::DueTime)})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The send thread's work for one picture of the worker.
void BM_ToCameraPicture(benchmark::State &state)
{
    const QSize from(int(state.range(0)), int(state.range(1)));
    const QSize to(int(state.range(2)), int(state.range(3)));
    const auto format = QImage::Format(state.range(4));
    QImage source(from, format);
    source.fill(qRgb(30, 120, 210));
    for (auto _ : state) {
        const QImage picture = VirtualCameraOutput::toCameraPicture(source, to);
        // Using the result's pixels keeps the compiler from dropping the conversion as unused
        // work.
        benchmark::DoNotOptimize(picture.constBits());
    }
}
// The last entry has equal source and target sizes, giving a figure without any change of size to
// set beside the others.
BENCHMARK(BM_ToCameraPicture)
    ->ArgNames({"w", "h", "to_w", "to_h", "format"})
    ->Args({1920, 1080, 1280, 720, QImage::Format_RGB32})
    ->Args({1920, 1080, 1280, 720, QImage::Format_RGB888})
    ->Args({3840, 2160, 1920, 1080, QImage::Format_RGB32})
    ->Args({3840, 2160, 1920, 1080, QImage::Format_RGB888})
    ->Args({1280, 720, 1280, 720, QImage::Format_RGB32})
    ->Unit(benchmark::kMillisecond);

// CPU time a thread has run, from the scheduler's own account.
double threadCpuMs(const QString &name)
{
    // Linux lists each living thread of the process as a directory here. Its comm file holds the
    // name followed by a newline, hence the trim, and the kernel cuts names to 15 characters, so a
    // longer one would never match.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || QString::fromLatin1(comm.readAll()).trimmed() != name)
            continue;
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        // The first field is the time spent running, in nanoseconds: 2500000 becomes 2.5 ms.
        if (schedstat.open(QIODevice::ReadOnly))
            return schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    // No readable thread has that name; a real reading is never negative.
    return -1;
}

// Starts the output, pushes nothing and compares each thread's CPU time at both ends of a quiet
// stretch.
void BM_IdleThreads(benchmark::State &state)
{
    platform::sim::SimSoftcamSystem filter;
    ScopedSoftcamSystem installed(&filter);
    for (auto _ : state) {
        VirtualCameraOutput output;
        output.setProcessorThreadCount(16);
        output.setResolution(1280, 720);
        output.setFps(30);
        output.start();
        // Gives the threads time to start and take their names, and keeps that start-up work out
        // of the first reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double submitBefore = threadCpuMs(QStringLiteral("VCamSubmit"));
        const double sendBefore = threadCpuMs(QStringLiteral("VCamSend"));
        const int seconds = std::min(runSeconds(), 10);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // Both closing readings must come before stop(), as a thread that has ended is no longer
        // listed under /proc.
        const double submitMs = threadCpuMs(QStringLiteral("VCamSubmit")) - submitBefore;
        const double sendMs = threadCpuMs(QStringLiteral("VCamSend")) - sendBefore;
        output.stop();
        // Milliseconds over seconds * 1000, times 100, shortens to this divisor: 50 ms of work in
        // 10 s is 0.5 percent of one core.
        state.counters["submit_cpu_percent"] = submitMs / (seconds * 10.0);
        state.counters["send_cpu_percent"] = sendMs / (seconds * 10.0);
    }
}
BENCHMARK(BM_IdleThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Created first so that the application object exists throughout the runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
