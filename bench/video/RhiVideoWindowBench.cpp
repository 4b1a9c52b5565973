// Costs of the preview window on the machine's GL (Mesa llvmpipe under Xvfb on the build
// machines): storing a 1080p NV12 frame or BGR picture, drawing one into a 720p window, and the
// rate at which frames fed at 30 per second reach the screen.
#include "video/RhiVideoWindow.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Nv12 {
    std::vector<uint8_t> y = std::vector<uint8_t>(size_t(kWidth) * kHeight);
    std::vector<uint8_t> uv = std::vector<uint8_t>(size_t(kWidth) * kHeight / 2);
    Nv12()
    {
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                y[size_t(r) * kWidth + c] = uint8_t(16 + (r + c) % 220);
        for (size_t i = 0; i < uv.size(); ++i)
            uv[i] = uint8_t(64 + i % 128);
    }
    void sendTo(RhiVideoWindow &w) const
    {
        w.setNv12Frame(y.data(), kWidth, uv.data(), kWidth, kWidth, kHeight, true, false);
    }
};

QImage bgrPicture()
{
    QImage image(kWidth, kHeight, QImage::Format_BGR888);
    for (int r = 0; r < kHeight; ++r) {
        uchar *line = image.scanLine(r);
        for (int c = 0; c < kWidth * 3; ++c)
            line[c] = uchar((r * 3 + c) & 0xff);
    }
    return image;
}

template <typename Pred>
bool spinUntil(Pred done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// A shown 1280 × 720 window that has drawn its first frame.
std::unique_ptr<RhiVideoWindow> shownWindow(int *presented)
{
    auto window = std::make_unique<RhiVideoWindow>();
    QObject::connect(window.get(), &RhiVideoWindow::framePresented, [presented] { ++*presented; });
    window->resize(1280, 720);
    window->show();
    spinUntil([&] { return *presented > 0; });
    return window;
}

void addMedian(benchmark::State &state, std::vector<double> &ms, const char *name)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters[name] = ms[ms.size() / 2];
}

// One render as the update request runs it: two uploads, the draw and the present.
void renderNow(RhiVideoWindow &window)
{
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window, &request);
}

void BM_SetNv12FrameCopy(benchmark::State &state)
{
    const Nv12 frame;
    RhiVideoWindow window; // never shown: the setter only copies
    for (auto _ : state)
        frame.sendTo(window);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.y.size() + frame.uv.size()));
}
BENCHMARK(BM_SetNv12FrameCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times one render per iteration after `feed` (untimed) has stored the next picture; `drew` says
// whether the pipeline really drew at the picture's size.
template <typename Feed, typename Drew>
void timeRenders(benchmark::State &state, Feed feed, Drew drew)
{
    int presented = 0;
    auto window = shownWindow(&presented);
    feed(*window);
    renderNow(*window); // textures at the picture's size
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        feed(*window);
        state.ResumeTiming();
        const auto start = Clock::now();
        renderNow(*window);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    addMedian(state, ms, "median_ms");
    if (!drew(window->renderState()))
        state.SkipWithError("the pipeline did not draw");
}

void BM_RenderNv12Into720p(benchmark::State &state)
{
    const Nv12 frame;
    timeRenders(
        state, [&](RhiVideoWindow &w) { frame.sendTo(w); },
        [](const RhiVideoWindow::RenderState &s) { return s.nv12TexSize == QSize(kWidth, kHeight); });
}
BENCHMARK(BM_RenderNv12Into720p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetImageBgr888(benchmark::State &state)
{
    const QImage picture = bgrPicture();
    RhiVideoWindow window;
    for (auto _ : state)
        window.setImage(picture);
    state.SetBytesProcessed(int64_t(state.iterations()) * picture.sizeInBytes());
}
BENCHMARK(BM_SetImageBgr888)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderRgbaInto720p(benchmark::State &state)
{
    const QImage picture = bgrPicture();
    timeRenders(
        state, [&](RhiVideoWindow &w) { w.setImage(picture); },
        [](const RhiVideoWindow::RenderState &s) { return s.rgbaTexSize == QSize(kWidth, kHeight); });
}
BENCHMARK(BM_RenderRgbaInto720p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames fed on a 30 per second schedule through the event loop, as the camera delivers them;
// the window draws them on its own update requests.
void BM_PresentedRateAt30Fed(benchmark::State &state)
{
    const Nv12 frame;
    int presented = 0;
    auto window = shownWindow(&presented);
    const int seconds = 5;
    const int toFeed = 30 * seconds;
    for (auto _ : state) {
        int fed = 0;
        const int startPresented = presented;
        QElapsedTimer clock;
        clock.start();
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        feeder.setSingleShot(true);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            frame.sendTo(*window);
            ++fed;
            if (fed < toFeed) {
                const qint64 due = fed * 1000LL / 30;
                feeder.start(int(std::max<qint64>(0, due - clock.elapsed())));
            }
        });
        feeder.start(0);
        spinUntil([&] { return fed >= toFeed; }, seconds * 2000);
        // The last frame's own draw.
        spinUntil([&] { return presented - startPresented >= fed; }, 200);
        const double elapsed = clock.nsecsElapsed() / 1e9;
        state.counters["fed_per_s"] = fed / elapsed;
        state.counters["presented_per_s"] = (presented - startPresented) / elapsed;
    }
}
BENCHMARK(BM_PresentedRateAt30Fed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::AddCustomContext("cores", std::to_string(QThread::idealThreadCount()));
    benchmark::AddCustomContext("LP_NUM_THREADS", qEnvironmentVariable("LP_NUM_THREADS", "(unset)").toStdString());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
