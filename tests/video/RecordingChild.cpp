// A process that records and is then killed by the test that started it.
//
//   video_recording_child <folder> <record format> <seconds>
//
// Records `seconds` of 640 × 360 pictures with the simulated microphone's tone on a clock of its
// own, records on until its file holds all but the last two of those seconds, prints "ready <path>"
// and then records on, without end, until it is killed.

#include "MediaProbe.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"
#include "video/CameraRecorder.h"
#include "video/RecordFormat.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

QImage picture(int index)
{
    QImage image(640, 360, QImage::Format_RGB32);
    const int level = 20 + 2 * (index % 100);
    image.fill(QColor(level, level, level));
    QPainter(&image).fillRect(QRect(0, 0, 80, 45), QColor(200, 40, 40));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString formatText = QString::fromLocal8Bit(argv[2]);
    const int seconds = QByteArray(argv[3]).toInt();

    auto now = std::make_shared<std::atomic<qint64>>(5'000'000);
    const platform::MonotonicClock clock = [now] { return now->load(); };
    auto rig = platform::sim::SimRig::create();
    rig->setAudioClock(clock);
    platform::ScopedServices services(rig->services());
    platform::sim::SimAudioEndpoint mic;
    mic.id = QStringLiteral("{0.0.1.00000000}.{mic}");
    mic.name = QStringLiteral("Microphone (Kestrova Live Camera)");
    rig->addAudioEndpoint(mic);
    rig->setCaptureTone(mic.id, platform::sim::SimToneStream::Tone());

    RecorderEnvironment environment;
    environment.monotonic = clock;
    CameraRecorder recorder(nullptr, environment);
    recorder.setOutputDirectory(folder);
    const RecordFormat format = recordFormatFromText(formatText);
    recorder.setMediaFormat(format.format);
    recorder.setFileExtension(format.extension);
    recorder.setExternalFrameMode(true);
    recorder.setAudioEnabled(true);
    if (!recorder.start())
        return 3;

    const qint64 stepUs = 33'333;
    int index = 0;
    const auto push = [&] {
        if (index > 0)
            *now += stepUs;
        // The encoder refuses pictures while its queue is full; every picture is offered until taken.
        for (;;) {
            const int dropped = recorder.refusedFrameCount();
            recorder.pushFrame(picture(index), index * stepUs);
            if (recorder.refusedFrameCount() == dropped)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++index;
    };
    const int frames = seconds * 30;
    while (index < frames)
        push();

    // The file is read while it is being written, as a player would after a crash, and the
    // recording goes on meanwhile: the recorder may hold the latest sound until time has moved on
    // past it (a loaded machine can leave the microphone unread until the last picture is in), and
    // on this clock time moves only with the pictures.
    const QDir dir(folder);
    const QString path = dir.filePath(dir.entryList(QDir::Files).value(0));
    QDeadlineTimer deadline(60'000);
    for (;;) {
        push();
        const videotest::ProbedFile file = videotest::probeFile(path);
        if (file.videoSeconds >= seconds - 2 && file.audioSeconds() >= seconds - 2)
            break;
        if (deadline.hasExpired())
            return 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("ready %s\n", QFile::encodeName(path).constData());
    std::fflush(stdout);
    for (;;)
        push();
}
