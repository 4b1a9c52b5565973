#pragma once

#include "MediaProbe.h"
#include "video/CameraRecorder.h"
#include "video/FrameTimeline.h"
#include "video/RecorderEnvironment.h"
#include "video/RecordingEncoder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace videotest {

// A monotonic clock that moves only when the test moves it.
class ManualClock {
public:
    platform::MonotonicClock function() const
    {
        auto now = m_now;
        return [now] { return now->load(); };
    }
    void advanceUs(qint64 us) { *m_now += us; }
    qint64 nowUs() const { return m_now->load(); }

private:
    std::shared_ptr<std::atomic<qint64>> m_now = std::make_shared<std::atomic<qint64>>(5'000'000);
};

// Runs the event loop until `done` holds or the time is up. What it waits for mostly turns on the
// encoder's thread, which posts no event: a short timer wakes the loop to look, so that it sleeps
// between looks rather than spin on a core the encoder needs.
template <class Done>
bool waitUntil(Done done, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer look;
    look.start(2);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A picture whose grey level rises with its index, so that the order survives encoding.
QImage indexedFrame(int index, const QSize &size = QSize(640, 360), QImage::Format format = QImage::Format_RGB32);

// A picture placed at `mediaUs` on the time line as if by its arrival, with no time of its own.
inline FrameTimeline::Placed placedAt(qint64 mediaUs)
{
    return {mediaUs, -1, false};
}

// Pushes the picture, offering it again while the encoder's queue is full.
void pushAccepted(CameraRecorder &recorder, const QImage &image, qint64 startTimeUs);

// Stops the recording and runs the event loop until its file is finished; the stopped path. With
// `clock`, the clock runs on meanwhile as it does on a machine: the encoder waits at a stop until
// the capture has handed over the sound heard by then, and a clock held still would keep it
// waiting for its whole limit.
QString stopAndFinish(CameraRecorder &recorder, ManualClock *clock = nullptr);
// Waits until the files of every recording that has ended are finished.
void waitForFinishedFiles();

class RecorderFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // Every file the case read back decoded without a warning.
    void TearDown() override;

    // A recorder in external-frame mode writing into the test's folder; `formatText` as the
    // record-format setting ("" keeps the recorder's default format).
    std::unique_ptr<CameraRecorder> makeRecorder(const QString &formatText = QStringLiteral("mp4"));
    // Pushes `count` indexed pictures, moving the clock `stepUs` before each one after the first;
    // with `withTimes` each carries its start time (`firstTimeUs` + i * stepUs).
    void pushFrames(CameraRecorder &recorder, int count, qint64 stepUs, bool withTimes, int firstIndex = 0,
                    qint64 firstTimeUs = 0, const QSize &size = QSize(640, 360));
    QString folder() const { return m_dir.path() + QStringLiteral("/recordings"); }
    QString stopAndFinish(CameraRecorder &recorder) { return videotest::stopAndFinish(recorder, &m_clock); }
    // An encoder's settings for small pictures at 30 FPS with sound, writing `fileName` in the
    // test's folder with `muxer`, from the clock's present on.
    RecordingEncoder::Settings smallSoundSettings(const QString &fileName, const QString &muxer) const;

    QTemporaryDir m_dir;
    ManualClock m_clock;
    RecorderEnvironment m_environment;
};

} // namespace videotest
