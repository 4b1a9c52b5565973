// Damaged and oversized model files in "models_init". Each case runs in a child process under a
// 2 GB address-space limit, so a model that makes the program allocate without bound ends the
// child (and fails the case) instead of the test machine. The frames go through the portrait
// processor with background blur and a face effect on, as the frame worker drives it.
#include "support/MessageCapture.h"
#include "portraitprocessor/PortraitProcessor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sys/resource.h>

namespace {

const QString kModels = QStringLiteral(MAROVEL_TEST_MODELS_DIR);

struct BrokenRow {
    const char *kind;      // how the file is damaged: flipped, truncated, huge, zerodim
    const char *file;      // the damaged model's file name
    const char *companion; // a sound model that must sit beside it for the file to be used, or null
    const char *shape;     // for a refused size: the shape the warning names
};

void PrintTo(const BrokenRow &row, std::ostream *os)
{
    *os << row.kind << " " << row.file;
}

QString stem(const char *file)
{
    return QFileInfo(QString::fromLatin1(file)).completeBaseName();
}

// A person in red (what the stand-in segmenters and the detector look for) before a textured
// background, so a blur of the background shows.
cv::Mat frame()
{
    cv::Mat image(240, 320, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = ((x / 8 + y / 8) % 2) ? cv::Vec3b(200, 180, 40) : cv::Vec3b(30, 60, 90);
    cv::rectangle(image, cv::Rect(96, 64, 96, 128), cv::Scalar(0, 0, 255), cv::FILLED);
    return image;
}

struct Run {
    std::vector<cv::Mat> outputs;
    std::vector<test::CapturedMessage> loadWarnings;
    std::vector<test::CapturedMessage> frameWarnings;
};

Run process(const QString &folder)
{
    Run run;
    PortraitProcessor p;
    qint64 now = 0;
    // Every frame is due for landmarks and parsing.
    p.setClock([&now] { return now; });
    test::MessageCapture capture;
    p.loadModels(folder);
    for (const auto &m : capture.messages())
        if (m.type == QtWarningMsg)
            run.loadWarnings.push_back(m);
    capture.clear();
    p.setEffect(PortraitProcessor::BackgroundBlur);
    p.setBlurIntensity(15);
    p.setBeautyBlemish(0.6f);
    const cv::Mat picture = frame();
    for (int i = 0; i < 3; ++i) {
        now += 200;
        run.outputs.push_back(p.applyEffect(picture).clone());
    }
    for (const auto &m : capture.messages())
        if (m.type == QtWarningMsg)
            run.frameWarnings.push_back(m);
    return run;
}

QString copyInto(const QString &folder, const QString &source)
{
    const QString target = folder + QLatin1Char('/') + QFileInfo(source).fileName();
    return QFile::copy(source, target) ? target : QString();
}

// The child's verdict: 0 when the broken model behaved as a missing one, else a reason on stderr.
int checkBrokenModel(const BrokenRow &row)
{
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = rlim_t(2) << 30;
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 10;

    QTemporaryDir broken;
    QTemporaryDir reference;
    const QString damaged =
        kModels + QStringLiteral("/broken/broken_%1_%2/").arg(QLatin1String(row.kind), stem(row.file)) + row.file;
    if (copyInto(broken.path(), damaged).isEmpty())
        return 11;
    if (row.companion) {
        const QString sound = kModels + QStringLiteral("/models_init/") + row.companion;
        if (copyInto(broken.path(), sound).isEmpty() || copyInto(reference.path(), sound).isEmpty())
            return 12;
    }

    const Run expected = process(reference.path());
    const Run got = process(broken.path());

    int failures = 0;
    const auto fail = [&failures](const std::string &why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        ++failures;
    };
    for (size_t i = 0; i < got.outputs.size(); ++i) {
        if (got.outputs[i].size() != expected.outputs[i].size()
            || cv::norm(got.outputs[i], expected.outputs[i], cv::NORM_INF) != 0.0)
            fail("frame " + std::to_string(i) + " differs from the picture without the model");
    }
    for (const auto &m : got.frameWarnings)
        fail("warning while running frames: " + m.text.toStdString());

    int naming = 0;
    int shaped = 0;
    for (const auto &m : got.loadWarnings) {
        if (m.text.contains(QString::fromLatin1(row.file)))
            ++naming;
        if (row.shape && m.text.contains(QString::fromLatin1(row.file)) && m.text.contains(QLatin1String(row.shape)))
            ++shaped;
    }
    if (naming == 0)
        fail("no load warning names the file");
    if (row.shape && shaped != 1)
        fail("the size warning naming file and shape came " + std::to_string(shaped) + " times");
    if (failures) {
        for (const auto &m : got.loadWarnings)
            std::fprintf(stderr, "  load warning: %s\n", m.text.toUtf8().constData());
    }
    return failures ? 1 : 0;
}

class BrokenModel : public ::testing::TestWithParam<BrokenRow> {};

TEST_P(BrokenModel, IsRefusedOnceAndTheEffectFallsBack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(checkBrokenModel(GetParam())), ::testing::ExitedWithCode(0), "");
}

constexpr const char *kSelfie = "selfie_segmentation.onnx";
constexpr const char *kMatting = "rvm_mobilenetv3_fp32.onnx";
constexpr const char *kParser = "face_parsing_bisenet_512.onnx";
constexpr const char *kLandmark = "face_landmark.onnx";
constexpr const char *kDetector = "face_detection_yunet_2023mar.onnx";

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenModel,
    ::testing::Values(
        BrokenRow{"flipped", kSelfie, nullptr, nullptr}, BrokenRow{"truncated", kSelfie, nullptr, nullptr},
        BrokenRow{"huge", kSelfie, nullptr, "60000"}, BrokenRow{"zerodim", kSelfie, nullptr, "[1, 0, 0, 3]"},
        BrokenRow{"flipped", kMatting, nullptr, nullptr}, BrokenRow{"truncated", kMatting, nullptr, nullptr},
        BrokenRow{"huge", kMatting, nullptr, "60000"}, BrokenRow{"zerodim", kMatting, nullptr, "[1, 3, 0, 0]"},
        BrokenRow{"flipped", kParser, nullptr, nullptr}, BrokenRow{"truncated", kParser, nullptr, nullptr},
        BrokenRow{"huge", kParser, nullptr, "60000"}, BrokenRow{"zerodim", kParser, nullptr, "[1, 3, 0, 0]"},
        BrokenRow{"flipped", kLandmark, kDetector, nullptr}, BrokenRow{"truncated", kLandmark, kDetector, nullptr},
        // The runtime's own shape check turns this zero side down before ours sees it.
        BrokenRow{"huge", kLandmark, kDetector, "60000"}, BrokenRow{"zerodim", kLandmark, kDetector, nullptr},
        // The detector is sized by OpenCV from the picture it gets, whatever the file declares.
        BrokenRow{"flipped", kDetector, kLandmark, nullptr}, BrokenRow{"truncated", kDetector, kLandmark, nullptr}),
    [](const ::testing::TestParamInfo<BrokenRow> &info) {
        std::string name = std::string(info.param.kind) + "_" + stem(info.param.file).toStdString();
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

} // namespace
