/*
 * Runs the virtual camera output against a simulated filter and a clock moved by hand, so that
 * timing rules can be checked without real waiting. A pushed picture is taken by the thread
 * VCamSend, which drops it for pacing or converts or reuses it and queues it; VCamSubmit then
 * hands the newest queued picture to the filter. The tests follow that path through the output's
 * counters and the filter's record of sends. Since both threads work in the background, a test has
 * to start, let each thread read the clock, move the clock, push, and then wait for a counter
 * before it checks anything.
 */
#include "video/VirtualCameraOutput.h"

#include "platform/SoftcamSystem.h"
#include "platform/sim/SimSoftcamSystem.h"
#include "support/MessageCapture.h"
#include "support/SignalRecorder.h"

#include <QDir>
#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::sim::SimSoftcamSystem;
using SendPacing = VirtualCameraOutput::SendPacing;

namespace {

QString currentThreadName()
{
    // Linux limits a thread name to 16 bytes with its terminator, so 64 is ample. The zeroed
    // buffer yields an empty name if the call fails.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return QString::fromLatin1(name);
}

// Names of the process's threads as the system lists them.
QStringList processThreadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        // A thread may end between the listing and this open; its file is then gone and the name
        // is left out. The kernel ends the name with a newline, hence the trimming.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromLatin1(comm.readAll()).trimmed();
    }
    return names;
}

// "30 fps with jitter" → "30FpsWithJitter", for gtest's case names.
std::string caseName(const char *text)
{
    // gtest accepts only letters, digits and underscores in a case name. Each run of other
    // characters is dropped and makes the next letter a capital; the casts keep bytes above 127
    // from reaching the ctype functions as negative values.
    std::string name;
    bool upper = true;
    for (const char *p = text; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// Polls every 100 µs on the calling thread, in real time and not on the test's manual clock. The
// long timeout costs nothing when a test passes, as the wait ends with the first true result.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // One last look after the deadline: the condition may have come true while this thread
        // slept, and a loaded machine can oversleep.
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// A clock the test moves by hand. It notes which of the output's threads have read it, so that a
// test knows both threads have taken their start time before it moves the clock.
class ManualClock {
public:
    // Called from the output's own threads as well as others, so the members are atomic. Threads
    // are told apart by name alone: renaming one in the output would leave its counter at 0 and
    // make startAt time out.
    std::int64_t read()
    {
        const QString name = currentThreadName();
        if (name == QLatin1String("VCamSend"))
            ++sendReads;
        else if (name == QLatin1String("VCamSubmit"))
            ++submitReads;
        return now.load();
    }
    // Milliseconds after the time the output started at.
    void setMs(double ms) { now = kStartUs + std::llround(ms * 1000.0); }

    // Start time of 50 s in microseconds, so setMs(40) gives 50,040,000. The read counters are not
    // reset, so they show that the threads are up only for the first start in a fixture.
    static constexpr std::int64_t kStartUs = 50'000'000;
    std::atomic<std::int64_t> now{kStartUs};
    std::atomic<int> sendReads{0};
    std::atomic<int> submitReads{0};
};

// The rig's filter, noting whether the output's threads had ended (their last log lines) when
// the camera was deleted.
class WatchedFilter : public SimSoftcamSystem {
public:
    // Counts the exit lines before passing the call on, because the question is what had happened
    // by the time of the delete. Each thread logs one such line, so 2 means that both had
    // finished.
    void scDeleteCamera(Camera camera) override
    {
        if (log) {
            threadExitsAtDelete = log->count(QStringLiteral("[虚拟摄像头] 发送线程退出"))
                + log->count(QStringLiteral("[虚拟摄像头] 提交线程退出"));
        }
        SimSoftcamSystem::scDeleteCamera(camera);
    }
    // Borrowed from the test, which has to clear it before its capture goes out of scope. While it
    // is null, deletes are passed on without counting.
    test::MessageCapture *log = nullptr;
    // Stays at -1 until a camera is deleted with a log attached, which keeps "no delete seen"
    // apart from "no thread had ended".
    int threadExitsAtDelete = -1;
};

// fill() takes the colour as a raw pixel value here, so `format` should be a 32-bit one laid out
// like QRgb.
QImage solid(QSize size, QRgb colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage picture(size, format);
    picture.fill(colour);
    return picture;
}

// Every row and column differs, so that a wrong stride, a flip or an unscaled copy shows.
QImage pattern(QSize size, QImage::Format format)
{
    // Painted in RGB32 and converted at the end, so that the same size gives the same colours in
    // RGB32, ARGB32 and BGR888. The products wrap at 256: pixel (40, 60) gets red 280 & 255 = 24,
    // green 300 & 255 = 44 and blue 300 & 255 = 44.
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 5) & 0xff, ((x + y) * 3) & 0xff));
    return picture.convertToFormat(format);
}

class VirtualCameraOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sixteen threads select the "high" level on whatever machine runs the tests, so the sizes
        // and rates that startAt asks for are applied unchanged.
        output.setProcessorThreadCount(16);
        output.setClock([this] { return clock.read(); });
    }

    void TearDown() override
    {
        // A test that fails while sends are stalled leaves the submit thread inside the filter.
        // Sends have to go on before stop(), which lets both threads end before it deletes the
        // camera and would otherwise wait for ever.
        filter.resumeSends();
        output.stop();
    }

    // Starts and waits until both threads have read their start time from the clock.
    void startAt(QSize size, int fps)
    {
        // Size and rate have to be set before start(), as an active output refuses both.
        output.setResolution(size.width(), size.height());
        output.setFps(fps);
        ASSERT_TRUE(output.start());
        // start() can return before its threads have run. Pacing counts from the time they read
        // first, so moving the clock too early would shift the whole schedule.
        ASSERT_TRUE(waitUntil([&] { return clock.sendReads >= 1 && clock.submitReads >= 1; }));
    }

    // Pictures the send thread has finished deciding about.
    std::uint64_t handled() const
    {
        // A picture taken by the send thread raises exactly one of these three counters. Pictures
        // dropped because the ring was full are not added, as they have already been counted as
        // converted or reused.
        const auto s = output.statistics();
        return s.conversions + s.reuses + s.pacingDrops;
    }

    // Pushes at `ms` on the clock and waits until the send thread has dealt with the picture.
    // Returns whether it passed the pacing.
    bool pushAt(double ms, const QImage &picture)
    {
        // The clock is set first so that the picture is judged at `ms`. Both counters are read
        // before the push, since a quick send thread could otherwise finish first and leave the
        // wait below without a change to see.
        clock.setMs(ms);
        const std::uint64_t before = handled();
        const std::uint64_t dropsBefore = output.statistics().pacingDrops;
        output.pushFrame(picture);
        EXPECT_TRUE(waitUntil([&] { return handled() > before; })) << "picture at " << ms << " ms not taken";
        return output.statistics().pacingDrops == dropsBefore;
    }

    // Declaration order matters: members are destroyed in reverse, so the output goes first, while
    // the clock its callback reads and the filter it calls still exist.
    WatchedFilter filter;
    ScopedSoftcamSystem installed{&filter};
    ManualClock clock;
    VirtualCameraOutput output;
};

// ---- adaptive level --------------------------------------------------------------------------

struct LevelCase {
    int threads;
    QSize requested;
    int requestedFps;
    const char *level;
    QSize applied;
    int appliedFps;
};

// gtest finds this overload through the argument's type, so it has to stay in the same namespace;
// without it a failure would show the case as raw bytes.
void PrintTo(const LevelCase &c, std::ostream *out)
{
    *out << c.threads << " threads, " << c.requested.width() << 'x' << c.requested.height() << '@' << c.requestedFps;
}

class AdaptiveLevelTest : public VirtualCameraOutputTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(AdaptiveLevelTest, StartCreatesTheCameraAtTheLevelsSizeAndRate)
{
    const LevelCase c = GetParam();
    // The choice is checked on its own first, so that a failure tells a wrong level from a level
    // wrongly applied by start().
    EXPECT_EQ(VirtualCameraOutput::chooseAdaptiveLevel(c.requested.width(), c.requested.height(), c.requestedFps,
                                                       c.threads)
                  .name,
              QLatin1String(c.level));

