// The person mask of a frame is worked out on the processor's stage worker while the beauty
// stage runs on the caller's thread. A sequence of frames must come out byte for byte as with the
// two stages one after the other on one thread, recurrent state of the matting model and the
// mask cache included, and each stage must write its log lines in the same order per frame.
#include "PortraitProcessorTestAccess.h"
#include "beauty/EffectSupport.h"
#include "support/BuildPaths.h"
#include "support/MessageCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

using Access = PortraitProcessorTest;

namespace {

QString model(const char *file)
{
    return QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init/") + file;
}
QString variant(const char *folder, const char *file)
{
    return QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/variants/") + folder + "/" + file;
}

// The stand-ins read red as the person and as skin, green as lips and blue as eyes; the detector
// finds pure red squares. The matting stand-in fails on a frame whose blue reaches 255.
cv::Mat frameAt(int i)
{
    cv::Mat m(360, 480, CV_8UC3, cv::Scalar(40, 90, 30));
    cv::Mat person = m(cv::Rect(130 + 4 * i, 40, 220, 320));
    cv::Mat noise(person.size(), CV_8UC3);
    cv::RNG rng(unsigned(17 + i));
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(9));
    person.setTo(cv::Scalar(70, 100, 210));
    person += noise;
    const cv::Rect face(190 + 6 * i, 90, 96, 96);
    m(face).setTo(cv::Scalar(0, 0, 255));
    m(cv::Rect(face.x + 30, face.y + 110, 36, 10)).setTo(cv::Scalar(0, 200, 0));
    m(cv::Rect(face.x + 12, face.y - 14, 20, 10)).setTo(cv::Scalar(200, 0, 0));
    m(cv::Rect(face.x + 64, face.y - 14, 20, 10)).setTo(cv::Scalar(200, 0, 0));
    if (i % 3 == 2)
        m(cv::Rect(4, 4, 4, 4)).setTo(cv::Scalar(255, 0, 0));
    return m;
}

struct Clock {
    qint64 now = 0;
};

void setUp(PortraitProcessor &p, Clock &clock)
{
    ASSERT_TRUE(Access::loadSegmenter(p, variant("rvm_bluethrows", "rvm_mobilenetv3_fp32.onnx")));
    ASSERT_TRUE(Access::loadLandmarks(p, model("face_detection_yunet_2023mar.onnx"), model("face_landmark.onnx")));
    ASSERT_TRUE(Access::loadParser(p, model("face_parsing_bisenet_512.onnx")));
    p.setClock([&clock] { return clock.now; });
    Access::faceLandmark(p).setClock([&clock] { return clock.now; });
    Access::setEffectField(p, PortraitProcessor::BackgroundBlur);
    p.setBlurIntensity(15);
    p.setBeautySmooth(0.6f);
    p.setBeautyWhitening(0.6f);
    p.setBeautyLipstickStrength(0.6f);
    p.setBeautyBlusherStrength(0.6f);
    p.setBeautyBlemish(0.6f);
    p.setBeautyUnderEye(0.6f);
    p.setBeautyTeethWhite(0.6f);
    p.setBeautyEyeBrighten(0.6f);
}

bool fromMaskStage(const QString &line)
{
    return line.startsWith(QLatin1String("[OnnxSegmenter]")) || line.startsWith(QLatin1String("[RVM-Perf]"));
}

struct Frame {
    cv::Mat out;
    QStringList maskLines;
    QStringList otherLines;
};

std::vector<Frame> run(bool concurrent, int frames)
{
    PortraitProcessor p;
#if defined(__SANITIZE_THREAD__)
    // OpenCV's worker pool (TBB) hands its loops over where ThreadSanitizer cannot see; with one
    // OpenCV thread the only threads left are the caller and the stage worker.
    cv::setNumThreads(1);
#endif
    Clock clock;
    setUp(p, clock);
    Access::setConcurrentStages(p, concurrent);
    static const QRegularExpression cost(QStringLiteral("cost=\\d+ms"));
    std::vector<Frame> result;
    for (int i = 0; i < frames; ++i) {
        clock.now = qint64(i) * 33;
        // Every once-a-second gate open: each frame writes all its lines, whatever the wall clock.
        beauty::reopenDiagnosticGatesForTesting();
        test::MessageCapture capture;
        Frame f;
        f.out = p.applyEffect(frameAt(i)).clone();
        for (QString line : capture.texts()) {
            line.replace(cost, QStringLiteral("cost="));
            (fromMaskStage(line) ? f.maskLines : f.otherLines).append(line);
        }
        result.push_back(f);
    }
    return result;
}

} // namespace

TEST(StageOverlap, FramesAndLogOrderEqualThoseOfOneStageAfterTheOther)
{
    // The model wrappers write their first few results of the process (three matting runs, five
    // face boxes); spend them here so that neither run below sees them.
    run(false, 8);
    OnnxFaceLandmark spend;
    ASSERT_TRUE(spend.loadDetector(model("face_detection_yunet_2023mar.onnx"), model("face_landmark.onnx")));
    qint64 later = 0;
    spend.setClock([&later] { return later; });
    for (int i = 0; i < 6; ++i) {
        later += 60000;
        test::MessageCapture quiet;
        spend.detect(frameAt(i));
    }
    constexpr int kFrames = 8;
    const std::vector<Frame> sequential = run(false, kFrames);
    const std::vector<Frame> overlapped = run(true, kFrames);
    int failedRuns = 0;
    for (int i = 0; i < kFrames; ++i) {
        const Frame &a = sequential[size_t(i)];
        const Frame &b = overlapped[size_t(i)];
        ASSERT_EQ(a.out.size(), b.out.size());
        EXPECT_EQ(cv::norm(a.out, b.out, cv::NORM_INF), 0.0) << "frame " << i;
        EXPECT_GT(cv::norm(a.out, frameAt(i), cv::NORM_L1), 0.0) << "frame " << i << " was not processed";
        EXPECT_EQ(a.maskLines, b.maskLines) << "frame " << i;
        EXPECT_EQ(a.otherLines, b.otherLines) << "frame " << i;
        failedRuns += a.maskLines.filter(QStringLiteral("ORT 推理失败")).size();
    }
    // The frames whose matting run fails write their warning and fall back on the cached mask:
    // the mask stage's own lines are part of the comparison.
    EXPECT_EQ(failedRuns, 2);
}
