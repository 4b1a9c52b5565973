// Per-frame cost of the conversion, keying and colour stages at 1280 × 720.
// Run: build/bench/imaging_bench/imaging_bench (times are wall-clock milliseconds per frame;
// the argument of the threaded cases is the OpenCV thread count, 0 = the library's default).
#include "portraitprocessor/ChromaKey.h"
#include "portraitprocessor/ColorFilter.h"
#include "portraitprocessor/ImageConverter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <benchmark/benchmark.h>
#include <cstring>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Both sides are even, which NV12 needs because it stores one chroma pair for every 2 × 2 pixels,
// and half size comes out as exactly 640 × 360.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Something like a camera picture: smooth gradients with detail, not flat colour.
cv::Mat scene()
{
    // Blue rises from left to right and green from top to bottom, each ending at 254 (1279 * 255 /
    // 1280), while red wraps every 256 steps along the diagonal and so adds hard edges.
    cv::Mat image(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / kWidth), uchar(y * 255 / kHeight), uchar((x + y) & 255));
    cv::Mat grain(image.size(), CV_8UC3);
    // The fixed seed gives the same grain on every run, so timings compare like with like. The
    // upper bound is exclusive: each channel gains 0 to 23.
    cv::RNG(1).fill(grain, cv::RNG::UNIFORM, 0, 24);
    // The addition saturates: 250 + 20 stays at 255 instead of wrapping round to a dark value.
    image += grain;
    return image;
}

// A green screen with a person-sized block in front of it.
cv::Mat greenScreen()
{
    cv::Mat image(kHeight, kWidth, CV_8UC3, cv::Scalar(40, 210, 50));
    // The centre and half-axes put the ellipse at x 420 to 860 and y 100 to 740, so it is cut off
    // by the bottom edge, as a seated person would be.
    cv::ellipse(image, cv::Point(640, 420), cv::Size(220, 320), 0, 0, 360, cv::Scalar(90, 120, 190), cv::FILLED);
    return image;
}

// Fills every plane with one constant byte, 100 for the first and 120 for the second. NV12
// therefore gets luma 100 and chroma 120, while YUYV has a single plane and is 100 throughout.
QVideoFrame frameOf(QVideoFrameFormat::PixelFormat format)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(kWidth, kHeight), format));
    frame.map(QVideoFrame::WriteOnly);
    for (int p = 0; p < frame.planeCount(); ++p)
        std::memset(frame.bits(p), 100 + 20 * p, size_t(frame.mappedBytes(p)));
    // The write mapping has to end here, so that whoever receives the frame can map it again for
    // reading.
    frame.unmap();
    return frame;
}

// OpenCV takes 0 to mean "run without threads" and a negative number to mean "back to the
// default", so argument 0 is passed on as -1. The setting holds for the whole process, not just
// for the calling benchmark.
void setThreads(const benchmark::State &state)
{
    const int threads = int(state.range(0));
    cv::setNumThreads(threads > 0 ? threads : -1);
}