    output.setProcessorThreadCount(c.threads);
    output.setResolution(c.requested.width(), c.requested.height());
    output.setFps(c.requestedFps);
    test::MessageCapture log;
    ASSERT_TRUE(output.start());

    EXPECT_EQ(output.appliedSize(), c.applied);
    EXPECT_EQ(output.appliedRate(), c.appliedFps);
    const auto cameras = filter.cameras();
    // Fatal on a mismatch, because the lines below index the first camera.
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(QSize(cameras[0].width, cameras[0].height), c.applied);
    EXPECT_EQ(cameras[0].fps, float(c.appliedFps));

    // The adaptation line is expected only when the level changed something. 640x480@30 on 16
    // threads stays as it is and logs none, while 1280x720@30 on 8 threads is lowered to 24 fps
    // and logs one.
    const bool adapted = c.applied != c.requested || c.appliedFps != c.requestedFps;
    const QString line = QStringLiteral("[虚拟摄像头] 自适应档位启用 level=%1 requested=%2x%3@%4 applied=%5x%6@%7")
                             .arg(QLatin1String(c.level))
                             .arg(c.requested.width())
                             .arg(c.requested.height())
                             .arg(c.requestedFps)
                             .arg(c.applied.width())
                             .arg(c.applied.height())
                             .arg(c.appliedFps);
    EXPECT_EQ(log.texts(QtDebugMsg).contains(line), adapted) << log.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.count(QStringLiteral("自适应档位启用")), adapted ? 1 : 0);
    EXPECT_TRUE(log.texts(QtDebugMsg).contains(QStringLiteral("[虚拟摄像头] 启动成功: %1x%2@%3fps")
                                                   .arg(c.applied.width())
                                                   .arg(c.applied.height())
                                                   .arg(c.appliedFps)));
}

// The thread counts sit on the edges between levels: 8 is still "low", 9 and 12 are "mid", 13 is
// "high". Requests beyond a level's limits come down to them, and 100x100@5 is raised to 320x240@8
// on every level. In the 1024x1024 case only the height exceeds 720, yet both sides are replaced.
INSTANTIATE_TEST_SUITE_P(
    Levels, AdaptiveLevelTest,
    ::testing::Values(LevelCase{16, {640, 480}, 30, "high", {640, 480}, 30},
                      LevelCase{13, {3840, 2160}, 60, "high", {3840, 2160}, 60},
                      LevelCase{4, {1920, 1080}, 60, "low", {1280, 720}, 24},
                      LevelCase{8, {1280, 720}, 30, "low", {1280, 720}, 24},
                      // A capped size replaces the request whatever its aspect ratio.
                      LevelCase{8, {1024, 1024}, 15, "low", {1280, 720}, 15},
                      LevelCase{9, {1920, 1080}, 60, "mid", {1920, 1080}, 30},
                      LevelCase{12, {2560, 1440}, 30, "mid", {1920, 1080}, 30},
                      LevelCase{16, {1920, 1080}, 120, "high", {1920, 1080}, 60},
                      LevelCase{1, {100, 100}, 5, "low", {320, 240}, 8},
                      LevelCase{4, {100, 100}, 5, "low", {320, 240}, 8},
                      LevelCase{12, {100, 100}, 5, "mid", {320, 240}, 8},
                      LevelCase{16, {100, 100}, 5, "high", {320, 240}, 8}),
    [](const ::testing::TestParamInfo<LevelCase> &info) {
        // Names have to be unique within the suite, so they combine threads, size and rate, as in
        // "4Threads1920x1080At60". Two cases that differ only in their expected values would
        // clash.
        const LevelCase &c = info.param;
        return std::to_string(c.threads) + "Threads" + std::to_string(c.requested.width()) + "x"
            + std::to_string(c.requested.height()) + "At" + std::to_string(c.requestedFps);
    });

TEST(AdaptiveLevelThreadsTest, TooFewReportedThreadsCountAsOne)
{
    // std::thread::hardware_concurrency() may report 0 when the count is unknown, so 0 has to give
    // a usable level too.
    for (int threads : {-1, 0, 1})
        EXPECT_EQ(VirtualCameraOutput::chooseAdaptiveLevel(1920, 1080, 30, threads).name, QLatin1String("low"));
}

