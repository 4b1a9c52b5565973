// The frame worker started with a damaged or oversized model in "models_init" beside the program
// and background blur chosen: it keeps answering every frame with the picture it shows without
// that model, and the log names the file. Each case runs in a child process under a 2 GB
// address-space limit; the cases share the folder beside the executable and run one at a time.
#include "VideoTestSupport.h"
#include "support/BrokenModels.h"
#include "support/BuildPaths.h"
#include "support/MessageCapture.h"
#include "video/FrameProcessorWorker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace videotest;

namespace {

const QString kModels = QString::fromUtf8(buildpaths::testModels);

// A red person (what the stand-in models look for) before a chequered background.
QImage picture()
{
    QImage image(320, 240, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, ((x / 8 + y / 8) % 2) ? 0xff28b4c8 : 0xff5a3c1e);
    for (int y = 64; y < 192; ++y)
        for (int x = 96; x < 192; ++x)
            image.setPixel(x, y, 0xffff0000);
    return image;
}

struct Answers {
    std::vector<QImage> images;
    std::vector<test::CapturedMessage> firstFrameWarnings; // the models load with the first frame
    std::vector<test::CapturedMessage> laterWarnings;
};

Answers run()
{
    Answers answers;
    FrameProcessorWorker worker;
    QObject::connect(&worker, &FrameProcessorWorker::frameProcessed, &worker,
                     [&answers](const QImage &image, qint64) { answers.images.push_back(image); });
    const QVideoFrame frame = frameOf(picture());
    test::MessageCapture capture;
    for (int i = 0; i < 4; ++i) {
        worker.processFrame(frame, IPortraitProcessor::BackgroundBlur, false, false, 0);
        for (const auto &m : capture.messages())
            if (m.type == QtWarningMsg)
                (i == 0 ? answers.firstFrameWarnings : answers.laterWarnings).push_back(m);
        capture.clear();
    }
    return answers;
}

int checkWorker(const test::BrokenModel &row)
{
    if (!test::limitAddressSpace())
        return 10;
    QStringList sound;
    if (row.companion)
        sound << test::soundModelPath(kModels, row.companion);
    const QString damaged = test::brokenModelPath(kModels, row);

    if (!test::provideModels(sound))
        return 11;
    const Answers expected = run();
    if (!test::provideModels(sound + QStringList{damaged}))
        return 12;
    const Answers got = run();

    int failures = 0;
    const auto fail = [&failures](const std::string &why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        ++failures;
    };
    if (got.images.size() != 4 || expected.images.size() != 4)
        fail("not every frame was answered");
    for (size_t i = 0; i < std::min(got.images.size(), expected.images.size()); ++i)
        if (got.images[i].isNull() || got.images[i] != expected.images[i])
            fail("frame " + std::to_string(i) + " differs from the picture without the model");
    int naming = 0;
    for (const auto &m : got.firstFrameWarnings)
        naming += m.text.contains(QString::fromLatin1(row.file)) ? 1 : 0;
    if (naming == 0)
        fail("no warning names the file");
    for (const auto &m : got.laterWarnings)
        fail("warning on a later frame: " + m.text.toStdString());
    return failures ? 1 : 0;
}

class BrokenModelWorker : public ::testing::TestWithParam<test::BrokenModel> {};

TEST_P(BrokenModelWorker, KeepsAnsweringWithThePictureWithoutTheModel)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(checkWorker(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenModelWorker, ::testing::ValuesIn(test::brokenModels()),
                         [](const ::testing::TestParamInfo<test::BrokenModel> &info) {
                             return test::brokenModelName(info.param);
                         });

} // namespace
