// The recorder's texts, start errors and life cycle, told by its spy, log lines and files.

#include "RecorderFixture.h"
#include "support/MessageCapture.h"
#include "support/SignalRecorder.h"
#include "video/FrameTimeline.h"
#include "video/RecordFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

using namespace videotest;

namespace {

struct ElapsedCase {
    qint64 ms;
    const char *text;
};

class FormatElapsedTest : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(FormatElapsedTest, WholeSecondsAsHoursMinutesSeconds)
{
    EXPECT_EQ(CameraRecorder::formatElapsed(GetParam().ms), QString::fromLatin1(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatElapsedTest,
                         ::testing::Values(ElapsedCase{0, "00:00:00"}, ElapsedCase{59'999, "00:00:59"},
                                           ElapsedCase{61'000, "00:01:01"}, ElapsedCase{3'600'000, "01:00:00"},
                                           ElapsedCase{86'399'999, "23:59:59"}, ElapsedCase{360'000'000, "100:00:00"}));

struct FormatCase {
    const char *name;
    const char *text;
    QMediaFormat::FileFormat container;
    const char *extension;
};

class RecordFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RecordFormatTest, SettingSelectsContainerAndExtension)
{
    const FormatCase &c = GetParam();
    const RecordFormat f = recordFormatFromText(QString::fromUtf8(c.text));
    EXPECT_EQ(f.format.fileFormat(), c.container);
    EXPECT_EQ(f.format.videoCodec(), QMediaFormat::VideoCodec::H264);
    EXPECT_EQ(f.format.audioCodec(), QMediaFormat::AudioCodec::AAC);
    EXPECT_EQ(f.extension, QString::fromLatin1(c.extension));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordFormatTest,
                         ::testing::Values(FormatCase{"MovInCapitalsWithBlanks", " MOV ", QMediaFormat::QuickTime, "mov"},
                                           FormatCase{"Mkv", "mkv", QMediaFormat::Matroska, "mkv"},
                                           FormatCase{"Mp4", "mp4", QMediaFormat::MPEG4, "mp4"},
                                           FormatCase{"AviFallsBack", "avi", QMediaFormat::MPEG4, "mp4"},
                                           FormatCase{"Empty", "", QMediaFormat::MPEG4, "mp4"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ContainerExtensionTest, EveryContainerWithoutItsOwnNameWritesMp4)
{
    EXPECT_EQ(extensionForContainer(QMediaFormat::WMV), QStringLiteral("wmv"));
    EXPECT_EQ(extensionForContainer(QMediaFormat::AVI), QStringLiteral("avi"));
    EXPECT_EQ(extensionForContainer(QMediaFormat::Matroska), QStringLiteral("mkv"));
    EXPECT_EQ(extensionForContainer(QMediaFormat::WebM), QStringLiteral("webm"));
    EXPECT_EQ(extensionForContainer(QMediaFormat::MPEG4), QStringLiteral("mp4"));
    EXPECT_EQ(extensionForContainer(QMediaFormat::QuickTime), QStringLiteral("mp4"));
    EXPECT_EQ(extensionForContainer(QMediaFormat::Ogg), QStringLiteral("mp4"));
}

// ---- Time line --------------------------------------------------------------------------------

struct Push {
    qint64 arrivalUs;
    qint64 sourceUs;
    qint64 expectedUs;
};

struct TimelineCase {
    const char *name;
    std::vector<Push> pushes;
};

class FrameTimelineTest : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(FrameTimelineTest, PlacesFramesFromTheStart)
{
    FrameTimeline timeline(30.0);
    for (std::size_t i = 0; i < GetParam().pushes.size(); ++i) {
        const Push &p = GetParam().pushes[i];
        const qint64 at = timeline.place(p.arrivalUs, p.sourceUs);
        EXPECT_EQ(at, p.expectedUs) << "frame " << i;
        timeline.accept(at, p.sourceUs, p.arrivalUs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameTimelineTest,
    ::testing::Values(
        // The first frame sits at its arrival whatever its source says; the next keeps its source's
        // distance where it came no sooner after its time.
        TimelineCase{"FirstAtArrival", {{40'000, 9'000'000, 40'000}, {80'000, 9'033'333, 73'333}}},
        // One that came sooner after its time shows the first was held back on its way: it sits at
        // its arrival, and the frames after it go by its offset.
        TimelineCase{"FirstHeldBack",
                     {{40'000, 9'000'000, 40'000}, {50'000, 9'033'333, 50'000}, {90'000, 9'066'666, 83'333}}},
        // Later ones keep their sources' distances, not their arrivals.
        TimelineCase{"SourceDistances", {{0, 100, 0}, {90'000, 40'100, 40'000}, {91'000, 60'100, 60'000}}},
        TimelineCase{"WithoutTimesAtArrival", {{10'000, -1, 10'000}, {47'000, -1, 47'000}, {80'000, -1, 80'000}}},
        // A start time of 0 is a time: the next frame keeps its distance to it.
        TimelineCase{"ZeroIsATime", {{1'000'000, 0, 1'000'000}, {1'210'000, 200'000, 1'200'000}}},
        // A source clock that restarts is left for the arrival, and followed again from there.
        TimelineCase{"RestartedSourceClock",
                     {{0, 5'000'000, 0}, {34'000, 5'033'333, 33'333}, {66'000, 0, 66'000}, {100'000, 33'333, 99'333}}},
        // A pause in the frames keeps its length, whether the source clock restarted or ran on.
        TimelineCase{"PauseWithRestartedClock",
                     {{0, 5'000'000, 0}, {34'000, 5'033'333, 33'333}, {2'100'000, 0, 2'100'000}, {2'134'000, 33'333, 2'133'333}}},
        TimelineCase{"PauseWithRunningClock", {{0, 0, 0}, {2'010'000, 2'000'000, 2'000'000}}},
        // A source that leaps ahead of the arrivals is not followed there either.
        TimelineCase{"SourceLeapsAhead", {{0, 0, 0}, {34'000, 33'333, 33'333}, {66'000, 2'066'666, 66'000}}},
        // A GUI thread that held a frame back for less than the tolerance keeps the source's pacing.
        TimelineCase{"ShortStallKeepsPacing", {{0, 0, 0}, {240'000, 33'333, 33'333}, {241'000, 66'666, 66'666}}},
        // A time that does not move on: the arrival, or a millisecond after the frame before.
        TimelineCase{"RepeatedTime", {{0, 700, 0}, {33'000, 700, 33'000}}},
        TimelineCase{"BurstWithoutTimes", {{5'000, -1, 5'000}, {5'200, -1, 6'000}, {5'400, -1, 7'000}, {80'000, -1, 80'000}}},
        // A frame without a time between two with one leaves the source's offset as it was: the
        // times after it still go by the first one's.
        TimelineCase{"MixedRoads", {{0, 1000, 0}, {30'000, -1, 30'000}, {70'000, 2000, 70'000}, {100'000, 35'000, 100'000}, {110'000, 110'000, 109'000}}}),
    [](const auto &info) { return std::string(info.param.name); });

// A GUI thread that stalls holds the frames of the stall back and hands them over in a burst at
// its end. The camera went on capturing and the sound went on in real time: once the burst is over,
// each picture is back within a frame interval of the moment it was captured, and so of its sound.
struct StallCase {
    const char *name;
    qint64 stallUs;
};

class TimelineStallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(TimelineStallTest, PictureReturnsToItsSound)
{
    constexpr qint64 kInterval = 33'333;
    constexpr qint64 kLatency = 15'000;     // capture to arrival on a GUI thread that keeps up
    constexpr qint64 kClockBase = 9'000'000; // the source's clock runs from its own zero
    constexpr qint64 kStallAt = 3'000'000;
    const qint64 stallEnd = kStallAt + GetParam().stallUs;
    FrameTimeline timeline(30.0);
    qint64 burst = 0;
    qint64 worst = 0;
    for (int i = 0; i < 240; ++i) {
        const qint64 captured = 50'000 + i * kInterval;
        qint64 arrival = captured + kLatency;
        if (arrival > kStallAt && arrival <= stallEnd + kLatency)
            arrival = stallEnd + kLatency + 500 * burst++; // the held-back frames, in one burst
        const qint64 at = timeline.place(arrival, captured + kClockBase);
        timeline.accept(at, captured + kClockBase, arrival);
        // Once the burst has been handed over, picture and sound agree again.
        if (captured > stallEnd + 500'000)
            worst = std::max(worst, std::llabs(at - captured));
    }
    EXPECT_GT(burst, 1);
    EXPECT_LE(worst, kInterval) << "picture and sound stayed apart by " << worst << " us";
}

INSTANTIATE_TEST_SUITE_P(Stalls, TimelineStallTest,
                         ::testing::Values(StallCase{"Ms200", 200'000}, StallCase{"Ms300", 300'000},
                                           StallCase{"Ms600", 600'000}),
                         [](const auto &info) { return std::string(info.param.name); });

// A source faster than the time line was built for, through a worker that takes one picture at a
// time (the newest when it comes free): the first picture is slow (a model loading), the rest are
// quick. The time line must stay with the arrivals, whatever rate it was built for, or the picture
// runs away from the sound.
struct SlowFirstCase {
    const char *name;
    double timelineFps;
    qint64 firstTakesUs;
};

class TimelineSlowFirstTest : public ::testing::TestWithParam<SlowFirstCase> {};

TEST_P(TimelineSlowFirstTest, StaysWithTheArrivals)
{
    constexpr qint64 kSourceInterval = 16'667; // 60 a second
    constexpr qint64 kWorkUs = 4'000;
    constexpr qint64 kRunUs = 10'000'000;
    FrameTimeline timeline(GetParam().timelineFps);
    qint64 freeAt = 0;
    qint64 lastTaken = -1;
    qint64 worst = 0;
    qint64 lastAt = 0, lastArrival = 0;
    int pictures = 0;
    while (freeAt < kRunUs) {
        // The newest capture the worker finds when it comes free, or the next one.
        qint64 index = freeAt / kSourceInterval;
        if (index <= lastTaken)
            index = lastTaken + 1;
        const qint64 captured = index * kSourceInterval;
        const qint64 begins = std::max(freeAt, captured);
        const qint64 arrival = begins + (pictures == 0 ? GetParam().firstTakesUs : kWorkUs);
        const qint64 at = timeline.place(arrival, captured);
        timeline.accept(at, captured, arrival);
        worst = std::max(worst, std::llabs(at - arrival));
        lastAt = at;
        lastArrival = arrival;
        lastTaken = index;
        freeAt = arrival;
        ++pictures;
    }
    EXPECT_GT(pictures, 500);
    EXPECT_LE(std::llabs(lastAt - lastArrival), 500'000) << "the last picture sits at " << lastAt << " us";
    EXPECT_LE(worst, FrameTimeline::kSourceToleranceUs + timeline.intervalUs()) << "a picture strayed " << worst << " us";
}

INSTANTIATE_TEST_SUITE_P(Cases, TimelineSlowFirstTest,
                         ::testing::Values(SlowFirstCase{"At30First100", 30, 100'000},
                                           SlowFirstCase{"At30First258", 30, 258'000},
                                           SlowFirstCase{"At30First266", 30, 266'000},
                                           SlowFirstCase{"At30First300", 30, 300'000},
                                           SlowFirstCase{"At60First100", 60, 100'000},
                                           SlowFirstCase{"At60First258", 60, 258'000},
                                           SlowFirstCase{"At60First266", 60, 266'000},
                                           SlowFirstCase{"At60First300", 60, 300'000}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Start errors --------------------------------------------------------------------------------

struct StartErrorCase {
    const char *name;
    std::function<void(CameraRecorder &, const QString &folder)> arrange;
    const char *warning;    // the log line's start
    const char *signalText; // contained in the recordingError text
    // What the window is told, to word in its own language; None for refusals no user can cause.
    RecordingFault::Kind fault;
    const char *faultText; // the system's text for it, or the container's name
};

class StartErrorTest : public RecorderFixture, public ::testing::WithParamInterface<StartErrorCase> {};

TEST_P(StartErrorTest, ReportsOnceAndStaysIdle)
{
    const StartErrorCase &c = GetParam();
    CameraRecorder recorder(nullptr, m_environment);
    recorder.setOutputDirectory(folder());
    recorder.setExternalFrameMode(true);
    c.arrange(recorder, folder());
    test::SignalRecorder spy(&recorder);
    test::MessageCapture log;

    EXPECT_FALSE(recorder.start());
    EXPECT_FALSE(recorder.isRecording());
    const QStringList warnings = log.texts(QtWarningMsg);
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].startsWith(QString::fromUtf8(c.warning))) << warnings[0].toStdString();
    QStringList errors;
    for (const auto &e : spy.emissions()) {
        if (e.name == "recordingError")
            errors << e.args.at(0).toString();
        EXPECT_NE(e.name, QByteArray("recordingStarted"));
    }
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.signalText))) << errors[0].toStdString();
    EXPECT_EQ(recorder.lastFault(), c.fault);
    EXPECT_EQ(recorder.lastFaultText().toStdString(), c.faultText);
    if (c.fault == RecordingFault::Kind::FileNotCreated) {
        EXPECT_TRUE(recorder.lastFaultPath().startsWith(folder() + QStringLiteral("/blocked/inside/")))
            << recorder.lastFaultPath().toStdString();
    }
    EXPECT_EQ(stopAndFinish(recorder), QString());
    EXPECT_TRUE(QDir(folder()).entryList({QStringLiteral("*.mp4"), QStringLiteral("*.mov"), QStringLiteral("*.mkv")},
                                         QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartErrorTest,
    ::testing::Values(
        StartErrorCase{"NoCaptureSession", [](CameraRecorder &r, const QString &) { r.setExternalFrameMode(false); },
                       "[CameraRecorder] 未绑定 capture session", "未绑定 capture session", RecordingFault::Kind::None, ""},
        StartErrorCase{"NoOutputDirectory", [](CameraRecorder &r, const QString &) { r.setOutputDirectory(QString()); },
                       "[CameraRecorder] 输出目录未设置", "输出目录未设置", RecordingFault::Kind::None, ""},
        // A file where the folder should be: no one, root included, can create the recording.
        StartErrorCase{"UnwritableFolder",
                       [](CameraRecorder &r, const QString &folder) {
                           QFile blocker(folder + QStringLiteral("/blocked"));
                           ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
                           r.setOutputDirectory(blocker.fileName() + QStringLiteral("/inside"));
                       },
                       "[CameraRecorder] 启动录制失败:", "无法创建录制文件", RecordingFault::Kind::FileNotCreated,
                       std::strerror(ENOTDIR)},
        StartErrorCase{"ContainerWithoutMuxer",
                       [](CameraRecorder &r, const QString &) {
                           QMediaFormat f;
                           f.setFileFormat(QMediaFormat::AVI);
                           f.setVideoCodec(QMediaFormat::VideoCodec::H264);
                           r.setMediaFormat(f);
                       },
                       "[CameraRecorder] 启动录制失败:", "不支持的容器格式", RecordingFault::Kind::UnsupportedContainer,
                       "AVI"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Life cycle -----------------------------------------------------------------------------------

class RecorderLifecycle : public RecorderFixture {};

TEST_F(RecorderLifecycle, NamesTheFileByTheLocalStartTime)
{
    m_environment.wallClock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42)); };
    struct {
        const char *text;
        const char *name;
    } cases[] = {{"mp4", "24_03_05_14_07_09_042.mp4"}, {"mov", "24_03_05_14_07_09_042.mov"}, {"mkv", "24_03_05_14_07_09_042.mkv"}};
    for (const auto &c : cases) {
        auto recorder = makeRecorder(QString::fromLatin1(c.text));
        ASSERT_TRUE(recorder->start());
        pushFrames(*recorder, 2, 33'333, true);
        EXPECT_EQ(stopAndFinish(*recorder), QDir(folder()).filePath(QString::fromLatin1(c.name)));
        EXPECT_TRUE(QFileInfo(QDir(folder()).filePath(QString::fromLatin1(c.name))).size() > 0) << c.name;
    }
    // An override is used trimmed and in lower case; without one the container decides, and
    // QuickTime still ends in mp4. A name already taken (the clock stands still here) gets a
    // counter rather than replacing the file.
    auto overridden = makeRecorder(QStringLiteral("mp4"));
    overridden->setFileExtension(QStringLiteral("  MOV "));
    ASSERT_TRUE(overridden->start());
    pushFrames(*overridden, 1, 0, true);
    EXPECT_TRUE(stopAndFinish(*overridden).endsWith(QStringLiteral("/24_03_05_14_07_09_042_1.mov")));
    auto recorder = makeRecorder(QString());
    recorder->setMediaFormat(recordFormatFromText(QStringLiteral("mov")).format);
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 1, 0, true);
    EXPECT_TRUE(stopAndFinish(*recorder).endsWith(QStringLiteral("/24_03_05_14_07_09_042_1.mp4")));
}

TEST_F(RecorderLifecycle, SecondStartAndIdleStopChangeNothing)
{
    auto recorder = makeRecorder();
    test::MessageCapture log;
    test::SignalRecorder spy(recorder.get());
    EXPECT_EQ(stopAndFinish(*recorder), QString());
    EXPECT_TRUE(spy.emissions().empty());
    EXPECT_EQ(log.count(QStringLiteral("[CameraRecorder] 未在录制中, 忽略 stop")), 1);

    ASSERT_TRUE(recorder->start());
    EXPECT_EQ(spy.lines(), (QStringList{QStringLiteral("timerUpdated(\"00:00:00\")"), QStringLiteral("recordingStarted()")}));
    spy.clear();
    EXPECT_FALSE(recorder->start());
    EXPECT_EQ(log.count(QStringLiteral("[CameraRecorder] 已在录制中, 忽略重复 start")), 1);
    recorder->setExternalFrameMode(false);
    EXPECT_EQ(log.count(QStringLiteral("[CameraRecorder] 正在录制，禁止切换视频源模式")), 1);
    EXPECT_TRUE(spy.emissions().empty());
    // Still recording into the same file with the same input.
    pushFrames(*recorder, 3, 33'333, true);
    const QString path = stopAndFinish(*recorder);
    EXPECT_EQ(probeFile(path).framePts.size(), 3u);
}

TEST_F(RecorderLifecycle, RunningTimeTicksAndStaysAfterStop)
{
    auto recorder = makeRecorder();
    test::SignalRecorder spy(recorder.get(), "timerUpdated");
    EXPECT_EQ(recorder->elapsedMs(), 0);
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 1, 0, true);

    m_clock.advanceUs(1'200'000);
    EXPECT_EQ(recorder->elapsedMs(), 1200);
    // The tick timer reads the same clock.
    ASSERT_TRUE(waitUntil([&] { return spy.emissions().size() >= 2; }, 5000));
    EXPECT_EQ(spy.lines().at(1), QStringLiteral("timerUpdated(\"00:00:01\")"));
    m_clock.advanceUs(3'598'800'000);
    QMetaObject::invokeMethod(recorder.get(), "onTimerTick");
    EXPECT_EQ(spy.lines().last(), QStringLiteral("timerUpdated(\"01:00:00\")"));
    m_clock.advanceUs(59'000);

    spy.clear();
    stopAndFinish(*recorder);
    EXPECT_EQ(spy.lines(), QStringList{QStringLiteral("timerUpdated(\"01:00:00\")")});
    m_clock.advanceUs(5'000'000);
    EXPECT_EQ(recorder->elapsedMs(), 3'600'059);
    EXPECT_EQ(recorder->elapsedText(), QStringLiteral("01:00:00"));
    // The timer no longer ticks.
    QMetaObject::invokeMethod(recorder.get(), "onTimerTick");
    EXPECT_EQ(spy.emissions().size(), 1u);

    ASSERT_TRUE(recorder->start());
    EXPECT_EQ(recorder->elapsedMs(), 0);
    stopAndFinish(*recorder);
}

TEST_F(RecorderLifecycle, StopReportsTheFileItWrote)
{
    auto recorder = makeRecorder();
    test::SignalRecorder spy(recorder.get(), "recording");
    test::MessageCapture log;
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 5, 33'333, true);
    const QString path = stopAndFinish(*recorder);
    EXPECT_EQ(spy.lines().mid(spy.lines().size() - 2),
              (QStringList{QStringLiteral("recordingStopped(\"%1\")").arg(path),
                           QStringLiteral("recordingFinished(\"%1\", true, None, \"\")").arg(path)}));
    EXPECT_EQ(log.count(QStringLiteral("[CameraRecorder] 录制停止, 时长:")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("录制文件可能未生成")));
    // The file is complete once the recorder says so.
    const ProbedFile file = probeFile(path);
    EXPECT_TRUE(file.decodedToEnd);
    EXPECT_EQ(file.framePts.size(), 5u);
}

TEST_F(RecorderLifecycle, RecordingWithoutPicturesLeavesNoFile)
{
    auto recorder = makeRecorder();
    test::MessageCapture log;
    ASSERT_TRUE(recorder->start());
    recorder->pushFrame(QImage());
    m_clock.advanceUs(2'000'000);
    test::SignalRecorder spy(recorder.get(), "recordingFinished");
    const QString path = stopAndFinish(*recorder);
    EXPECT_FALSE(path.isEmpty());
    EXPECT_EQ(spy.lines(), QStringList{QStringLiteral("recordingFinished(\"%1\", false, None, \"\")").arg(path)});
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("[CameraRecorder] 录制文件可能未生成:")), 1);
}

TEST_F(RecorderLifecycle, PicturesOutsideARecordingAreNotRecorded)
{
    auto recorder = makeRecorder();
    recorder->pushFrame(indexedFrame(0), 0); // before start
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 4, 33'333, true, 10);
    recorder->pushFrame(QImage(), 200'000);
    const QString first = stopAndFinish(*recorder);
    recorder->pushFrame(indexedFrame(50), 300'000); // after stop

    m_environment.wallClock = [] { return QDateTime(QDate(2030, 1, 1), QTime(0, 0)); };
    auto second = makeRecorder();
    ASSERT_TRUE(second->start());
    pushFrames(*second, 2, 33'333, true, 30);
    const QString secondPath = stopAndFinish(*second);

    const ProbedFile file = probeFile(first);
    ASSERT_EQ(file.frameLuma.size(), 4u);
    EXPECT_NEAR(file.frameLuma.front(), 16 + (20 + 30) * 219.0 / 255, 4); // picture 10, not 0
    EXPECT_EQ(probeFile(secondPath).frameLuma.size(), 2u);
}

TEST_F(RecorderLifecycle, DestructionFinishesTheRecording)
{
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 8, 33'333, true);
    recorder.reset();
    waitForFinishedFiles();
    const QStringList files = QDir(folder()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const ProbedFile file = probeFile(QDir(folder()).filePath(files[0]));
    EXPECT_TRUE(file.decodedToEnd);
    EXPECT_EQ(file.framePts.size(), 8u);
}

} // namespace