// ---- requests and life cycle -----------------------------------------------------------------

TEST_F(VirtualCameraOutputTest, RequestedRateIsLimitedAndStartRaisesItToTheLevelsFloor)
{
    // Two limits apply in turn: setFps keeps the request within 1 to 120, and start() then fits it
    // to the level. A request of 0 is thus stored as 1 and applied as 8.
    const std::pair<int, int> rates[] = {{0, 1}, {500, 120}, {60, 60}, {-3, 1}};
    for (const auto &[asked, stored] : rates) {
        output.setFps(asked);
        EXPECT_EQ(output.requestedRate(), stored) << asked;
    }
    output.setResolution(640, 480);
    output.setFps(0);
    ASSERT_TRUE(output.start());
    EXPECT_EQ(output.appliedRate(), 8);
}

TEST_F(VirtualCameraOutputTest, SizeAndRateChangesWhileActiveAreRefused)
{
    startAt({640, 480}, 30);
    test::MessageCapture log;
    output.setResolution(1280, 720);
    output.setFps(15);
    EXPECT_EQ(output.requestedSize(), QSize(640, 480));
    EXPECT_EQ(output.requestedRate(), 30);
    EXPECT_TRUE(log.texts(QtWarningMsg).contains(QStringLiteral("[虚拟摄像头] 摄像头激活状态下无法修改分辨率")));
    EXPECT_TRUE(log.texts(QtWarningMsg).contains(QStringLiteral("[虚拟摄像头] 摄像头激活状态下无法修改帧率")));

    output.stop();
    output.setResolution(1280, 720);
    output.setFps(15);
    EXPECT_EQ(output.requestedSize(), QSize(1280, 720));
    EXPECT_EQ(output.requestedRate(), 15);
}

TEST_F(VirtualCameraOutputTest, StartAndStopSignalOnlyRealChanges)
{
    test::SignalRecorder signalsSeen(&output);
    test::MessageCapture log;
    // Stopping an output that was never started has to be silent; the two stops in a row further
    // down check the same after a real run.
    output.stop();
    EXPECT_TRUE(signalsSeen.lines().isEmpty());

    ASSERT_TRUE(output.start());
    // A second start succeeds without doing anything: it warns, creates no second camera and emits
    // no second signal.
    EXPECT_TRUE(output.start());
    EXPECT_TRUE(log.texts(QtWarningMsg).contains(QStringLiteral("[虚拟摄像头] 已处于激活状态")));
    EXPECT_EQ(filter.cameras().size(), 1u);

    output.stop();
    output.stop();
    EXPECT_EQ(signalsSeen.lines(), QStringList({QStringLiteral("started()"), QStringLiteral("stopped()")}));
    EXPECT_FALSE(output.isActive());
    EXPECT_EQ(filter.liveCameras(), 0);
    EXPECT_TRUE(log.texts(QtDebugMsg).contains(QStringLiteral("[虚拟摄像头] 已停止")));
}

TEST_F(VirtualCameraOutputTest, FailedCreateReportsAndLeavesTheOutputInactive)
{
    // Only the next create fails, which is why the start at the end of this test can succeed on
    // the same filter.
    filter.failNextCreate();
    test::SignalRecorder signalsSeen(&output);
    test::MessageCapture log;
    EXPECT_FALSE(output.start());
    EXPECT_FALSE(output.isActive());
    EXPECT_EQ(signalsSeen.lines(), QStringList(QStringLiteral("errorOccurred(\"创建 Softcam 虚拟摄像头失败\")")));
    EXPECT_TRUE(log.texts(QtWarningMsg).contains(QStringLiteral("[虚拟摄像头] 创建 Softcam 虚拟摄像头失败")));
    EXPECT_FALSE(processThreadNames().contains(QStringLiteral("VCamSend")));

    // Nothing was started, so no stopped() may follow; the error remains the only signal.
    output.stop();
    EXPECT_EQ(signalsSeen.lines().size(), 1);
    EXPECT_TRUE(output.start()) << "a failed start leaves nothing in the way of the next";
}

