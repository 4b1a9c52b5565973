// The control request path with the window on the simulated camera: what one dispatch of
// Brightness (with its card update, no plug-in server) costs the GUI thread, what a submit to the
// throttle costs from the throttle's thread and from another, and how long an idle control takes
// from the submit to the camera, through the 10 ms window and the hop to the effect thread.
// Offscreen; the preview and the start-up's own work are left to settle before measuring.
#include "app/Configer.h"
#include "mainwindow/CameraEffectId.h"
#include "mainwindow/CameraEffectWorker.h"
#include "mainwindow/EffectThrottle.h"
#include "mainwindow/MainWindow.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimCamera.h"
#include "platform/sim/SimRig.h"
#include "platform/sim/SimVideoInputSource.h"
#include "video/RhiVideoWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The window's own name for the class that may reach its request path.
class MainWindowTestAccess {
public:
    static void dispatch(MainWindow *w, const CameraEffectRequest &r) { w->dispatchEffect(r); }
    static bool idle(MainWindow *w) { return w->m_inFlightEffects.isEmpty(); }
    static bool ready(MainWindow *w) { return w->m_cameraReady; }
    static EffectThrottle *throttle(MainWindow *w) { return w->m_effectThrottle; }
    static CameraEffectWorker *worker(MainWindow *w) { return w->m_effectWorker; }
    static UvcCameraManager &manager(MainWindow *w) { return w->m_cameraManager; }
};
using Access = MainWindowTestAccess;

namespace {

using Clock = std::chrono::steady_clock;

// The rig, its settings and the window, built once for all benchmarks.
struct Bench {
    QTemporaryDir dir;
    std::shared_ptr<platform::sim::SimRig> rig;
    std::optional<platform::ScopedServices> services;
    std::shared_ptr<platform::sim::SimVideoInputSource> source;
    std::unique_ptr<MainWindow> window;

    Bench()
    {
        qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
        const QString ini = dir.filePath("CameraConfig.ini");
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue("IPC/WebSocketPort", 0);
        }
        Configer::instance()->resetForTesting(ini);
        rig = platform::sim::SimRig::create(platform::sim::SimRig::Tracking::FreeReleased);
        services.emplace(rig->services());
        source = platform::sim::SimVideoInputSource::forRig(rig);
        rig->addCamera(platform::sim::kestrovaCamera(platform::sim::Profile::Full));
        window = std::make_unique<MainWindow>();
        UvcCameraManager::Delays delays;
        delays.controlReopenDelayMs = 20;
        Access::manager(window.get()).setDelays(delays);
        pumpUntil([&] { return Access::ready(window.get()); }, 30000);
        // Let the control channel come back and the start-up's delayed steps pass.
        pumpFor(3000);
    }

    static void pumpUntil(const std::function<bool()> &done, int limitMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    static void pumpFor(int ms)
    {
        pumpUntil([] { return false; }, ms);
    }
};

Bench &bench()
{
    static Bench b;
    return b;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * (values.size() - 1) + 0.5))];
}

void report(benchmark::State &state, const std::vector<double> &us)
{
    state.counters["median_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
    state.counters["max_us"] = percentile(us, 1.0);
}

// Each dispatch finds the control idle, so it takes the whole road: scene, card, in-flight mark
// and the post to the effect thread. Waiting for the acknowledgement is not timed.
void BM_DispatchBrightness(benchmark::State &state)
{
    MainWindow *w = bench().window.get();
    std::vector<double> us;
    int value = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Access::dispatch(w, {CameraEffectId::Brightness, (++value % 100) - 50, false});
        const auto end = Clock::now();
        const double elapsed = std::chrono::duration<double, std::micro>(end - start).count();
        us.push_back(elapsed);
        state.SetIterationTime(elapsed / 1e6);
        Bench::pumpUntil([w] { return Access::idle(w); });
    }
    report(state, us);
}
BENCHMARK(BM_DispatchBrightness)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// On the throttle's thread: after the first submit of a window the flush is armed and a submit
// only stores the request.
void BM_ThrottleSubmitOwnThread(benchmark::State &state)
{
    EffectThrottle throttle(10);
    int value = 0;
    for (auto _ : state)
        throttle.submit({CameraEffectId::Zoom, ++value, false});
    throttle.flushNow();
    Bench::pumpFor(20);
}
BENCHMARK(BM_ThrottleSubmitOwnThread)->Unit(benchmark::kNanosecond);

// From another thread: the throttle lives on a thread of its own with an event loop, and the
// arming of each window goes there as a queued call.
void BM_ThrottleSubmitOtherThread(benchmark::State &state)
{
    QThread owner;
    owner.start();
    auto *throttle = new EffectThrottle(10);
    throttle->moveToThread(&owner);
    std::atomic<int> released{0};
    QObject::connect(throttle, &EffectThrottle::requestReady, throttle, [&] { ++released; },
                     Qt::DirectConnection);
    int value = 0;
    for (auto _ : state)
        throttle->submit({CameraEffectId::Zoom, ++value, false});
    QMetaObject::invokeMethod(throttle, [throttle] { throttle->flushNow(); throttle->deleteLater(); },
                              Qt::BlockingQueuedConnection);
    owner.quit();
    owner.wait();
    state.counters["flushes"] = released.load();
}
BENCHMARK(BM_ThrottleSubmitOtherThread)->Unit(benchmark::kNanosecond);

// Submit on the GUI thread to the moment the camera's write has returned on the effect thread.
void BM_SubmitToDeviceLatency(benchmark::State &state)
{
    MainWindow *w = bench().window.get();
    std::atomic<long long> writtenNs{0};
    const auto connection = QObject::connect(
        Access::worker(w), &CameraEffectWorker::taskFinished, Access::worker(w),
        [&](int, bool) { writtenNs = Clock::now().time_since_epoch().count(); }, Qt::DirectConnection);
    std::vector<double> us;
    int value = 0;
    for (auto _ : state) {
        writtenNs = 0;
        const auto start = Clock::now();
        w->requestEffect((++value % 100) - 50, CameraEffectId::Brightness, false, false);
        Bench::pumpUntil([&] { return writtenNs.load() != 0; });
        const double elapsed = (writtenNs.load() - start.time_since_epoch().count()) / 1e3;
        us.push_back(elapsed);
        state.SetIterationTime(elapsed / 1e6);
        Bench::pumpUntil([w] { return Access::idle(w); });
    }
    QObject::disconnect(connection);
    report(state, us);
}
BENCHMARK(BM_SubmitToDeviceLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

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
    // Like the program, end without tearing the window down.
    std::_Exit(0);
}
