// What ends up in the files: containers, pictures, their times and sizes.

#include "RecorderFixture.h"
#include "support/MessageCapture.h"

#include <QDir>

#include <cmath>
#include <functional>
#include <vector>

using namespace videotest;

namespace {

struct ContainerCase {
    const char *name;
    const char *setting;        // record-format setting
    bool keepOverride;          // false: the container decides the extension
    const char *extension;
    QByteArray (*signature)(const QByteArray &head);
};

QByteArray brand(const QByteArray &head)
{
    return head.mid(4, 4) == "ftyp" ? head.mid(8, 4) : QByteArray();
}

QByteArray ebml(const QByteArray &head)
{
    return head.left(4);
}

class ContainerFilesTest : public RecorderFixture, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerFilesTest, SixtyPicturesReadBackInOrder)
{
    const ContainerCase &c = GetParam();
    auto recorder = makeRecorder(QString::fromLatin1(c.setting));
    if (!c.keepOverride)
        recorder->setFileExtension(QString());
    ASSERT_TRUE(recorder->start());
    m_clock.advanceUs(20'000);
    pushFrames(*recorder, 60, 33'333, true, 0, 7'000'000);
    const QString path = stopAndFinish(*recorder);
    ASSERT_TRUE(path.endsWith(QLatin1Char('.') + QLatin1String(c.extension))) << path.toStdString();

    const ProbedFile file = probeFile(path);
    ASSERT_TRUE(file.opened);
    EXPECT_TRUE(file.decodedToEnd);
    if (QByteArray(c.setting) == "mkv")
        EXPECT_EQ(c.signature(file.head), QByteArray::fromHex("1a45dfa3"));
    else
        // A finished MPEG-4 file is a plain one again: it names the base brand, not the one that
        // defines fragments.
        EXPECT_EQ(c.signature(file.head), QByteArray(QByteArray(c.setting) == "mov" ? "qt  " : "isom"));
    EXPECT_EQ(file.videoStreams, 1);
    EXPECT_EQ(file.audioStreams, 0); // sound is off by default
    EXPECT_EQ(file.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(file.width, 640);
    EXPECT_EQ(file.height, 360);
    ASSERT_EQ(file.frameLuma.size(), 60u);
    for (std::size_t i = 1; i < file.frameLuma.size(); ++i)
        EXPECT_GT(file.frameLuma[i], file.frameLuma[i - 1]) << "picture " << i;
    EXPECT_NEAR(file.videoSeconds, 2.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerFilesTest,
                         ::testing::Values(ContainerCase{"Mpeg4", "mp4", true, "mp4", brand},
                                           ContainerCase{"QuickTimeWithOverride", "mov", true, "mov", brand},
                                           ContainerCase{"QuickTimeWithoutOverride", "mov", false, "mp4", brand},
                                           ContainerCase{"Matroska", "mkv", true, "mkv", ebml}),
                         [](const auto &info) { return std::string(info.param.name); });

class RecordedTiming : public RecorderFixture {};

TEST_F(RecordedTiming, PicturesWithoutTimesLastTheWallTime)
{
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 60, 33'000, false);
    m_clock.advanceUs(33'000);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    ASSERT_EQ(file.framePts.size(), 60u);
    EXPECT_NEAR(file.videoSeconds, 60 * 0.033, 0.04);
    // Pictures sit on the recording's frame grid: within half a frame of their arrival.
    EXPECT_NEAR(file.framePts[30] - file.framePts[0], 30 * 0.033, 1.0 / 60);
}

// Arrivals in pairs (the GUI thread busy in between) at the recording's rate on average put two
// pictures 8 ms apart: closer than the frame interval the file states, which players and
// converters time the pictures on.
class JitterTest : public RecorderFixture, public ::testing::WithParamInterface<const char *> {};

TEST_P(JitterTest, PicturesArrivingInPairsKeepApartByAFrame)
{
    auto recorder = makeRecorder(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(recorder->start());
    for (int i = 0; i < 60; ++i) {
        m_clock.advanceUs(i % 2 ? 8'334 : 58'333);
        pushAccepted(*recorder, indexedFrame(i), -1);
    }
    m_clock.advanceUs(33'333);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    EXPECT_TRUE(file.warnings.isEmpty()) << file.warnings.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(file.frameLuma.size(), 60u);
    for (std::size_t i = 1; i < file.frameLuma.size(); ++i) {
        EXPECT_GT(file.frameLuma[i], file.frameLuma[i - 1]) << "picture " << i;
        EXPECT_GE(file.framePts[i] - file.framePts[i - 1], 1.0 / 30 - 1e-3) << "picture " << i;
    }
    EXPECT_NEAR(file.videoSeconds, 2.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Containers, JitterTest, ::testing::Values("mp4", "mov", "mkv"));

// A camera that delivers 60 pictures a second records 60 a second: the frame grid follows the
// stream, and no picture falls on the tick of the one before.
TEST_F(RecordedTiming, SixtyFramesASecondAreAllRecorded)
{
    auto recorder = makeRecorder();
    test::MessageCapture log;
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 120, 16'667, true, 0, 4'000'000);
    m_clock.advanceUs(16'667);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    ASSERT_EQ(file.frameLuma.size(), 120u);
    for (std::size_t i = 1; i < file.frameLuma.size(); ++i) {
        if (i < 70) { // the grey levels of the indexed pictures rise up to there
            EXPECT_GT(file.frameLuma[i], file.frameLuma[i - 1]) << "picture " << i;
        }
        EXPECT_NEAR(file.framePts[i] - file.framePts[i - 1], 1.0 / 60, 2e-3) << "picture " << i;
    }
    EXPECT_NEAR(file.videoSeconds, 2.0, 0.05);
    // Pictures the full queue refused were offered again; none was left out by the grid.
    const QStringList drops = log.texts().filter(QStringLiteral("[CameraRecorder] 录制丢弃了"));
    EXPECT_TRUE(drops.isEmpty() || drops.first().contains(QStringLiteral("与前一帧落在同一时刻 0 帧")))
        << drops.join(u'\n').toStdString();
}

// The frame grid a recording takes, by the camera's rate: the capture format's when the window
// knows it, else measured on the pictures. Each camera keeps every picture, every picture sits on
// the grid, and no two share a tick at the rate the file states.
struct CameraPicture {
    qint64 arrivalUs; // from the start of the recording
    qint64 sourceUs;  // -1: none
};

std::vector<CameraPicture> cameraPictures(double fps, double seconds, bool withTimes)
{
    std::vector<CameraPicture> pictures;
    constexpr qint64 kLatency = 5'000;
    for (int i = 0; double(i) < fps * seconds; ++i) {
        const qint64 captured = qint64(std::llround(i * 1e6 / fps));
        pictures.push_back({captured + kLatency, withTimes ? 7'000'000 + captured : -1});
    }
    return pictures;
}

struct GridCase {
    const char *name;
    double formatFps; // 0: the window does not know it
    double cameraFps;
    bool withTimes;
    std::function<void(std::vector<CameraPicture> &)> disturb;
    double expectedGrid;
};

class GridRateTest : public RecorderFixture, public ::testing::WithParamInterface<GridCase> {};

TEST_P(GridRateTest, KeepsEveryPictureOnItsGrid)
{
    const GridCase &c = GetParam();
    std::vector<CameraPicture> pictures = cameraPictures(c.cameraFps, 2.0, c.withTimes);
    if (c.disturb)
        c.disturb(pictures);
    auto recorder = makeRecorder();
    recorder->setSourceFrameRate(c.formatFps);
    ASSERT_TRUE(recorder->start());
    const qint64 startUs = m_clock.nowUs();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        m_clock.advanceUs(startUs + pictures[i].arrivalUs - m_clock.nowUs());
        pushAccepted(*recorder, indexedFrame(int(i), QSize(320, 180)), pictures[i].sourceUs);
    }
    m_clock.advanceUs(qint64(1e6 / c.cameraFps));
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    EXPECT_TRUE(file.warnings.isEmpty()) << file.warnings.join(QLatin1Char('\n')).toStdString();
    // Pictures the full queue refused were offered again: every one is in the file.
    ASSERT_EQ(file.framePts.size(), pictures.size());
    for (std::size_t i = 1; i < file.framePts.size(); ++i) {
        const double ticks = (file.framePts[i] - file.framePts[i - 1]) * c.expectedGrid;
        EXPECT_NEAR(ticks, std::round(ticks), 0.02) << "picture " << i << " is off the grid";
        EXPECT_GE(std::round(ticks), 1.0) << "picture " << i;
    }
    // No drift: the pictures span the time they were captured over.
    const double captured = double(pictures.back().arrivalUs - pictures.front().arrivalUs) / 1e6;
    EXPECT_NEAR(file.framePts.back() - file.framePts.front(), captured, 0.2);
}

void burstOfFirstFive(std::vector<CameraPicture> &pictures)
{
    // Held up on the way and let through together, as a busy GUI thread does.
    const qint64 at = pictures[4].arrivalUs;
    for (int k = 0; k < 5; ++k) {
        pictures[std::size_t(k)].arrivalUs = at + 1'500 * k;
        if (pictures[std::size_t(k)].sourceUs >= 0)
            pictures[std::size_t(k)].sourceUs = 7'000'000 + pictures[std::size_t(k)].arrivalUs;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, GridRateTest,
    ::testing::Values(
        GridCase{"Format15", 15, 15, true, nullptr, 30},
        GridCase{"Format25", 25, 25, true, nullptr, 30},
        GridCase{"Format30", 30, 30, true, nullptr, 30},
        GridCase{"Format50", 50, 50, true, nullptr, 50},
        GridCase{"Format60", 60, 60, true, nullptr, 60},
        // A burst at the start must not set the grid.
        GridCase{"Format30FirstFiveInABurst", 30, 30, false, burstOfFirstFive, 30},
        GridCase{"Unknown30FirstFiveInABurst", 0, 30, false, burstOfFirstFive, 30},
        GridCase{"Unknown30FirstFiveInABurstStamped", 0, 30, true, burstOfFirstFive, 30},
        GridCase{"Unknown30FirstLate", 0, 30, false,
                 [](std::vector<CameraPicture> &p) { p[0].arrivalUs += 15'000; }, 30},
        GridCase{"Unknown50", 0, 50, false, nullptr, 50},
        GridCase{"Unknown60LosesOneOfTheFirstFive", 0, 60, false,
                 [](std::vector<CameraPicture> &p) { p.erase(p.begin() + 2); }, 60},
        GridCase{"Unknown60StartsAt30", 0, 60, false,
                 [](std::vector<CameraPicture> &p) {
                     for (int i : {7, 5, 3, 1})
                         p.erase(p.begin() + i);
                 },
                 60}),
    [](const auto &info) { return std::string(info.param.name); });

// A source faster than any grid: the pictures left out count among the dropped ones, and the
// recording's end says how many, once.
TEST_F(RecordedTiming, PicturesLeftOutByTheGridAreCountedAndLoggedOnce)
{
    auto recorder = makeRecorder();
    test::MessageCapture log;
    ASSERT_TRUE(recorder->start());
    constexpr int kPushed = 120;
    pushFrames(*recorder, kPushed, 4'167, true); // 240 a second
    m_clock.advanceUs(33'333);
    const QString path = stopAndFinish(*recorder);
    const ProbedFile file = probeFile(path);
    const int leftOut = kPushed - int(file.framePts.size());
    ASSERT_GT(leftOut, 0);
    EXPECT_GE(recorder->droppedFrameCount(), leftOut);
    EXPECT_EQ(log.count(QStringLiteral("[CameraRecorder] 录制丢弃了")), 1) << log.texts().join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("与前一帧落在同一时刻 %1 帧").arg(leftOut))) << log.texts().join(u'\n').toStdString();
    for (std::size_t i = 1; i < file.frameLuma.size() && i < 30; ++i)
        EXPECT_GT(file.frameLuma[i], file.frameLuma[i - 1]) << "picture " << i;
}

TEST_F(RecordedTiming, RestartedSourceClockLosesNoPicture)
{
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 30, 33'333, true, 0, 9'000'000);
    m_clock.advanceUs(33'333);
    pushFrames(*recorder, 30, 33'333, true, 30, 0);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    ASSERT_EQ(file.frameLuma.size(), 60u);
    for (std::size_t i = 1; i < file.frameLuma.size(); ++i)
        EXPECT_GT(file.frameLuma[i], file.frameLuma[i - 1]) << "picture " << i;
    EXPECT_NEAR(file.videoSeconds, 2.0, 0.1);
}

TEST_F(RecordedTiming, TurnedPictureIsLetterboxed)
{
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 5, 33'333, true, 60);
    m_clock.advanceUs(33'333);
    // The source turned by 90°: the recording keeps its size and shows the whole picture.
    pushFrames(*recorder, 5, 33'333, true, 60, 166'665, QSize(360, 640));
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    ASSERT_EQ(file.framePts.size(), 10u);
    EXPECT_EQ(file.width, 640);
    EXPECT_EQ(file.height, 360);
    const QImage &last = file.lastFrame;
    // 360 × 640 fitted into 640 × 360 is 202 × 360 in the middle; black beside it.
    const auto lumaAt = [&](int x, int y) { return int(last.pixelColor(x, y).red()); };
    const int picture = int(16 + (20 + 3 * 64) * 219.0 / 255);
    for (int y : {20, 180, 340}) {
        EXPECT_NEAR(lumaAt(40, y), 16, 6) << y;
        EXPECT_NEAR(lumaAt(600, y), 16, 6) << y;
        EXPECT_NEAR(lumaAt(320, y), picture, 8) << y;
    }
}

TEST_F(RecordedTiming, OddPictureSizeRoundsDownToEven)
{
    auto recorder = makeRecorder(QStringLiteral("mkv"));
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 3, 33'333, true, 0, 0, QSize(641, 361));
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    EXPECT_EQ(file.width, 640);
    EXPECT_EQ(file.height, 360);
    EXPECT_EQ(file.framePts.size(), 3u);
}

// Pictures in the pixel layouts the processing path hands over all reach the file alike.
TEST_F(RecordedTiming, EveryPixelLayoutIsRecorded)
{
    const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGBA8888,
                                      QImage::Format_RGB888, QImage::Format_BGR888, QImage::Format_Grayscale8,
                                      QImage::Format_RGB16};
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    int i = 0;
    for (QImage::Format format : formats) {
        if (i > 0)
            m_clock.advanceUs(33'333);
        pushAccepted(*recorder, indexedFrame(40, QSize(640, 360), format), i * 33'333);
        ++i;
    }
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    ASSERT_EQ(file.frameLuma.size(), std::size(formats));
    for (std::size_t k = 0; k < file.frameLuma.size(); ++k)
        EXPECT_NEAR(file.frameLuma[k], 16 + (20 + 3 * 40) * 219.0 / 255, 4) << "format " << k;
}

} // namespace