void BM_Nv12ToBgr(benchmark::State &state)
{
    const QVideoFrame frame = frameOf(QVideoFrameFormat::Format_NV12);
    // Only the loop body is timed; the frame is built before it. Handing the data pointer to
    // DoNotOptimize keeps the compiler from dropping a result that nobody reads.
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageConverter::videoFrameToMat(frame).data);
}
// Wall-clock time is used because OpenCV may spread work over other threads, whose effort the main
// thread's CPU time would not show.
BENCHMARK(BM_Nv12ToBgr)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YuyvToBgr(benchmark::State &state)
{
    const QVideoFrame frame = frameOf(QVideoFrameFormat::Format_YUYV);
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageConverter::videoFrameToMat(frame).data);
}
BENCHMARK(BM_YuyvToBgr)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MatToQImage(benchmark::State &state)
{
    const cv::Mat image = scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageConverter::matToQImage(image).constBits());
}
BENCHMARK(BM_MatToQImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChromaKeyMaskFull(benchmark::State &state)
{
    const cv::Mat frame = greenScreen();
    ChromaKey key;
    for (auto _ : state)
        benchmark::DoNotOptimize(key.computeMask(frame).data);
}
BENCHMARK(BM_ChromaKeyMaskFull)->Unit(benchmark::kMillisecond)->UseRealTime();

// The low-latency road: keyed at half size, the mask scaled back.
void BM_ChromaKeyMaskHalf(benchmark::State &state)
{
    const cv::Mat frame = greenScreen();
    ChromaKey key;
    // Kept outside the loop so that OpenCV reuses both buffers after the first pass, when their
    // size and type no longer change.
    cv::Mat small, mask;
    for (auto _ : state) {
        // INTER_AREA at 0.5 averages each 2 × 2 block. Both resizes are timed with the key, since
        // this route can only pay off if they cost less than the pixels they save.
        cv::resize(frame, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        cv::resize(key.computeMask(small), mask, frame.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(BM_ChromaKeyMaskHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChromaKeyComposite(benchmark::State &state)
{
    const cv::Mat frame = greenScreen();
    ChromaKey key;
    // Computed once before the loop, so that the figure covers the compositing alone.
    const cv::Mat mask = key.computeMask(frame);
    for (auto _ : state)
        benchmark::DoNotOptimize(key.composite(frame, mask).data);
}
BENCHMARK(BM_ChromaKeyComposite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Preset(benchmark::State &state)
{
    const cv::Mat image = scene();
    ColorFilter filter;
    filter.preset = int(state.range(0));
    filter.intensity = 1.0f;
    // Indexed by the preset number, so the order must follow that numbering: argument 3 is
    // labelled "BlackWhite". "None" is never run, but it keeps the other entries in their places.
    static const char *const names[] = {"None", "Warm", "Cool", "BlackWhite", "Vintage", "Film", "Vivid", "Faded", "Drama"};
    state.SetLabel(names[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.presetImage(image).data);
}
// Runs presets 1 to 8. A higher end would read past the nine names unless the table grows with it.
BENCHMARK(BM_Preset)->DenseRange(1, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lut33(benchmark::State &state)
{
    setThreads(state);
    // The directory is deleted when this object goes out of scope, so it has to be alive when
    // loadLut opens the file.
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/look.cube");
    {
        // The inner block destroys the QFile, which flushes and closes it, before loadLut reads
        // the same path.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray text = "LUT_3D_SIZE 33\n";
        // Red runs fastest and blue slowest, the row order of the .cube format, giving 33 * 33 *
        // 33 = 35937 rows. Red is squeezed into 0.05 to 0.95, green is left alone and blue tops
        // out at 0.8, so the table is not an identity.
        for (int b = 0; b < 33; ++b)
            for (int g = 0; g < 33; ++g)
                for (int r = 0; r < 33; ++r)
                    text += QByteArray::number(0.9 * r / 32.0 + 0.05, 'f', 6) + ' '
                        + QByteArray::number(g / 32.0, 'f', 6) + ' ' + QByteArray::number(0.8 * b / 32.0, 'f', 6) + '\n';
        file.write(text);
    }
    ColorFilter filter;
    if (!filter.loadLut(path)) {
        state.SkipWithError("table did not load");
        return;
    }
    const cv::Mat image = scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.applyLut(image).data);
    // Undoes setThreads, as the count would otherwise carry over into the benchmarks that run
    // next.
    cv::setNumThreads(-1);
}
BENCHMARK(BM_Lut33)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmoothFullFrame(benchmark::State &state)
{
    const cv::Mat image = scene();
    ColorFilter filter;
    filter.setSmoothSkin(0.5f);
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.applySmoothSkin(image).data);
}
BENCHMARK(BM_SmoothFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Whitening(benchmark::State &state)
{
    const cv::Mat image = scene();
    ColorFilter filter;
    filter.setWhitening(0.5f);
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.whiten(image).data);
}
BENCHMARK(BM_Whitening)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Expands to a main that reads the command line and runs the cases. The BENCHMARK lines above
// registered them during static initialisation, before main starts.
BENCHMARK_MAIN();