TEST_F(VirtualCameraOutputTest, WithoutTheFilterStartFailsTheSameWay)
{
    // Takes the place of the fixture's filter for the length of this test body, and goes out of
    // scope before TearDown runs.
    ScopedSoftcamSystem linuxDefault(nullptr);
    test::SignalRecorder signalsSeen(&output);
    EXPECT_FALSE(output.start());
    EXPECT_EQ(signalsSeen.lines(), QStringList(QStringLiteral("errorOccurred(\"创建 Softcam 虚拟摄像头失败\")")));
}

TEST_F(VirtualCameraOutputTest, NullPicturesAndPushesWhileInactiveAreIgnored)
{
    output.pushFrame(solid({320, 240}, qRgb(255, 0, 0)));
    startAt({320, 240}, 30);
    // Had the early picture been kept, the send thread would have taken it at once, at its start
    // time, and dropped it for coming too soon.
    clock.setMs(40);
    output.pushFrame(solid({320, 240}, qRgb(0, 0, 255)));
    // Pushed straight after the blue picture on purpose: if a null picture replaced one still
    // waiting, no send would follow and the wait below would fail.
    output.pushFrame(QImage());
    ASSERT_TRUE(filter.waitForSends(1, 20s));
    EXPECT_EQ(filter.sends()[0].firstPixel, qRgb(0, 0, 255));
    EXPECT_EQ(output.statistics().pacingDrops, 0u);
    EXPECT_EQ(output.statistics().conversions, 1u);
}

// ---- bytes at the filter ---------------------------------------------------------------------

struct BytesCase {
    const char *name;
    QImage source;
    QSize applied;
    // May be in any format that keeps the colours, since the test converts it to BGR888 before
    // comparing.
    QImage expected;
};

void PrintTo(const BytesCase &c, std::ostream *out)
{
    *out << c.name;
}

class BytesTest : public VirtualCameraOutputTest, public ::testing::WithParamInterface<BytesCase> {};

TEST_P(BytesTest, FilterReadsBgrRowsAtTheAppliedSize)
{
    const BytesCase &c = GetParam();
    startAt(c.applied, 30);
    // 40 ms is late enough for a first picture at 30 fps, which passes from 25 ms on.
    ASSERT_TRUE(pushAt(40, c.source));
    ASSERT_TRUE(filter.waitForSends(1, 20s));
    const QImage received = filter.lastFrame();
    ASSERT_EQ(received.size(), c.applied);
    // QImage's comparison gives false for different formats, hence the conversion. It compares
    // pixels and not the padding at the end of a row.
    EXPECT_TRUE(received == c.expected.convertToFormat(QImage::Format_BGR888)) << c.name;
    EXPECT_EQ(filter.sends()[0].firstPixel, c.expected.pixel(0, 0) | 0xff000000u);
}

// `picture` fitted into `size` with its shape kept, centred on black.
QImage letterboxed(const QImage &picture, QSize size)
{
    // Nearest-neighbour scaling makes no mixed colours, so the result can be compared exactly. A
    // 241x322 picture in 322x241 becomes 241 * 241 / 322 = 180 wide and 241 high, and starts at x
    // = (322 - 180) / 2 = 71.
    const QImage fitted = picture.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation);
    QImage canvas = solid(size, qRgb(0, 0, 0));
    QPainter painter(&canvas);
    painter.drawImage(QPoint((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2), fitted);
    return canvas;
}

// 322 pixels make 966 bytes a row, which the filter reads at a stride of 968.
const QSize kOddSize(322, 241);

