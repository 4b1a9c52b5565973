// Damaged and oversized model files in "models_init". Each case runs in a child process under a
// 2 GB address-space limit, so a model that makes the program allocate without bound ends the
// child (and fails the case) instead of the test machine. The frames go through the portrait
// processor with background blur and a face effect on, as the frame worker drives it.
#include "support/BrokenModels.h"
#include "support/BuildPaths.h"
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

namespace {

const QString kModels = QString::fromUtf8(buildpaths::testModels);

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
int checkBrokenModel(const test::BrokenModel &row)
{
    if (!test::limitAddressSpace())
        return 10;

    QTemporaryDir broken;
    QTemporaryDir reference;
    if (copyInto(broken.path(), test::brokenModelPath(kModels, row)).isEmpty())
        return 11;
    if (row.companion) {
        const QString sound = test::soundModelPath(kModels, row.companion);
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

class BrokenModel : public ::testing::TestWithParam<test::BrokenModel> {};

TEST_P(BrokenModel, IsRefusedOnceAndTheEffectFallsBack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(checkBrokenModel(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenModel, ::testing::ValuesIn(test::brokenModels()),
                         [](const ::testing::TestParamInfo<test::BrokenModel> &info) {
                             return test::brokenModelName(info.param);
                         });

} // namespace
