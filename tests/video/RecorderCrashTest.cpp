// What a recording leaves when its process dies, and what a recording that ended normally offers a
// player: its whole length, and seeking into it.

#include "RecorderFixture.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"

#include <QProcess>

#include <optional>

using namespace videotest;
using namespace platform::sim;

namespace {

struct ContainerCase {
    const char *name;
    const char *setting;
};

const auto kContainers = ::testing::Values(ContainerCase{"Mpeg4", "mp4"}, ContainerCase{"QuickTime", "mov"},
                                           ContainerCase{"Matroska", "mkv"});
const auto kContainerName = [](const auto &info) { return std::string(info.param.name); };

class KilledRecordingTest : public RecorderFixture, public ::testing::WithParamInterface<ContainerCase> {};

// The child records five seconds and goes on recording; killed, it has no chance to finish the
// file, which must still play up to its last whole second or two.
TEST_P(KilledRecordingTest, FilePlaysUpToItsLastSeconds)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(MAROVEL_RECORDING_CHILD), {folder(), QString::fromLatin1(GetParam().setting), QStringLiteral("5")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    QDeadlineTimer deadline(90'000);
    while (!out.contains('\n') && child.state() == QProcess::Running && !deadline.hasExpired()) {
        child.waitForReadyRead(500);
        out += child.readAllStandardOutput();
    }
    ASSERT_TRUE(out.startsWith("ready ")) << "the file never held its first seconds: " << out.toStdString()
                                          << child.readAllStandardError().right(2000).toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10'000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const ProbedFile file = probeFile(QString::fromLocal8Bit(out.mid(6).trimmed()));
    ASSERT_TRUE(file.opened);
    EXPECT_TRUE(file.decodedToEnd);
    EXPECT_EQ(file.width, 640);
    EXPECT_EQ(file.height, 360);
    EXPECT_GE(file.videoSeconds, 3.0);
    EXPECT_GE(file.audioSeconds(), 3.0);
    for (std::size_t i = 1; i < file.frameLuma.size() && i < 100; ++i)
        EXPECT_GT(file.frameLuma[i], file.frameLuma[i - 1]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Containers, KilledRecordingTest, kContainers, kContainerName);

class StoppedRecordingTest : public RecorderFixture, public ::testing::WithParamInterface<ContainerCase> {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        m_rig = SimRig::create();
        m_rig->setAudioClock(m_clock.function());
        m_services.emplace(m_rig->services());
        SimAudioEndpoint mic;
        mic.id = QStringLiteral("{0.0.1.00000000}.{mic}");
        mic.name = QStringLiteral("Microphone (Kestrova Live Camera)");
        m_rig->addAudioEndpoint(mic);
        m_rig->setCaptureTone(mic.id, SimToneStream::Tone());
    }

    std::shared_ptr<SimRig> m_rig;
    std::optional<platform::ScopedServices> m_services;
};

TEST_P(StoppedRecordingTest, StatesItsLengthAndSeeksToTheMiddle)
{
    auto recorder = makeRecorder(QString::fromLatin1(GetParam().setting));
    recorder->setAudioEnabled(true);
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 150, 33'333, true);
    m_clock.advanceUs(33'333);
    const QString path = recorder->stop();

    EXPECT_NEAR(statedDuration(path), 5.0, 0.1);
    const ProbedFile file = probeFile(path);
    EXPECT_TRUE(file.decodedToEnd);
    EXPECT_EQ(file.framePts.size(), 150u);
    EXPECT_NEAR(file.videoSeconds, 5.0, 0.1);
    EXPECT_NEAR(file.audioSeconds(), 5.0, 0.1);

    bool toEnd = false;
    const std::vector<double> times = pictureTimesFrom(path, 2.5, &toEnd);
    EXPECT_TRUE(toEnd);
    ASSERT_FALSE(times.empty());
    // Decoding starts at the key frame before 2.5 s; there is one every second.
    EXPECT_LE(times.front(), 2.5 + 1e-3);
    EXPECT_GT(times.front(), 1.4);
    EXPECT_NEAR(times.back(), file.framePts.back(), 1e-3);
    EXPECT_EQ(times.size(), std::size_t(std::llround((times.back() - times.front()) / (1.0 / 30))) + 1);
}

INSTANTIATE_TEST_SUITE_P(Containers, StoppedRecordingTest, kContainers, kContainerName);

} // namespace