// The cases cover a plain conversion, a source already in the filter's format, a scaling and a
// change of shape. 644x482 is exactly twice the applied size, so ignoring the aspect ratio
// distorts nothing and adds no bars. The exact comparison ties the output to nearest-neighbour
// scaling.
INSTANTIATE_TEST_SUITE_P(
    Pictures, BytesTest,
    ::testing::Values(
        BytesCase{"solid RGB32 at the applied size", solid(kOddSize, qRgb(10, 200, 30)), kOddSize,
                  solid(kOddSize, qRgb(10, 200, 30))},
        BytesCase{"pattern already in BGR", pattern(kOddSize, QImage::Format_BGR888), kOddSize,
                  pattern(kOddSize, QImage::Format_RGB32)},
        BytesCase{"pattern scaled down", pattern({644, 482}, QImage::Format_RGB32), kOddSize,
                  pattern({644, 482}, QImage::Format_RGB32).scaled(kOddSize, Qt::IgnoreAspectRatio,
                                                                    Qt::FastTransformation)},
        BytesCase{"turned picture letterboxed", pattern({241, 322}, QImage::Format_ARGB32), kOddSize,
                  letterboxed(pattern({241, 322}, QImage::Format_RGB32), kOddSize)}),
    [](const ::testing::TestParamInfo<BytesCase> &info) { return caseName(info.param.name); });

// A portrait picture (a camera turned by 90°) reaches the camera whole: 1080 × 1920 fitted into
// 1280 × 720 is 405 × 720, from x = 437, with black bars beside it.
TEST_F(VirtualCameraOutputTest, PortraitPictureArrivesLetterboxed)
{
    const QSize source(1080, 1920);
    QImage quarters(source, QImage::Format_RGB32);
    // Indexed as 0 or 2 for the top or bottom half plus 0 or 1 for left or right, so a flip or a
    // turn would move a colour to another corner.
    const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    for (int y = 0; y < source.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(quarters.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
            line[x] = colours[(y < source.height() / 2 ? 0 : 2) + (x < source.width() / 2 ? 0 : 1)];
    }
    startAt({1280, 720}, 30);
    ASSERT_TRUE(pushAt(40, quarters));
    ASSERT_TRUE(filter.waitForSends(1, 20s));
    const QImage received = filter.lastFrame();
    ASSERT_EQ(received.size(), QSize(1280, 720));
    const auto at = [&](int x, int y) { return received.pixel(x, y) & 0xffffffu; };
    // The picture covers columns 437 to 841, so 436 and 842 are the bar columns right beside it
    // and would show an offset wrong by one.
    for (const QPoint p : {QPoint(0, 0), QPoint(436, 360), QPoint(200, 719), QPoint(842, 0), QPoint(1279, 719)})
        EXPECT_EQ(at(p.x(), p.y()), 0u) << "bar at " << p.x() << "," << p.y();
    // The picture's corners and its centre, where fitting puts them.
    EXPECT_EQ(at(437, 0), colours[0] & 0xffffffu);
    EXPECT_EQ(at(841, 0), colours[1] & 0xffffffu);
    EXPECT_EQ(at(437, 719), colours[2] & 0xffffffu);
    EXPECT_EQ(at(841, 719), colours[3] & 0xffffffu);
    // The four colours meet near (639.5, 360). These two points lie a few pixels to either side,
    // so rounding in the scaling cannot change their colour while a wrong scale or offset can.
    EXPECT_EQ(at(637, 357), colours[0] & 0xffffffu);
    EXPECT_EQ(at(642, 362), colours[3] & 0xffffffu);
}

// ---- threads ---------------------------------------------------------------------------------

TEST_F(VirtualCameraOutputTest, SendsRunOnTheSubmitThreadAndEndBeforeTheCameraGoes)
{
    startAt({320, 240}, 30);
    const QStringList running = processThreadNames();
    EXPECT_TRUE(running.contains(QStringLiteral("VCamSend")));
    EXPECT_TRUE(running.contains(QStringLiteral("VCamSubmit")));

    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(pushAt(40.0 * i, solid({320, 240}, qRgb(i, 0, 0))));
        // Each picture has to arrive before the next is pushed, as the submit thread skips to the
        // newest queued one and could leave out a picture.
        ASSERT_TRUE(filter.waitForSends(i, 20s));
    }
    for (const auto &send : filter.sends())
        EXPECT_EQ(send.thread, QStringLiteral("VCamSubmit"));

    test::MessageCapture log;
    filter.log = &log;
    output.stop();
    // `log` ends with this test body, before TearDown, so the filter must not keep its address.
    filter.log = nullptr;
    EXPECT_EQ(filter.threadExitsAtDelete, 2) << "the camera went while a thread could still send";
    // The system lists a thread until it has fully exited, a moment after it has finished.
    EXPECT_TRUE(waitUntil([] {
        const QStringList names = processThreadNames();
        return !names.contains(QStringLiteral("VCamSend")) && !names.contains(QStringLiteral("VCamSubmit"));
    }));

    const auto cameras = filter.cameras();
    ASSERT_EQ(cameras.size(), 1u);
    ASSERT_TRUE(cameras[0].deleted);
    // Both times come from the filter: the last send must not be later than the delete.
    EXPECT_GE(cameras[0].deletedUs, filter.sends().back().monotonicUs);
    output.pushFrame(solid({320, 240}, qRgb(9, 9, 9)));
    EXPECT_EQ(filter.sendCount(), 3);
    EXPECT_EQ(filter.strayCalls(), 0);
}

