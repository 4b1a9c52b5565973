#include "RecorderFixture.h"

#include "video/RecordFormat.h"
#include "video/RecordingEncoder.h"

#include <QDir>
#include <QPainter>

#include <chrono>
#include <thread>

namespace videotest {

QImage indexedFrame(int index, const QSize &size, QImage::Format format)
{
    QImage image(size, format);
    const int level = 20 + 3 * index;
    image.fill(QColor(level, level, level));
    // Some detail, so that the encoder has something to do.
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 8, size.height() / 8), QColor(200, 40, 40));
    return image;
}

void RecorderFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_environment.monotonic = m_clock.function();
    takeProbeWarnings();
}

QString stopAndFinish(CameraRecorder &recorder, ManualClock *clock)
{
    QStringList finished;
    const auto connection = QObject::connect(&recorder, &CameraRecorder::recordingFinished,
                                             [&finished](const QString &path, bool) { finished << path; });
    const QString path = recorder.stop();
    if (!path.isEmpty()) {
        // A few tens of ms are enough: the encoder's next read then finds the capture's sound up to
        // past the stop. Further on, with the encoder still working through a long queue on a busy
        // machine, the clock would pass the 200 ms after which sound is encoded on without
        // pictures, and the file would end with the last picture held for it.
        qint64 movedUs = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                if (clock && movedUs < 50'000) {
                    clock->advanceUs(1000);
                    movedUs += 1000;
                }
                return finished.contains(path);
            },
            60000))
            << path.toStdString();
    }
    QObject::disconnect(connection);
    return path;
}

void waitForFinishedFiles()
{
    EXPECT_TRUE(RecordingEncoder::waitForRetired(60000));
}

void RecorderFixture::TearDown()
{
    waitForFinishedFiles();
    const QStringList warnings = takeProbeWarnings();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

std::unique_ptr<CameraRecorder> RecorderFixture::makeRecorder(const QString &formatText)
{
    auto recorder = std::make_unique<CameraRecorder>(nullptr, m_environment);
    recorder->setOutputDirectory(folder());
    if (!formatText.isEmpty()) {
        const RecordFormat f = recordFormatFromText(formatText);
        recorder->setMediaFormat(f.format);
        recorder->setFileExtension(f.extension);
    }
    recorder->setExternalFrameMode(true);
    return recorder;
}

void pushAccepted(CameraRecorder &recorder, const QImage &image, qint64 startTimeUs)
{
    // The encoder refuses pictures while its queue is full; a test that wants every picture in the
    // file offers it again until it is taken.
    for (;;) {
        const int dropped = recorder.refusedFrameCount();
        recorder.pushFrame(image, startTimeUs);
        if (recorder.refusedFrameCount() == dropped || !recorder.isRecording())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void RecorderFixture::pushFrames(CameraRecorder &recorder, int count, qint64 stepUs, bool withTimes, int firstIndex,
                                 qint64 firstTimeUs, const QSize &size)
{
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            m_clock.advanceUs(stepUs);
        pushAccepted(recorder, indexedFrame(firstIndex + i, size), withTimes ? firstTimeUs + i * stepUs : -1);
    }
}

RecordingEncoder::Settings RecorderFixture::smallSoundSettings(const QString &fileName, const QString &muxer) const
{
    RecordingEncoder::Settings settings;
    settings.path = QDir(folder()).filePath(fileName);
    settings.muxer = muxer;
    settings.sourceFps = 30;
    settings.quality = QMediaRecorder::VeryLowQuality;
    settings.resolution = QSize(64, 36);
    settings.audio = true;
    settings.originUs = m_clock.nowUs();
    settings.environment = m_environment;
    return settings;
}

} // namespace videotest
