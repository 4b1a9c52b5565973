// Faults of the encoder and the file: what the user is told and what is left on disk.

#include "RecorderFixture.h"
#include "support/MessageCapture.h"
#include "support/SignalRecorder.h"
#include "video/RecordingFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avio.h>
}

using namespace videotest;

namespace {

QImage noise(int seed)
{
    QImage image(640, 360, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

QStringList errorsOf(const test::SignalRecorder &spy)
{
    QStringList errors;
    for (const auto &e : spy.emissions()) {
        if (e.name == "recordingError")
            errors << e.args.at(0).toString();
    }
    return errors;
}

class RecorderFaults : public RecorderFixture {};

TEST_F(RecorderFaults, FailingWritesLeaveNoBrokenFile)
{
    m_environment.failWritesAfterBytes = 200'000;
    auto recorder = makeRecorder();
    test::SignalRecorder spy(recorder.get(), "recordingError");
    test::MessageCapture log;
    ASSERT_TRUE(recorder->start());
    for (int i = 0; i < 400 && errorsOf(spy).isEmpty(); ++i) {
        m_clock.advanceUs(33'333);
        pushAccepted(*recorder, noise(i), i * 33'333);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return !errorsOf(spy).isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(errorsOf(spy).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("[CameraRecorder] 录制错误:")), 1);
    EXPECT_FALSE(recorder->isRecording());
    test::SignalRecorder ticks(recorder.get(), "timerUpdated");
    QMetaObject::invokeMethod(recorder.get(), "onTimerTick");
    EXPECT_TRUE(ticks.emissions().empty());
    EXPECT_EQ(stopAndFinish(*recorder), QString());
    // Either no file, or one that reads to its end.
    const QStringList files = QDir(folder()).entryList(QDir::Files);
    for (const QString &name : files)
        EXPECT_TRUE(probeFile(QDir(folder()).filePath(name)).decodedToEnd) << name.toStdString();
    EXPECT_TRUE(files.isEmpty());
    EXPECT_EQ(recorder->lastKeptPart(), QString()) << "a file was named as kept";
}

// A disk that fills up some seconds into the recording: the file is cut back to its last whole
// fragment and kept, and it plays to that end.
TEST_F(RecorderFaults, FullDiskKeepsTheWholeFragmentsBefore)
{
    m_environment.failWritesAfterBytes = 100'000;
    auto recorder = makeRecorder(QStringLiteral("mp4"));
    test::SignalRecorder spy(recorder.get(), "recordingError");
    ASSERT_TRUE(recorder->start());
    int pushed = 0;
    for (; pushed < 900 && errorsOf(spy).isEmpty(); ++pushed) {
        if (pushed > 0)
            m_clock.advanceUs(33'333);
        pushAccepted(*recorder, indexedFrame(pushed % 60), pushed * 33'333);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return !errorsOf(spy).isEmpty(); })) << "the disk never filled up";
    QCoreApplication::processEvents();
    EXPECT_FALSE(recorder->isRecording());

    const QStringList files = QDir(folder()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString path = QDir(folder()).filePath(files[0]);
    // Known as the break is reported, for the window's box.
    EXPECT_EQ(recorder->lastKeptPart(), path);
    EXPECT_LE(QFileInfo(path).size(), 100'000);
    const ProbedFile file = probeFile(path);
    EXPECT_TRUE(file.decodedToEnd);
    EXPECT_GE(file.videoSeconds, 1.0);
    EXPECT_LT(file.videoSeconds, pushed / 30.0);
    for (std::size_t i = 1; i < file.frameLuma.size() && i < 60; ++i)
        EXPECT_GT(file.frameLuma[i], file.frameLuma[i - 1]) << "picture " << i;
}

TEST_F(RecorderFaults, EncodingFailureKeepsThePicturesBefore)
{
    m_environment.failEncodingAtFrame = 30;
    auto recorder = makeRecorder();
    test::SignalRecorder spy(recorder.get(), "recordingError");
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 60, 33'333, true);
    ASSERT_TRUE(waitUntil([&] { return !errorsOf(spy).isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(errorsOf(spy).size(), 1);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(stopAndFinish(*recorder), QString());

    const QStringList files = QDir(folder()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const ProbedFile file = probeFile(QDir(folder()).filePath(files[0]));
    EXPECT_TRUE(file.decodedToEnd);
    ASSERT_EQ(file.frameLuma.size(), 30u);
    for (std::size_t i = 1; i < file.frameLuma.size(); ++i)
        EXPECT_GT(file.frameLuma[i], file.frameLuma[i - 1]) << "picture " << i;
}

// An encoder that fails on the very first picture has written the file's header and nothing
// else: that is no recording, and no file is left or named as kept.
TEST_F(RecorderFaults, EncodingFailureOnTheFirstPictureLeavesNoFile)
{
    m_environment.failEncodingAtFrame = 0;
    auto recorder = makeRecorder(QStringLiteral("mp4"));
    test::SignalRecorder spy(recorder.get(), "recordingError");
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 40, 33'333, true);
    ASSERT_TRUE(waitUntil([&] { return !errorsOf(spy).isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(recorder->lastKeptPart().isEmpty()) << recorder->lastKeptPart().toStdString();
    const QStringList files = QDir(folder()).entryList(QDir::Files);
    EXPECT_TRUE(files.isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
}

TEST_F(RecorderFaults, HeldEncoderRefusesBeyondItsQueueAndKeepsWhatItTook)
{
    auto hold = std::make_shared<std::atomic<bool>>(true);
    m_environment.holdEncoder = hold;
    auto recorder = makeRecorder();
    // The camera's rate is known, so no picture is held back to measure it.
    recorder->setSourceFrameRate(30);
    ASSERT_TRUE(recorder->start());
    for (int i = 0; i < 20; ++i) {
        if (i > 0)
            m_clock.advanceUs(33'333);
        recorder->pushFrame(indexedFrame(i), i * 33'333);
    }
    const int accepted = 20 - recorder->droppedFrameCount();
    EXPECT_GE(accepted, 3);
    EXPECT_LE(accepted, 8);
    hold->store(false);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    ASSERT_EQ(int(file.frameLuma.size()), accepted);
    // The first pictures are the ones kept.
    for (std::size_t i = 1; i < file.frameLuma.size(); ++i)
        EXPECT_NEAR(file.frameLuma[i] - file.frameLuma[i - 1], 3 * 219.0 / 255, 1.0) << i;
}

} // namespace

namespace {

// Stopping never waits for the file: the encoder is held with pictures still queued, and stop()
// returns at once; so does the next start, while the first file is still being finished. Each file
// is reported complete when it is, in the order they finish.
TEST_F(RecorderFaults, StopAndNextStartDoNotWaitForTheFile)
{
    auto hold = std::make_shared<std::atomic<bool>>(true);
    m_environment.holdEncoder = hold;
    // Should stop() or start() wait for the held encoder after all, it is let go after a while, so
    // that the case fails instead of hanging.
    std::mutex watchdogMutex;
    std::condition_variable watchdogWake;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watchdogMutex);
        if (!watchdogWake.wait_for(lock, std::chrono::seconds(15), [&] { return done; }))
            hold->store(false);
    });
    auto recorder = makeRecorder();
    test::SignalRecorder finished(recorder.get(), "recordingFinished");
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 3, 33'333, true);

    auto before = std::chrono::steady_clock::now();
    const QString first = recorder->stop();
    const auto stopWait = std::chrono::steady_clock::now() - before;
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(first.isEmpty());

    // The window's way to the next recording: a fresh recorder, video and audio input.
    m_clock.advanceUs(1'000'000);
    before = std::chrono::steady_clock::now();
    recorder->setExternalFrameMode(true);
    ASSERT_TRUE(recorder->start());
    const auto startWait = std::chrono::steady_clock::now() - before;
    using std::chrono::milliseconds;
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(stopWait).count(), 1000) << "ms waited in stop()";
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(startWait).count(), 1000) << "ms waited in the next start";
    EXPECT_TRUE(finished.emissions().empty()) << "a file was reported complete while its encoder was held";

    pushFrames(*recorder, 2, 33'333, true, 30);
    const QString second = recorder->stop();
    EXPECT_NE(first, second);
    {
        std::lock_guard<std::mutex> lock(watchdogMutex);
        done = true;
    }
    watchdogWake.notify_all();
    watchdog.join();
    hold->store(false);

    ASSERT_TRUE(waitUntil([&] { return finished.emissions().size() >= 2; }));
    QStringList lines = finished.lines();
    lines.sort();
    QStringList wanted{QStringLiteral("recordingFinished(\"%1\", true, None, \"\")").arg(first),
                       QStringLiteral("recordingFinished(\"%1\", true, None, \"\")").arg(second)};
    wanted.sort();
    EXPECT_EQ(lines, wanted);
    const ProbedFile firstFile = probeFile(first);
    EXPECT_TRUE(firstFile.decodedToEnd);
    EXPECT_EQ(firstFile.framePts.size(), 3u);
    const ProbedFile secondFile = probeFile(second);
    EXPECT_TRUE(secondFile.decodedToEnd);
    ASSERT_EQ(secondFile.frameLuma.size(), 2u);
    EXPECT_GT(secondFile.frameLuma[0], firstFile.frameLuma.back()); // pictures 30 and 31, not 0..2
}

// A finishing cut short by the end of the process leaves the hidden copy that would have replaced
// the recording; the next start clears it, and leaves every other file alone.
TEST_F(RecorderFaults, NextStartRemovesACopyLeftByAnInterruptedFinishing)
{
    QDir().mkpath(folder());
    const QDir dir(folder());
    const QStringList left{QStringLiteral(".24_03_05_14_07_09_042.mp4.rewrite"),
                           QStringLiteral(".24_03_05_14_08_00_000.mov.rewrite")};
    const QStringList kept{QStringLiteral("24_03_05_14_07_09_042.mp4"), QStringLiteral(".hidden-notes"),
                           QStringLiteral("clip.rewrite")};
    for (const QString &name : left + kept) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
    }
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    for (const QString &name : left)
        EXPECT_FALSE(dir.exists(name)) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(dir.exists(name)) << name.toStdString();
    stopAndFinish(*recorder);
}

// The write that fails may be the last one, as the file is finished, and the file is closed by
// then: what was safe before it is still kept, cut back, and a file with nothing safe in it is
// still deleted.
class FinishingWriteFails : public ::testing::TestWithParam<bool> {};

TEST_P(FinishingWriteFails, FileIsCutBackToItsSafePartOrDeleted)
{
    const bool picturesBefore = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.mp4"));
    RecordingFile file;
    QString error;
    // Room for the header and, where there are pictures before, one fragment: no more.
    ASSERT_TRUE(file.open(path, picturesBefore ? 6 : 4, ENOSPC, error)) << error.toStdString();
    avio_write(file.io(), reinterpret_cast<const unsigned char *>("head"), 4);
    file.markSafePoint();
    if (picturesBefore) {
        avio_write(file.io(), reinterpret_cast<const unsigned char *>("f1"), 2);
        file.markSafePoint();
    }
    avio_write(file.io(), reinterpret_cast<const unsigned char *>("tail"), 4);
    EXPECT_FALSE(file.close()) << "the last write went through";
    ASSERT_EQ(file.holdsPictures(), picturesBefore);
    if (picturesBefore) {
        EXPECT_TRUE(file.keepSafePart());
        ASSERT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(QFileInfo(path).size(), 6);
    } else {
        file.discard();
        EXPECT_FALSE(QFileInfo::exists(path)) << "a file with no picture was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Recorder, FinishingWriteFails, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "AfterAFragment" : "BeforeAnyPicture"); });

} // namespace
