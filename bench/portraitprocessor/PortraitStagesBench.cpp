// Per-frame cost of the background and face stages at 1280 x 720, model inference excluded: the
// blur, replacement and chroma-key composites with one and two persons, the One-Euro smoothing of
// a face mesh, the face-parse averaging and the move of the masks between parser runs.
#include "PortraitProcessorTestAccess.h"
#include "WholeMapParseAveraging.h"
#include "portraitprocessor/OneEuroFilter.h"
#include "portraitprocessor/PortraitSteps.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <opencv2/imgproc.hpp>

using Access = PortraitProcessorTest;

namespace {

// Frames, person masks and the label map all take this size, and the shapes below are placed in
// its pixel coordinates, so a new size means moving them too.
const cv::Size kFrame(1280, 720);

cv::Mat frame()
{
    cv::Mat m(kFrame, CV_8UC3);
    // The divisors keep each channel within a byte across the whole frame: 1279 / 5 = 255, 719 / 3
    // = 239 and (1279 + 719) / 8 = 249, so no gradient wraps round.
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x / 5), uchar(y / 3), uchar((x + y) / 8));
    return m;
}

// Feathered person mask with one or two people.
cv::Mat personMask(int persons)
{
    // Ellipse sizes are half-axes. With two persons the first spans columns 160 to 560 and the
    // second 800 to 1120, so they stay apart; both reach down to the frame's lower edge.
    cv::Mat m = cv::Mat::zeros(kFrame, CV_32FC1);
    cv::ellipse(m, cv::Point(persons == 1 ? 640 : 360, 420), cv::Size(200, 300), 0, 0, 360, cv::Scalar(1.0), cv::FILLED);
    if (persons == 2)
        cv::ellipse(m, cv::Point(960, 460), cv::Size(160, 260), 0, 0, 360, cv::Scalar(1.0), cv::FILLED);
    // Copying a cv::Mat shares its pixels; clone() gives the mask pixels of its own, whatever
    // storage the feathering returned.
    return portrait::featherMask(m, 5, 1).clone();
}

cv::Mat greenScreen()
{
    cv::Mat m(kFrame, CV_8UC3, cv::Scalar(40, 220, 50));
    // The subject stands where the single person of personMask() stands, in a colour whose middle
    // channel does not dominate.
    cv::ellipse(m, cv::Point(640, 420), cv::Size(200, 300), 0, 0, 360, cv::Scalar(90, 120, 200), cv::FILLED);
    return m;
}

