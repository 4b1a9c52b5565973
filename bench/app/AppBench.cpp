// The per-frame costs of the application core: the frame worker asks isPerfEnabled() once per
// processed frame, and every diagnostic line is written and flushed at once.
#include "app/Configer.h"
#include "app/Logger.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// The directory is created on the first call and kept for the whole run, so both Configer
// benchmarks build the same ini path.
QTemporaryDir *benchDir()
{
    static QTemporaryDir *dir = new QTemporaryDir;
    return dir;
}

void BM_ConfigerGetExistingKey(benchmark::State &state)
{
    Configer::instance()->resetForTesting(benchDir()->filePath(QStringLiteral("CameraConfig.ini")));
    // One read before the loop keeps any first-access work for this key out of the timing.
    Configer::instance()->getBool(QStringLiteral("Perf/Enable"), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(Configer::instance()->getBool(QStringLiteral("Perf/Enable"), false));
}
BENCHMARK(BM_ConfigerGetExistingKey);

void BM_IsPerfEnabled(benchmark::State &state)
{
    Configer::instance()->resetForTesting(benchDir()->filePath(QStringLiteral("CameraConfig.ini")));
    // Clears a CAMERA_PERF inherited from the shell, so the run does not depend on how it was
    // started.
    qunsetenv("CAMERA_PERF");
    for (auto _ : state)
        benchmark::DoNotOptimize(isPerfEnabled());
}
BENCHMARK(BM_IsPerfEnabled);

void BM_LoggerWrite(benchmark::State &state)
{
    // The reference is fetched once, so the loop times write() without the instance() lookup.
    Logger &log = Logger::instance();
    const QString line = QStringLiteral("[D] [FPS-DIAG] 帧率诊断 fps=30 elapsed=12");
    for (auto _ : state)
        log.write(line);
}
BENCHMARK(BM_LoggerWrite);

void BM_AppendPerfLog(benchmark::State &state)
{
    const QString line = QStringLiteral("[Perf frame] convert=1 effect=12 total=14 elapsed=14");
    for (auto _ : state)
        appendPerfLog(line);
}
BENCHMARK(BM_AppendPerfLog);

} // namespace

int main(int argc, char **argv)
{
    // QCoreApplication sees the command line first; Initialize() then takes the benchmark flags
    // out of argc and argv.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
