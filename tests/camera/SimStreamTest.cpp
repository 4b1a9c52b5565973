#include "ManagerFixture.h"

#include "platform/sim/SimCaptureStream.h"
#include "platform/sim/SimScene.h"

#include <QTest>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

using platform::CameraFormat;
using platform::sim::SimCaptureStream;
using platform::sim::SimScene;

namespace {

constexpr qint64 kIntervalUs = 33333; // 30 frames a second

struct Received {
    QList<qint64> stamps;
    QImage last;
};

// The simulated camera on a clock of the test's: frames are due at fixed times from the start and
// carry the time they were due; like a camera with three buffers, a receiver held up gets the
// frames the buffers hold, late, and the frame times that pass while they are all full are counted
// as missed instead of silently taken out of the rate.
class SimStream : public cameratest::ManagerFixture {
protected:
    void SetUp() override
    {
        cameratest::ManagerFixture::SetUp();
        addCamera();
        m_stream.reset(static_cast<SimCaptureStream *>(m_source->createStream(reference(0), nullptr)));
        m_stream->setClock([this] { return m_nowUs.load(); });
        m_stream->setVideoSink(&m_sink);
        QObject::connect(&m_sink, &QVideoSink::videoFrameChanged, &m_sink, [this](const QVideoFrame &frame) {
            m_received.stamps << frame.startTime();
            m_received.last = frame.toImage();
        });
    }

    void TearDown() override
    {
        m_stream.reset();
        cameratest::ManagerFixture::TearDown();
    }

    // Moves the clock to `us` and waits for the frame due by then.
    bool frameAt(qint64 us)
    {
        const int before = int(m_received.stamps.size());
        m_nowUs = us;
        return QTest::qWaitFor([&] { return m_received.stamps.size() > before; }, 5000);
    }

    std::atomic<qint64> m_nowUs{1'000'000};
    QVideoSink m_sink;
    std::unique_ptr<SimCaptureStream> m_stream;
    Received m_received;
};

TEST_F(SimStream, FramesKeepTheirTimesAndMissedOnesAreCounted)
{
    const QSize size(1280, 720);
    m_stream->setCameraFormat(CameraFormat{size, QVideoFrameFormat::Format_Jpeg, 30, 30});
    m_stream->setActive(true); // the stream starts at 1 s on its clock

    ASSERT_TRUE(frameAt(1'000'000 + kIntervalUs));
    EXPECT_EQ(m_stream->framesMissed(), 0);

    // The receiving thread is held up for five frame times and a bit: the frames in the three
    // buffers come now, in order and with their own times; the two frame times after them found
    // every buffer full.
    m_nowUs = 1'000'000 + 6 * kIntervalUs + 20'000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_received.stamps.size() >= 4; }, 5000));
    EXPECT_EQ(m_stream->framesMissed(), 2);
    // The frames after keep their times: the hold does not put them late.
    ASSERT_TRUE(frameAt(1'000'000 + 7 * kIntervalUs));
    EXPECT_EQ(m_stream->framesMissed(), 2);
    EXPECT_EQ(m_received.stamps,
              QList<qint64>({kIntervalUs, 2 * kIntervalUs, 3 * kIntervalUs, 4 * kIntervalUs, 7 * kIntervalUs}));

    // Each frame shows the scene at the time it carries.
    EXPECT_EQ(m_received.last.convertToFormat(QImage::Format_ARGB32),
              SimScene().render(size, 7 * kIntervalUs / 1000));
    EXPECT_EQ(m_stream->framesSent(), 5);
}

// A 4K frame can take longer to draw than a frame lasts. The thread frames arrive on (the GUI
// thread, which also takes the processed pictures back for the preview and the recording) must
// not wait for it: the frame comes out once drawn, late, still carrying the time it was due.
TEST_F(SimStream, AFrameStillBeingDrawnDoesNotHoldTheReceivingThread)
{
    std::promise<void> open;
    std::shared_future<void> drawn = open.get_future().share();
    std::atomic<int> drawingsBegun{0};
    // Held until the test lets it go; a stream that waits for it is let go after a while, so
    // that it fails instead of hanging.
    m_stream->setDrawingHook([drawn, &drawingsBegun] {
        ++drawingsBegun;
        drawn.wait_for(std::chrono::seconds(5));
    });
    m_stream->setCameraFormat(CameraFormat{QSize(1280, 720), QVideoFrameFormat::Format_Jpeg, 30, 30});
    m_stream->setActive(true);

    m_nowUs = 1'000'000 + kIntervalUs; // the first frame is due
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawingsBegun.load() > 0; }, 10000));
    int turns = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] { ++turns; });
    ticks.start(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return turns >= 3; }, 10000));
    EXPECT_TRUE(m_received.stamps.isEmpty()) << "the receiving thread waited for the drawing";

    open.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_received.stamps.isEmpty(); }, 10000));
    EXPECT_EQ(m_received.stamps.first(), kIntervalUs);
    EXPECT_EQ(m_stream->framesMissed(), 0);
}

} // namespace
