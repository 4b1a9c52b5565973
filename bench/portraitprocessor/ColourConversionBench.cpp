// 1920 × 1080 camera frames to the BGR working matrix for every YUV matrix and range, beside
// OpenCV's fixed BT.601 video-range conversion in the same run.
// Run: build/bench/colour_conversion_bench/colour_conversion_bench (milliseconds per frame; the
// argument is the OpenCV thread count, 0 = the library's default pool).
#include "portraitprocessor/ImageConverter.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Noise: no branch or cache favours a flat picture.
QVideoFrame cameraFrame(QVideoFrameFormat::PixelFormat pixelFormat, bool bt709, bool fullRange)
{
    QVideoFrameFormat format(QSize(kWidth, kHeight), pixelFormat);
    format.setColorSpace(bt709 ? QVideoFrameFormat::ColorSpace_BT709 : QVideoFrameFormat::ColorSpace_BT601);
    format.setColorRange(fullRange ? QVideoFrameFormat::ColorRange_Full : QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(format);
    frame.map(QVideoFrame::WriteOnly);
    cv::RNG rng(5);
    for (int p = 0; p < frame.planeCount(); ++p)
        rng.fill(cv::Mat(1, frame.mappedBytes(p), CV_8UC1, frame.bits(p)), cv::RNG::UNIFORM, 0, 256);
    frame.unmap();
    return frame;
}

class Threads {
public:
    explicit Threads(int count) : m_saved(cv::getNumThreads()) { cv::setNumThreads(count > 0 ? count : -1); }
    ~Threads() { cv::setNumThreads(m_saved); }

private:
    int m_saved;
};

// The converter's road for a mapped frame: the pair decides between OpenCV and our own.
void convert(benchmark::State &state, QVideoFrameFormat::PixelFormat pixelFormat, bool bt709, bool fullRange)
{
    Threads threads(int(state.range(0)));
    QVideoFrame frame = cameraFrame(pixelFormat, bt709, fullRange);
    frame.map(QVideoFrame::ReadOnly);
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageConverter::mappedFrameToMat(frame).data);
    frame.unmap();
}

// OpenCV's fixed conversion on a compact buffer, nothing gathered.
void openCv(benchmark::State &state, bool nv12)
{
    Threads threads(int(state.range(0)));
    cv::Mat source = nv12 ? cv::Mat(kHeight * 3 / 2, kWidth, CV_8UC1) : cv::Mat(kHeight, kWidth, CV_8UC2);
    cv::RNG(5).fill(source, cv::RNG::UNIFORM, 0, 256);
    cv::Mat out;
    for (auto _ : state) {
        cv::cvtColor(source, out, nv12 ? cv::COLOR_YUV2BGR_NV12 : cv::COLOR_YUV2BGR_YUY2);
        benchmark::DoNotOptimize(out.data);
    }
}

constexpr auto NV12 = QVideoFrameFormat::Format_NV12;
constexpr auto YUYV = QVideoFrameFormat::Format_YUYV;

} // namespace

#define COLOUR_BENCH(name, ...)                                                                     \
    BENCHMARK_CAPTURE(convert, name, __VA_ARGS__)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()

BENCHMARK_CAPTURE(openCv, Nv12OpenCvBt601Video, true)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
COLOUR_BENCH(Nv12Bt601Video, NV12, false, false);
COLOUR_BENCH(Nv12Bt601Full, NV12, false, true);
COLOUR_BENCH(Nv12Bt709Video, NV12, true, false);
COLOUR_BENCH(Nv12Bt709Full, NV12, true, true);
BENCHMARK_CAPTURE(openCv, YuyvOpenCvBt601Video, false)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
COLOUR_BENCH(YuyvBt601Video, YUYV, false, false);
COLOUR_BENCH(YuyvBt601Full, YUYV, false, true);
COLOUR_BENCH(YuyvBt709Video, YUYV, true, false);
COLOUR_BENCH(YuyvBt709Full, YUYV, true, true);

BENCHMARK_MAIN();