// ---- ring ------------------------------------------------------------------------------------

TEST_F(VirtualCameraOutputTest, StalledFilterQueuesFivePicturesAndSendsTheNewestNext)
{
    const QRgb colours[] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200),
                            qRgb(200, 200, 0), qRgb(0, 200, 200), qRgb(200, 0, 200)};
    startAt({320, 240}, 30);
    filter.stallSends();

    ASSERT_TRUE(pushAt(40, solid({320, 240}, colours[0])));
    // Picture 1 has to be inside the filter before more are pushed; otherwise the submit thread
    // could skip it for a newer one and the counts below would differ.
    ASSERT_TRUE(filter.waitForStalledSends(1, 20s)) << "picture 1 never reached the filter";
    // Steps of 34 ms exceed the 33.3 ms interval, so pacing lets each picture through and only the
    // full ring can drop one.
    for (int i = 1; i < 6; ++i)
        ASSERT_TRUE(pushAt(40 + 34 * i, solid({320, 240}, colours[i])));

    // pushAt returns once the conversion is counted, and the drop at the ring may come a moment
    // later. Picture 1 keeps its place while it is being sent, so pictures 1 to 5 fill the ring
    // and picture 6 is dropped.
    ASSERT_TRUE(waitUntil([&] { return output.statistics().fullRingDrops == 1; }));
    EXPECT_EQ(output.queuedCount(), 5);
    EXPECT_EQ(output.consumedCount(), 0);
    EXPECT_EQ(output.statistics().conversions, 6u);

    filter.resumeSends();
    ASSERT_TRUE(filter.waitForSends(2, 20s));
    const auto sends = filter.sends();
    EXPECT_EQ(sends[0].firstPixel, colours[0]);
    EXPECT_EQ(sends[1].firstPixel, colours[4]) << "the newest queued picture goes next; the ones between are skipped";
    // Skipped pictures count as consumed too: two were sent, but all five places are released.
    ASSERT_TRUE(waitUntil([&] { return output.consumedCount() == 5; }));
}

// ---- pacing ----------------------------------------------------------------------------------

struct PacingCase {
    const char *name;
    int fps;
    SendPacing pacing;
    std::vector<double> arrivalsMs; // after the start
    // One entry for each arrival, in the same order.
    std::vector<bool> accepted;
};

void PrintTo(const PacingCase &c, std::ostream *out)
{
    *out << c.name;
}

class PacingTest : public VirtualCameraOutputTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(PacingTest, ArrivalsAreAcceptedOrDropped)
{
    const PacingCase &c = GetParam();
    // With SinceLastAccepted at 30 fps the gap has to reach 33 whole milliseconds, counted from
    // the start for the first picture. 33.0 passes; 65.9 is 32.9 ms later, which counts as 32, and
    // is dropped; 99.9 is 66.9 ms after the last accepted one and passes.
    output.setSendPacing(c.pacing);
    startAt({320, 240}, c.fps);
    std::vector<bool> accepted;
    for (double ms : c.arrivalsMs)
        accepted.push_back(pushAt(ms, solid({320, 240}, qRgb(int(ms) & 0xff, 0, 0))));
    EXPECT_EQ(accepted, c.accepted) << c.name;
}

