// Per-frame cost of the portrait processor's own work at 1280 x 720, model inference excluded:
// the segmentation pre- and post-processing around the classifier, temporal smoothing, guided
// filter, near-person filter, clean-up, feathering and the colour-filter stage.
#include "portraitprocessor/ColorFilter.h"
#include "portraitprocessor/PortraitProcessor.h"
#include "portraitprocessor/PortraitSteps.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <opencv2/imgproc.hpp>

namespace {

const cv::Size kFrame(1280, 720);

cv::Mat frame(cv::Size size = kFrame)
{
    // The gradient is stored in bytes, so on frames larger than 1280 x 720 it wraps: at x = 1280,
    // 1280 / 5 = 256 becomes 0. That only adds an edge to the picture.
    cv::Mat m(size, CV_8UC3);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x / 5), uchar(y / 3), uchar((x + y) / 8));
    // The block scales with the frame: 1280 x 720 gives 512 x 514 pixels at (384, 102).
    // Multiplying before dividing matters here, since 3 / 10 on its own is 0 in integers.
    m(cv::Rect(size.width * 3 / 10, size.height / 7, size.width * 2 / 5, size.height * 5 / 7))
        .setTo(cv::Scalar(60, 90, 220));
    return m;
}

// A person with a soft edge, a hole, and a small figure far behind.
cv::Mat mask()
{
    // Values are floats from 0 to 1. The ellipse ends at x = 860 and the small figure starts at
    // 1100, so they remain two separate pieces after the blur.
    cv::Mat m = cv::Mat::zeros(kFrame, CV_32FC1);
    cv::ellipse(m, cv::Point(640, 330), cv::Size(220, 260), 0, 0, 360, cv::Scalar(1.0), cv::FILLED);
    cv::circle(m, cv::Point(640, 300), 12, cv::Scalar(0.0), cv::FILLED);
    cv::rectangle(m, cv::Rect(1100, 100, 60, 120), cv::Scalar(1.0), cv::FILLED);
    // Blurred last, so that the outline, the hole and the small figure all get soft edges. A sigma
    // of 0 lets OpenCV derive it from the kernel, about 1.7 for size 9.
    cv::GaussianBlur(m, m, cv::Size(9, 9), 0);
    return m;
}

void SegmentationPreProcessing(benchmark::State &state)
{
    const cv::Mat f = frame();
    cv::Mat small;
    for (auto _ : state) {
        // The aspect ratio is not kept: the width shrinks by 5 and the height by about 2.8.
        portrait::shrinkArea(f, small, cv::Size(256, 256));
        benchmark::DoNotOptimize(small.data);
    }
}
BENCHMARK(SegmentationPreProcessing)->Unit(benchmark::kMillisecond);

void SegmentationPostProcessing(benchmark::State &state)
{
    cv::Mat raw;
    // Made once, outside the timing, to take the place of a 256 x 256 classifier result; the loop
    // measures only the enlargement.
    cv::resize(mask(), raw, cv::Size(256, 256), 0, 0, cv::INTER_AREA);
    cv::Mat full;
    for (auto _ : state) {
        cv::resize(raw, full, kFrame, 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(full.data);
    }
}
BENCHMARK(SegmentationPostProcessing)->Unit(benchmark::kMillisecond);

void TemporalSmoothing(benchmark::State &state)
{
    const cv::Mat current = mask();
    cv::Mat previous = mask();
    for (auto _ : state) {
        // Declared inside the loop on purpose: previous shares this buffer after the assignment,
        // so an outer matrix would be overwritten while it is being read as the previous mask. The
        // price is one allocation per frame, which is timed.
        cv::Mat blended;
        // The weights add up to 1, so the mask stays within 0 to 1: a pixel going from 0 to 1
        // reads 0.7 after one frame and 0.91 after two.
        cv::addWeighted(current, 0.7, previous, 0.3, 0.0, blended);
        previous = blended;
        benchmark::DoNotOptimize(blended.data);
    }
}
BENCHMARK(TemporalSmoothing)->Unit(benchmark::kMillisecond);

void GuidedFilter(benchmark::State &state)
{
    const cv::Mat f = frame();
    const cv::Mat m = mask();
    cv::Mat gray, guide, out;
    for (auto _ : state) {
        cv::cvtColor(f, gray, cv::COLOR_BGR2GRAY);
        // Brings the guide to the mask's 0 to 1 range, so 51 becomes 0.2. Building the guide is
        // timed too, because it depends on the picture and is needed for each new frame.
        gray.convertTo(guide, CV_32F, 1.0 / 255.0);
        // Clamped in its last pass, as the processor runs it.
        portrait::refineMaskGuided(guide, m, out, 8, 0.001f, 2, true);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(GuidedFilter)->Unit(benchmark::kMillisecond);

void NearPersonFilter(benchmark::State &state)
{
    const cv::Mat m = mask();
    for (auto _ : state)
        benchmark::DoNotOptimize(portrait::filterNearOnly(m, true, 0.07f).data);
}
BENCHMARK(NearPersonFilter)->Unit(benchmark::kMillisecond);

void Cleanup(benchmark::State &state)
{
    const cv::Mat m = mask();
    for (auto _ : state)
        benchmark::DoNotOptimize(portrait::cleanupMask(m).data);
}
BENCHMARK(Cleanup)->Unit(benchmark::kMillisecond);

void Feather(benchmark::State &state)
{
    const cv::Mat m = mask();
    const int kernel = int(state.range(0));
    const int downscale = int(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(portrait::featherMask(m, kernel, downscale).data);
}
// Each pair is kernel, then downscale, in the order range(0) and range(1) read them. Kernel 5 runs
// at three downscales, and 3 at full size for comparison.
BENCHMARK(Feather)->ArgNames({"kernel", "downscale"})->Args({5, 1})->Args({5, 2})->Args({5, 3})->Args({3, 1})
    ->Unit(benchmark::kMillisecond);

void ColourFilterStage1080pUnder720p(benchmark::State &state)
{
    PortraitProcessor processor;
    processor.setFilterPreset(ColorFilter::Warm);
    processor.setFilterPresetIntensity(0.8f);
    // The input exceeds this limit by 1.5 on both sides, so fitting it in would not change its
    // proportions.
    processor.setMaxProcessingSize(1280, 720);
    processor.setResizeOptimizationEnabled(true);
    processor.setLowLatencyMode(state.range(0) != 0);
    const cv::Mat f = frame(cv::Size(1920, 1080));
    // One processor, set up beforehand, handles all the frames, so the cost of creating it stays
    // out of the figure.
    for (auto _ : state)
        benchmark::DoNotOptimize(processor.applyEffect(f).data);
}
BENCHMARK(ColourFilterStage1080pUnder720p)->ArgName("lowLatency")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The processor's debug lines would drown the table.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    // Created after the logging rules are put into the environment, so that they are there when Qt
    // starts up its logging.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