void BlurCompositeCpu(benchmark::State &state)
{
    // Processor, frame and mask are made before the loop and so stay out of the timing; anything
    // the processor keeps between calls carries over from one iteration to the next.
    PortraitProcessor p;
    const cv::Mat f = frame();
    const cv::Mat mask = personMask(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Access::compositeCPU(p, f, mask, 1, 25).data);
}
BENCHMARK(BlurCompositeCpu)->ArgName("persons")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void ReplaceCompositeCpu(benchmark::State &state)
{
    PortraitProcessor p;
    // A square picture differs from the 16:9 frame in both size and shape, so it cannot be laid
    // under the frame pixel for pixel.
    QImage background(800, 800, QImage::Format_RGB888);
    background.fill(QColor(30, 90, 160));
    p.setBackgroundImage(background);
    const cv::Mat f = frame();
    const cv::Mat mask = personMask(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Access::compositeCPU(p, f, mask, 2, 25).data);
}
BENCHMARK(ReplaceCompositeCpu)->ArgName("persons")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The OpenCL road's blur and blend; without an OpenCL device OpenCV runs them on the CPU.
void BlurCompositeUMat(benchmark::State &state)
{
    PortraitProcessor p;
    cv::UMat f;
    frame().copyTo(f);
    cv::UMat mask;
    personMask(int(state.range(0))).copyTo(mask);
    for (auto _ : state) {
        cv::Mat out;
        // OpenCL work may only be queued when the call returns. Copying into a cv::Mat waits for
        // the result, so the figure covers the finished blur and blend plus the read-back.
        Access::blurGPU(p, f, mask, 25).copyTo(out);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BlurCompositeUMat)->ArgName("persons")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void ChromaKeyMask(benchmark::State &state)
{
    ChromaKey key;
    const cv::Mat f = greenScreen();
    const bool half = state.range(0) != 0;
    for (auto _ : state) {
        cv::Mat mask;
        if (half) {
            cv::Mat small;
            // The empty size lets the factors decide: 1280 x 720 becomes 640 x 360. Both resizes
            // are timed, as they are part of the price of the half-size road.
            cv::resize(f, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
            // Scaling back to kFrame makes both variants deliver a mask of the same size, which
            // keeps their times comparable.
            cv::resize(key.computeMask(small), mask, kFrame, 0, 0, cv::INTER_LINEAR);
        } else {
            mask = key.computeMask(f);
        }
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(ChromaKeyMask)->ArgName("half")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ChromaKeySpill(benchmark::State &state)
{
    ChromaKey key;
    const cv::Mat f = greenScreen();
    // Keying and feathering happen once here, so the loop times composite() alone.
    const cv::Mat mask = portrait::featherMask(key.computeMask(f), 5, 1).clone();
    for (auto _ : state)
        benchmark::DoNotOptimize(key.composite(f, mask).data);
}
BENCHMARK(ChromaKeySpill)->Unit(benchmark::kMillisecond);

void ChromaKeyComposite(benchmark::State &state)
{
    PortraitProcessor p;
    QImage background(800, 800, QImage::Format_RGB888);
    background.fill(QColor(30, 90, 160));
    p.setBackgroundImage(background);
    ChromaKey key;
    const cv::Mat f = greenScreen();
    // The keyed mask goes through the processor's general replacement here instead of
    // ChromaKey::composite().
    const cv::Mat mask = portrait::featherMask(key.computeMask(f), 5, 1).clone();
    for (auto _ : state)
        benchmark::DoNotOptimize(Access::compositeCPU(p, f, mask, 2, 25).data);
}
BENCHMARK(ChromaKeyComposite)->Unit(benchmark::kMillisecond);

void OneEuroFaceMesh(benchmark::State &state)
{
    // Each of the 468 points has one filter per coordinate, because a filter carries state from
    // its earlier values and must see a single signal.
    std::vector<OneEuroFilter> fx(468), fy(468);
    int frameNo = 0;
    for (auto _ : state) {
        ++frameNo;
        int sum = 0;
        for (int i = 0; i < 468; ++i) {
            // The input shifts with every frame: x repeats after 7 frames and y after 5, so the
            // pair repeats after 35. Adding 0.5 before the cast rounds these positive values to
            // the nearest pixel.
            sum += int(fx[size_t(i)].filter(float(400 + i % 40 + frameNo % 7)) + 0.5f);
            sum += int(fy[size_t(i)].filter(float(200 + i / 40 + frameNo % 5)) + 0.5f);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(OneEuroFaceMesh)->Unit(benchmark::kMicrosecond);

cv::Mat labelMap()
{
    cv::Mat labels = cv::Mat::zeros(kFrame, CV_8UC1);
    // This must be drawn first: the rectangles lie inside it and overwrite its label, and pixels
    // outside it stay 0.
    cv::ellipse(labels, cv::Point(640, 360), cv::Size(160, 210), 0, 0, 360, cv::Scalar(1), cv::FILLED);
    cv::rectangle(labels, cv::Rect(590, 470, 100, 14), cv::Scalar(12), cv::FILLED);
    cv::rectangle(labels, cv::Rect(590, 484, 100, 8), cv::Scalar(11), cv::FILLED);
    cv::rectangle(labels, cv::Rect(590, 492, 100, 14), cv::Scalar(13), cv::FILLED);
    cv::rectangle(labels, cv::Rect(560, 320, 50, 20), cv::Scalar(4), cv::FILLED);
    cv::rectangle(labels, cv::Rect(670, 320, 50, 20), cv::Scalar(5), cv::FILLED);
    return labels;
}

// The six classes: hit map, running average and threshold, as each parser run does them.
void FaceParseAveraging(benchmark::State &state)
{
    const cv::Mat labels = labelMap();
    // Indexed by class number, so only six of the 19 entries are filled. They outlive the
    // iterations: the first pass starts from empty matrices, later ones from the averages left
    // there.
    std::array<cv::Mat, 19> averages;
    for (auto _ : state) {
        for (int c : {1, 12, 13, 11, 4, 5})
            benchmark::DoNotOptimize(portrait::averageParseClass(labels, c, averages[size_t(c)]).data);
    }
}
BENCHMARK(FaceParseAveraging)->Unit(benchmark::kMillisecond);

// Between parser runs: the similarity transform from three anchors and the four moved masks.
void FaceParseAnchorWarp(benchmark::State &state)
{
    const cv::Mat labels = labelMap();
    std::array<cv::Mat, 4> masks;
    const int classes[] = {12, 13, 4, 5};
    for (int i = 0; i < 4; ++i)
        cv::compare(labels, cv::Scalar(classes[i]), masks[size_t(i)], cv::CMP_EQ);
    // The anchors move by (12, 7), (12, 8) and (11, 6), which no single similarity transform meets
    // exactly, so the result has to be a compromise between them.
    const std::vector<cv::Point2f> from = {{640, 400}, {480, 360}, {800, 360}};
    const std::vector<cv::Point2f> to = {{652, 407}, {492, 368}, {811, 366}};
    for (auto _ : state) {
        const cv::Mat t = portrait::anchorTransform(from, to);
        // Each iteration moves the original masks and drops the results, so shifts do not add up
        // and every pass does the same work.
        for (const cv::Mat &m : masks)
            benchmark::DoNotOptimize(portrait::moveMask(m, t).data);
    }
}
BENCHMARK(FaceParseAnchorWarp)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The processor's debug lines would drown the table.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    // Qt reads the logging rules while the application object is built, so the variable has to be
    // set before this.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
