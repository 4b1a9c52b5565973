// What ends up in the files: containers, pictures, their times and sizes.

#include "CameraModel.h"
#include "RecorderFixture.h"
#include "video/RecordingEncoder.h"
#include "support/MessageCapture.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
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

// Big pictures that wait in the queue are converted while the one before them is being encoded.
// Each kept picture is still the one for its own tick, also where the grid leaves out the picture
// converted ahead: every tick's picture is followed 10 ms later by one that may share its tick.
// Which pictures the grid keeps depends on their times alone, so small pictures, converted one at
// a time, show which ones the big ones must keep.
TEST_F(RecordedTiming, BigPicturesWaitingKeepTheSamePicturesAsSmallOnes)
{
    const auto record = [this](const QSize &size) {
        auto recorder = makeRecorder();
        recorder->setSourceFrameRate(30);
        EXPECT_TRUE(recorder->start());
        const qint64 startUs = m_clock.nowUs();
        for (int i = 0; i < 80; ++i) {
            const qint64 atUs = (i / 2) * 33'333 + (i % 2) * 10'000;
            m_clock.advanceUs(startUs + atUs - m_clock.nowUs());
            QImage image = indexedFrame(i % 60, size);
            paintMark(image, i);
            pushAccepted(*recorder, image, 7'000'000 + atUs);
        }
        m_clock.advanceUs(33'333);
        const ProbedFile file = probeFile(stopAndFinish(*recorder));
        EXPECT_TRUE(file.warnings.isEmpty()) << file.warnings.join(QLatin1Char('\n')).toStdString();
        return file.frameMarks;
    };
    const std::vector<int> small = record(QSize(320, 180));
    ASSERT_GE(small.size(), 30u);
    EXPECT_EQ(record(QSize(1920, 1080)), small);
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
    int leftOut = 0; // after a burst or a late first picture, to bring the pictures back to their time
};

void PrintTo(const GridCase &c, std::ostream *os)
{
    *os << c.name;
}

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
    // Pictures the full queue refused were offered again: every one is in the file, but those
    // left out to bring the pictures after a burst back to their time.
    ASSERT_EQ(file.framePts.size(), pictures.size() - std::size_t(c.leftOut));
    for (std::size_t i = 1; i < file.framePts.size(); ++i) {
        const double ticks = (file.framePts[i] - file.framePts[i - 1]) * c.expectedGrid;
        EXPECT_NEAR(ticks, std::round(ticks), 0.02) << "picture " << i << " is off the grid";
        EXPECT_GE(std::round(ticks), 1.0) << "picture " << i;
    }
    // No drift: the pictures span the time they were captured over, the last within a tick and a
    // half of its delivery and the first within half a tick.
    const double captured = double(pictures.back().arrivalUs - pictures.front().arrivalUs) / 1e6;
    EXPECT_NEAR(file.framePts.back() - file.framePts.front(), captured, 2.0 / c.expectedGrid);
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
        // A burst at the start must not set the grid. The pictures after it, and after a first
        // picture that came late, sit on ticks a little late until one is left out to bring the
        // second's pictures back within half a tick of their time on average.
        GridCase{"Format30FirstFiveInABurst", 30, 30, false, burstOfFirstFive, 30, 4},
        GridCase{"Unknown30FirstFiveInABurst", 0, 30, false, burstOfFirstFive, 30, 4},
        GridCase{"Unknown30FirstFiveInABurstStamped", 0, 30, true, burstOfFirstFive, 30, 4},
        GridCase{"Unknown30FirstLate", 0, 30, false,
                 [](std::vector<CameraPicture> &p) { p[0].arrivalUs += 15'000; }, 30, 1},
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

// Each picture kept stays with its sound: placed no more than a tick and a half after it was
// delivered, whatever the camera does, once the first half second (and any burst) is over. The
// sound keeps real time, so a picture that stays late is late for the rest of the recording.
struct DelayCase {
    const char *name;
    double formatFps;  // the rate the window tells the recorder
    double gridFps;    // the grid that rate gives
    std::function<std::vector<CameraPicture>()> pictures;
    qint64 settledFromUs = 500'000; // pictures delivered from here on are checked
    int mayLeaveOut = 0;            // pictures the grid may leave out, beyond those that share a tick
};

void PrintTo(const DelayCase &c, std::ostream *os)
{
    *os << c.name;
}

// A camera that runs at `fps` and switches to `thenFps` at `switchAtS`; it stamps its pictures
// with the host's clock, as the kernel does, 5 ms before they arrive.
std::vector<CameraPicture> pacedPictures(double fps, double seconds, double thenFps = 0, double switchAtS = 0)
{
    std::vector<CameraPicture> pictures;
    double t = 0;
    while (t < seconds) {
        const qint64 captured = qint64(std::llround(t * 1e6));
        pictures.push_back({captured + 5'000, 7'000'000 + captured});
        t += 1.0 / (thenFps > 0 && t >= switchAtS ? thenFps : fps);
    }
    return pictures;
}

// Pictures [from, from + count) held on the way and let through together where the last of them
// arrives, 1.5 ms apart, without their camera's times.
std::vector<CameraPicture> heldBack(std::vector<CameraPicture> pictures, std::size_t from, std::size_t count,
                                    qint64 apartUs = 1'500)
{
    const qint64 at = pictures[from + count - 1].arrivalUs;
    for (std::size_t k = 0; k < count; ++k)
        pictures[from + k].arrivalUs = at + apartUs * qint64(k);
    for (CameraPicture &p : pictures)
        p.sourceUs = -1;
    return pictures;
}

class PictureDelayTest : public RecorderFixture, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(PictureDelayTest, EveryKeptPictureStaysWithinATickAndAHalfOfItsDelivery)
{
    const DelayCase &c = GetParam();
    const std::vector<CameraPicture> pictures = c.pictures();
    auto recorder = makeRecorder();
    recorder->setSourceFrameRate(c.formatFps);
    ASSERT_TRUE(recorder->start());
    const qint64 startUs = m_clock.nowUs();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        m_clock.advanceUs(startUs + pictures[i].arrivalUs - m_clock.nowUs());
        QImage image = indexedFrame(int(i % 60), QSize(320, 180));
        paintMark(image, int(i));
        pushAccepted(*recorder, image, pictures[i].sourceUs);
    }
    m_clock.advanceUs(33'333);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    EXPECT_TRUE(file.warnings.isEmpty()) << file.warnings.join(QLatin1Char('\n')).toStdString();

    const double tickS = 1.0 / c.gridFps;
    ASSERT_FALSE(file.frameMarks.empty());
    // The pictures the grid has room for: those delivered on ticks no earlier one took.
    std::vector<qint64> ticks;
    for (const CameraPicture &p : pictures)
        ticks.push_back(std::llround(double(p.arrivalUs) / 1e6 / tickS));
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    EXPECT_GE(int(file.frameMarks.size()), int(ticks.size()) - c.mayLeaveOut)
        << "of " << pictures.size() << " pictures";
    // The file's times start at its first picture, which sits on the tick nearest its delivery.
    const qint64 firstUs = pictures[std::size_t(file.frameMarks.front())].arrivalUs;
    const double origin = std::llround(double(firstUs) / 1e6 / tickS) * tickS - file.framePts.front();
    int checked = 0;
    int lateOnes = 0;
    int firstLate = -1;
    double worst = 0;
    int before = -1;
    for (std::size_t j = 0; j < file.frameMarks.size(); ++j) {
        const int number = file.frameMarks[j];
        ASSERT_LT(number, int(pictures.size())) << "picture " << j;
        ASSERT_GT(number, before) << "picture " << j << " is out of order";
        before = number;
        const CameraPicture &p = pictures[std::size_t(number)];
        const double late = file.framePts[j] + origin - double(p.arrivalUs) / 1e6;
        EXPECT_GE(late, -0.5 * tickS - 1e-3) << "picture " << number << " is early";
        if (p.arrivalUs < c.settledFromUs)
            continue;
        ++checked;
        if (late > worst) {
            worst = late;
        }
        if (late > 1.5 * tickS + 1e-3) {
            ++lateOnes;
            if (firstLate < 0)
                firstLate = number;
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(lateOnes, 0) << "of " << checked << " pictures, the first " << firstLate << " delivered at "
                           << (firstLate >= 0 ? pictures[std::size_t(firstLate)].arrivalUs / 1000 : 0)
                           << " ms; the latest " << std::lround(worst * 1000) << " ms late";
    RecordProperty("worst_late_ms", int(std::lround(worst * 1000)));
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, PictureDelayTest,
    ::testing::Values(
        DelayCase{"Steady25", 25, 30, [] { return pacedPictures(25, 3); }},
        DelayCase{"Steady30", 30, 30, [] { return pacedPictures(30, 3); }},
        DelayCase{"Steady60", 60, 60, [] { return pacedPictures(60, 3); }},
        // The capture format changed while recording: the grid keeps the rate it started with.
        DelayCase{"Switch30To60", 30, 30, [] { return pacedPictures(30, 4, 60, 1.0); }},
        // Four times the grid's rate comes bunched: its first 150 ms pass for a burst, and after
        // that the source is known for what it is.
        DelayCase{"Switch30To120", 30, 30, [] { return pacedPictures(30, 3, 120, 1.0); }, 1'300'000},
        DelayCase{"Drop60To30", 60, 60, [] { return pacedPictures(60, 3, 30, 1.0); }},
        DelayCase{"ClockOnePercentFast", 30, 30, [] { return pacedPictures(30.3, 8); }},
        DelayCase{"ClockOnePercentSlow", 30, 30, [] { return pacedPictures(29.7, 8); }},
        // The first five together 140 ms in: the burst keeps every picture, and those after it
        // come back to their time by leaving some out.
        DelayCase{"FirstFiveHeldBack", 30, 30, [] { return heldBack(pacedPictures(30, 3), 0, 5); }, 500'000, 3},
        DelayCase{"FirstFiveHeldBackTight", 30, 30, [] { return heldBack(pacedPictures(30, 3), 0, 5, 200); }, 500'000, 3},
        DelayCase{"HeldBackHalfWayTight", 30, 30, [] { return heldBack(pacedPictures(30, 3), 45, 5, 200); }, 2'000'000, 3},
        DelayCase{"FiveBunchedInTheFirst16Ms", 30, 30,
                  [] {
                      std::vector<CameraPicture> p = pacedPictures(30, 3);
                      for (std::size_t k = 0; k < 5; ++k)
                          p[k] = {qint64(4'000 * k), -1};
                      return p;
                  },
                  500'000, 0},
        // A GUI thread that stalled for four pictures half way through: the burst lands late, and
        // the pictures after it are back with their sound half a second later.
        DelayCase{"HeldBackHalfWay", 30, 30, [] { return heldBack(pacedPictures(30, 3), 45, 5); }, 2'000'000, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// A camera's own times are uneven: by a few milliseconds for most, by more than a third of a frame
// for some. A steady camera has a tick of its own for every picture at the rate the file states, so
// the grid has nothing to leave out however uneven the times: at most one picture in 200, for
// times spread so widely that now and then one strays further than any pace can tell.
struct UnevenCase {
    const char *name;
    double formatFps;
    double cameraFps;
    bool normal;     // spread normally, `spreadMs` the standard deviation; else evenly within ±`spreadMs`
    double spreadMs;
    int mayLeaveOut; // of a minute of pictures
};

void PrintTo(const UnevenCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<CameraPicture> unevenPictures(const UnevenCase &c, double seconds)
{
    std::mt19937 random(63);
    std::normal_distribution<double> normal(0.0, c.spreadMs * 1000);
    std::uniform_real_distribution<double> even(-c.spreadMs * 1000, c.spreadMs * 1000);
    std::vector<CameraPicture> pictures;
    qint64 before = 0;
    for (int i = 0; double(i) < c.cameraFps * seconds; ++i) {
        const double steady = 100'000 + i * 1e6 / c.cameraFps;
        const double spread = c.normal ? normal(random) : even(random);
        // A camera's clock never runs backwards.
        const qint64 captured = std::max(before + 1'000, qint64(std::llround(steady + spread)));
        before = captured;
        pictures.push_back({captured + 5'000, 7'000'000 + captured});
    }
    return pictures;
}

class UnevenCameraTest : public RecorderFixture, public ::testing::WithParamInterface<UnevenCase> {};

TEST_P(UnevenCameraTest, SteadyCameraLosesNoPictureToItsUnevenTimes)
{
    const UnevenCase &c = GetParam();
    constexpr double kSeconds = 60;
    const std::vector<CameraPicture> pictures = unevenPictures(c, kSeconds);
    auto recorder = makeRecorder();
    recorder->setSourceFrameRate(c.formatFps);
    ASSERT_TRUE(recorder->start());
    const qint64 startUs = m_clock.nowUs();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        m_clock.advanceUs(startUs + pictures[i].arrivalUs - m_clock.nowUs());
        pushAccepted(*recorder, indexedFrame(int(i % 60), QSize(160, 90)), pictures[i].sourceUs);
    }
    m_clock.advanceUs(33'333);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    EXPECT_TRUE(file.warnings.isEmpty()) << file.warnings.join(QLatin1Char('\n')).toStdString();
    const int leftOut = int(pictures.size()) - int(file.framePts.size());
    RecordProperty("left_out", leftOut);
    EXPECT_LE(leftOut, c.mayLeaveOut) << "of " << pictures.size() << " pictures";
    // Following the pace does not move the pictures away from their time: the minute still spans
    // a minute, within a tick and a half at either end.
    const double grid = std::max(30.0, c.formatFps);
    ASSERT_GE(file.framePts.size(), 2u);
    EXPECT_NEAR(file.framePts.back() - file.framePts.front(),
                double(pictures.back().arrivalUs - pictures.front().arrivalUs) / 1e6, 3.0 / grid);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, UnevenCameraTest,
    ::testing::Values(UnevenCase{"At30SpreadNormally12Ms", 30, 30, true, 12, 9},
                      UnevenCase{"At30SpreadEvenly12Ms", 30, 30, false, 12, 0},
                      UnevenCase{"At60SpreadNormally8Ms", 60, 60, true, 8, 18},
                      UnevenCase{"At60SpreadEvenly12Ms", 60, 60, false, 12, 18},
                      UnevenCase{"At29_97On30SpreadEvenly3Ms", 30, 29.97, false, 3, 0},
                      UnevenCase{"At24On30SpreadEvenly3Ms", 30, 24, false, 3, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Cameras as they come, recorded: every picture in the file sits within a tick and a half of the
// place its own camera time gives on the recording's clock (counted from the first picture), and
// no more pictures are left out than any choice of ticks within that reach must leave out.
struct CameraTimeCase {
    CameraModel model;
};

void PrintTo(const CameraTimeCase &c, std::ostream *os)
{
    *os << c.model.name;
}

class CameraTimeFileTest : public RecorderFixture, public ::testing::WithParamInterface<CameraTimeCase> {};

TEST_P(CameraTimeFileTest, EveryKeptPictureSitsWithinATickAndAHalfOfItsCameraTime)
{
    const CameraModel &model = GetParam().model;
    const std::vector<CameraShot> shots = shoot(model, 7);
    auto recorder = makeRecorder();
    recorder->setSourceFrameRate(model.formatFps);
    ASSERT_TRUE(recorder->start());
    const qint64 startUs = m_clock.nowUs();
    for (std::size_t i = 0; i < shots.size(); ++i) {
        m_clock.advanceUs(startUs + shots[i].arrivalUs - m_clock.nowUs());
        QImage image = indexedFrame(int(i % 60), QSize(160, 90));
        paintMark(image, int(i));
        pushAccepted(*recorder, image, shots[i].sourceUs);
    }
    m_clock.advanceUs(33'333);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    EXPECT_TRUE(file.warnings.isEmpty()) << file.warnings.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(file.frameMarks.empty());

    const double tickS = 1.0 / RecordingEncoder::gridRateFor(30, model.formatFps);
    // Each picture's place: its camera time on the recording's clock (its arrival without one).
    std::vector<double> places = cameraPlaces(shots);
    for (double &at : places)
        at /= 1e6;
    // The file's time 0 is the tick of its first picture, the one nearest where that was placed:
    // the first picture sits at its arrival, however late that came.
    const std::size_t first = std::size_t(file.frameMarks.front());
    const double firstAt = first == 0 ? double(shots.front().arrivalUs) / 1e6 : places[first];
    const double origin = std::round(firstAt / tickS) * tickS - file.framePts.front();
    double worst = 0;
    int worstPicture = -1;
    std::vector<KeptPicture> keptPictures;
    for (std::size_t j = 0; j < file.frameMarks.size(); ++j) {
        const std::size_t number = std::size_t(file.frameMarks[j]);
        ASSERT_LT(number, shots.size());
        if (shots[number].arrivalUs < 500'000)
            continue;
        const double off = (file.framePts[j] + origin - places[number]) / tickS;
        keptPictures.push_back({number, places[number], off});
        if (std::abs(off) > worst) {
            worst = std::abs(off);
            worstPicture = int(number);
        }
    }
    // Over any second the kept pictures sit within half a tick of their times on average, a
    // twentieth more for where a second is counted from.
    const SecondMean second = worstSecondMean(keptPictures, 1.0);
    RecordProperty("worst_second_ticks_x100", int(std::lround(second.mean * 100)));
    EXPECT_LE(std::abs(second.mean), 0.55 + 4 * model.unevenMs / 1000 / tickS / std::sqrt(1 / tickS))
        << "the second from picture " << second.picture;
    RecordProperty("worst_ticks_x100", int(std::lround(worst * 100)));
    EXPECT_LE(worst, 1.5 + 1e-3 / tickS) << "picture " << worstPicture;
    // The earliest free tick within reach for each picture in turn keeps the most of them.
    int keepable = 0;
    qint64 taken = std::numeric_limits<qint64>::min();
    for (double at : places) {
        const qint64 earliest = std::max(qint64(std::ceil(at / tickS - 1.5)),
                                         taken == std::numeric_limits<qint64>::min() ? qint64(std::llround(at / tickS)) : taken + 1);
        if (earliest <= qint64(std::floor(at / tickS + 1.5))) {
            taken = earliest;
            ++keepable;
        }
    }
    const int kept = int(file.frameMarks.size());
    RecordProperty("left_out", int(shots.size()) - kept);
    EXPECT_LE(keepable - kept, int(shots.size() / 1000) + kMeanPricePictures) << kept << " of " << shots.size() << " kept, " << keepable
                                                         << " keepable";
}

CameraModel recordedCamera(const char *name, double formatFps, std::function<double(double)> fps, double unevenMs,
                           double seconds, int missingEvery = 0, int strayOneIn = 0)
{
    CameraModel model;
    model.name = name;
    model.formatFps = formatFps;
    model.fps = std::move(fps);
    model.unevenMs = unevenMs;
    model.seconds = seconds;
    model.missingEvery = missingEvery;
    model.strayOneIn = strayOneIn;
    return model;
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraTimeFileTest,
    ::testing::Values(
        CameraTimeCase{recordedCamera("ExposureHalvesTheRateAndBack", 30, rampAndBack(30, 15, 3, 1, 4), 0, 12)},
        CameraTimeCase{recordedCamera("RateWobbles30To20", 30, wobble(20, 30, 3), 0, 10)},
        CameraTimeCase{recordedCamera("Format30Delivers60Uneven5Ms", 30, [](double) { return 60.0; }, 5, 8)},
        CameraTimeCase{recordedCamera("Uneven12MsEveryTenthWithoutTime", 30, [](double) { return 30.0; }, 12, 20, 10)},
        CameraTimeCase{recordedCamera("Format30Delivers60", 30, [](double) { return 60.0; }, 0, 8)},
        CameraTimeCase{[] {
            CameraModel model = recordedCamera("ClockOnePercentFast", 30, [](double) { return 30.0; }, 3, 12);
            model.clockPpm = 10'000;
            return model;
        }()},
        CameraTimeCase{[] {
            CameraModel model = recordedCamera("FirstPictureHeld250Ms", 30, [](double) { return 30.0; }, 2, 8, 10);
            model.firstLateMs = 250;
            model.lostWhileFirstLate = true;
            return model;
        }()}),
    [](const auto &info) { return info.param.model.name; });

// The sink may hand one frame on twice. After a stall the frames held back come together, each
// with its camera's time, and one of them twice: the repeat is that picture again, left out and
// counted, and every picture of the stall keeps its own time and its place in the file.
class StallHandOverTest : public RecorderFixture, public ::testing::WithParamInterface<qint64> {};

TEST_P(StallHandOverTest, RepeatedTimeLosesNoPictureOfTheStall)
{
    const qint64 stallUs = GetParam();
    constexpr qint64 kStallFromUs = 1'000'000;
    const std::vector<CameraPicture> camera = pacedPictures(30, 2.0 + double(stallUs) / 1e6);
    std::vector<CameraPicture> handed;
    std::vector<int> numbers;
    int held = 0;
    for (std::size_t i = 0; i < camera.size(); ++i) {
        CameraPicture p = camera[i];
        const bool inStall = p.arrivalUs > kStallFromUs && p.arrivalUs <= kStallFromUs + stallUs;
        if (inStall)
            p.arrivalUs = kStallFromUs + stallUs + 500 * held++;
        handed.push_back(p);
        numbers.push_back(int(i));
        if (inStall && held == 4) {
            // The fourth held frame is handed on a second time, straight after itself.
            handed.push_back({p.arrivalUs + 250, p.sourceUs});
            numbers.push_back(int(i));
        }
    }
    ASSERT_EQ(handed.size(), camera.size() + 1);
    test::MessageCapture log;
    auto recorder = makeRecorder();
    recorder->setSourceFrameRate(30);
    ASSERT_TRUE(recorder->start());
    const qint64 startUs = m_clock.nowUs();
    for (std::size_t i = 0; i < handed.size(); ++i) {
        m_clock.advanceUs(startUs + handed[i].arrivalUs - m_clock.nowUs());
        QImage image = indexedFrame(numbers[i] % 60, QSize(320, 180));
        paintMark(image, numbers[i]);
        pushAccepted(*recorder, image, handed[i].sourceUs);
    }
    m_clock.advanceUs(33'333);
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    EXPECT_TRUE(file.warnings.isEmpty()) << file.warnings.join(QLatin1Char('\n')).toStdString();
    std::vector<int> expected(camera.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = int(i);
    EXPECT_EQ(file.frameMarks, expected) << held << " pictures held in the stall";
    EXPECT_TRUE(log.contains(QStringLiteral("与前一帧落在同一时刻 1 帧"))) << log.texts().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stalls, StallHandOverTest, ::testing::Values(2'000'000, 4'000'000),
                         [](const auto &info) { return "Seconds" + std::to_string(info.param / 1'000'000); });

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