std::vector<double> jittered30()
{
    // The jitter stays below a quarter of the interval, 8.3 ms, so no picture comes too early. The
    // second arrives at 66.7 - 5 = 61.7 ms, and its limit is 58.3 ms.
    const double jitter[] = {5, -5, 4.9, -4.9, 0, -5, 5, -4, 3, 5};
    std::vector<double> times;
    for (int k = 1; k <= 10; ++k)
        times.push_back(k * 1000.0 / 30 + jitter[k - 1]);
    return times;
}

std::vector<double> steady(double fps, int count)
{
    std::vector<double> times;
    for (int k = 1; k <= count; ++k)
        times.push_back(k * 1000.0 / fps);
    return times;
}

// With DueTime a picture passes from a quarter interval before its due time. At 30 fps the first
// is due at 33.3 ms and passes from 25 ms; the next passes from 58.3 ms, so at 60 fps the picture
// at 50 ms is dropped. After the late one at 120 ms the next is due at 145 ms and passes from
// 136.7 ms, which separates 136 from 137. The one after is due at 178.3 ms, so 171 passes.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, PacingTest,
    ::testing::Values(
        PacingCase{"30 fps with up to 5 ms of jitter", 30, SendPacing::DueTime, jittered30(),
                   std::vector<bool>(10, true)},
        PacingCase{"60 fps into 30", 30, SendPacing::DueTime, steady(60, 8),
                   {false, true, false, true, false, true, false, true}},
        PacingCase{"first three quarters of an interval", 30, SendPacing::DueTime, {10, 24.9, 25.1},
                   {false, false, true}},
        // After a late picture the schedule starts from it, three quarters of an interval on.
        PacingCase{"late picture", 30, SendPacing::DueTime, {33.4, 120, 136, 137, 171},
                   {true, true, false, true, true}},
        PacingCase{"whole milliseconds since the last accepted", 30, SendPacing::SinceLastAccepted,
                   {33.0, 65.9, 99.9}, {true, false, true}}),
    [](const ::testing::TestParamInfo<PacingCase> &info) { return caseName(info.param.name); });

// ---- reuse -----------------------------------------------------------------------------------

struct ReuseCase {
    // Time between the two pushes on the manual clock. The cases place the end of the reuse window
    // after 80 ms and no later than 100 ms.
    double gapMs;
    bool samePicture;
    std::uint64_t conversions;
    std::uint64_t reuses;
};

void PrintTo(const ReuseCase &c, std::ostream *out)
{
    *out << (c.samePicture ? "same picture " : "another picture ") << c.gapMs << " ms later";
}

class ReuseTest : public VirtualCameraOutputTest, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(ReuseTest, RepeatedPictureIsConvertedOnceWithinTheWindow)
{
    const ReuseCase c = GetParam();
    startAt({320, 240}, 30);
    const QImage first = solid({640, 480}, qRgb(1, 2, 3));
    // A copied QImage shares its data with the original, whereas a second solid() makes a new
    // image with equal pixels. Only the first counts as the same picture: reuse goes by identity
    // and not by content.
    const QImage second = c.samePicture ? first : solid({640, 480}, qRgb(1, 2, 3));
    ASSERT_TRUE(pushAt(40, first));
    ASSERT_TRUE(pushAt(40 + c.gapMs, second));
    EXPECT_EQ(output.statistics().conversions, c.conversions);
    EXPECT_EQ(output.statistics().reuses, c.reuses);
    // queuedCount adds up what was queued and does not fall when a picture is sent, so 2 is
    // reached however quickly the submit thread works. A reused picture is queued again, not left
    // out.
    ASSERT_TRUE(waitUntil([&] { return output.queuedCount() == 2; })) << "both pictures are queued";
}

INSTANTIATE_TEST_SUITE_P(Gaps, ReuseTest,
                         ::testing::Values(ReuseCase{50, true, 1, 1}, ReuseCase{80, true, 1, 1},
                                           ReuseCase{100, true, 2, 0}, ReuseCase{50, false, 2, 0}),
                         [](const ::testing::TestParamInfo<ReuseCase> &info) {
                             // The gap is cut to whole milliseconds for the name, so two gaps that
                             // differ only in the fraction would clash.
                             return std::string(info.param.samePicture ? "Same" : "Other") + "After"
                                 + std::to_string(int(info.param.gapMs)) + "ms";
                         });

} // namespace
