// Per-frame cost of the model wrappers at 1280 x 720.
//   onnx_models_bench                          stand-in models: pre- and post-processing
//   MAROVEL_REAL_MODELS=/path/to/models_init onnx_models_bench   real models as well
#include "app/Configer.h"
#include "portraitprocessor/OnnxFaceLandmark.h"
#include "portraitprocessor/OnnxFaceParser.h"
#include "portraitprocessor/OnnxSegmenter.h"
#include "support/BuildPaths.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

namespace {

const cv::Size kFrameSize(1280, 720);

// A frame with something to find: a red block (the stand-ins' person and face) on a gradient.
cv::Mat testFrame()
{
    // The divisors keep each channel within a byte at this size: the largest values are 1279 / 5 =
    // 255, 719 / 3 = 239 and 1998 / 8 = 249, so nothing wraps.
    cv::Mat m(kFrameSize, CV_8UC3);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x / 5), uchar(y / 3), uchar((x + y) / 8));
    // The small block covers x 640 to 703 and the large one x 200 to 599, which leaves a 40-pixel
    // gap, so the two stay separate regions.
    m(cv::Rect(640, 320, 64, 64)).setTo(cv::Scalar(0, 0, 255));
    m(cv::Rect(200, 100, 400, 500)).setTo(cv::Scalar(0, 0, 255));
    return m;
}

QString folder(bool real)
{
    return real ? qEnvironmentVariable("MAROVEL_REAL_MODELS")
                : QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init");
}

// Returns false after marking the run as skipped; the caller must then return without entering its
// timing loop. The variable is tested before the file, so an unset path is reported as such and
// not as a missing model.
bool available(benchmark::State &state, bool real, const QString &file)
{
    if (real && qEnvironmentVariable("MAROVEL_REAL_MODELS").isEmpty()) {
        state.SkipWithError("MAROVEL_REAL_MODELS is not set");
        return false;
    }
    if (!QFileInfo::exists(folder(real) + "/" + file)) {
        state.SkipWithError(("missing " + file).toStdString().c_str());
        return false;
    }
    return true;
}

void segmenter(benchmark::State &state, const QString &file, bool real)
{
    if (!available(state, real, file))
        return;
    OnnxSegmenter seg;
    if (!seg.load(folder(real) + "/" + file, false)) {
        state.SkipWithError("load failed");
        return;
    }
    const cv::Mat frame = testFrame();
    // The outputs outlive the iterations, so the wrapper is handed the same matrices again for
    // each frame.
    cv::Mat mask, fg;
    for (auto _ : state) {
        seg.segment(frame, mask, fg);
        benchmark::DoNotOptimize(mask.data);
    }
}

void parser(benchmark::State &state, bool real)
{
    const QString file = "face_parsing_bisenet_512.onnx";
    if (!available(state, real, file))
        return;
    OnnxFaceParser p;
    // Set ahead of load, so that the count is already known when the model is loaded. It comes
    // from the registered argument: 1, 4 or 8.
    p.setCpuThreadCount(int(state.range(0)));
    if (!p.load(folder(real) + "/" + file)) {
        state.SkipWithError("load failed");
        return;
    }
    const cv::Mat frame = testFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.parse(frame).data);
}

// Detection on every frame (no face held between frames) or the held-face road (landmarks only).
void landmarks(benchmark::State &state, bool real, bool detectEveryFrame)
{
    // The || stops at the first missing file, so the skip message names that one and the second
    // check does not run.
    if (!available(state, real, "face_landmark.onnx") || !available(state, real, "face_detection_yunet_2023mar.onnx"))
        return;
    OnnxFaceLandmark lm;
    qint64 now = 0;
    // The wrapper reads this counter in place of real time. It is captured by reference, so each
    // step made in the loop is visible to the next detect call, however fast the machine is.
    lm.setClock([&now] { return now; });
    if (!lm.loadDetector(folder(real) + "/face_detection_yunet_2023mar.onnx", folder(real) + "/face_landmark.onnx")) {
        state.SkipWithError("load failed");
        return;
    }
    const cv::Mat frame = testFrame();
    // An untimed first call at time 0, so that the held-face case can start with a face already
    // found.
    lm.detect(frame);
    for (auto _ : state) {
        // This step is all that separates the two cases: after 100 frames the clock stands at
        // 20000 when detection is wanted every time, but only at 100 when the face should be held.
        now += detectEveryFrame ? 200 : 1;
        benchmark::DoNotOptimize(lm.detect(frame).landmarks.size());
    }
}

// Registered at run time because the real set depends on the environment. Values after the
// function are passed on behind the state, so one function serves several models. The tag leads
// the name, as in StandIn/FaceParser/threads/4, which lets a filter pick one set.
void registerAll(bool real)
{
    const std::string tag = real ? "Real/" : "StandIn/";
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark((tag + "Segmenter/PpHumanSeg").c_str(), segmenter,
                                 QString("human_segmentation_pphumanseg_2023mar.onnx"), real)->Unit(ms);
    benchmark::RegisterBenchmark((tag + "Segmenter/Selfie").c_str(), segmenter, QString("selfie_segmentation.onnx"),
                                 real)->Unit(ms);
    benchmark::RegisterBenchmark((tag + "Segmenter/RvmMatting").c_str(), segmenter,
                                 QString("rvm_mobilenetv3_fp32.onnx"), real)->Unit(ms);
    benchmark::RegisterBenchmark((tag + "FaceParser/threads").c_str(), parser, real)
        ->Arg(1)->Arg(4)->Arg(8)->Unit(ms);
    benchmark::RegisterBenchmark((tag + "FaceLandmark/DetectAndLandmarks").c_str(), landmarks, real, true)->Unit(ms);
    benchmark::RegisterBenchmark((tag + "FaceLandmark/HeldFaceLandmarks").c_str(), landmarks, real, false)->Unit(ms);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Configer is pointed at a file in a temporary directory, so the run neither depends on the
    // user's settings nor changes them. Both lines come before any wrapper is created, and the
    // directory lasts until main returns.
    QTemporaryDir settings;
    Configer::instance()->resetForTesting(settings.filePath("CameraConfig.ini"));
    // The wrappers' diagnostics would drown the table.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    registerAll(false);
    if (!qEnvironmentVariable("MAROVEL_REAL_MODELS").isEmpty())
        registerAll(true);
    // Takes the library's own options, such as the filter, out of argv. Registration has to be
    // finished before the run call below, which looks at the list as it stands.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
