// What a recording leaves when its process dies, and what a recording that ended normally offers a
// player: its whole length, and seeking into it, with an index that states both.

#include "RecorderFixture.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"
#include "support/BuildPaths.h"

#include "support/MessageCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QtEndian>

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
const auto kIsoContainers = ::testing::Values(ContainerCase{"Mpeg4", "mp4"}, ContainerCase{"QuickTime", "mov"});

// The top-level boxes of an MPEG-4 or QuickTime file, and what its movie header states.
struct IsoLayout {
    QStringList boxes;
    double movieSeconds = -1; // the "mvhd" duration, -1 when there is none
};

IsoLayout isoLayout(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    const auto u32 = [&](qint64 at) { return qint64(qFromBigEndian<quint32>(data.constData() + at)); };
    const auto u64 = [&](qint64 at) { return qint64(qFromBigEndian<quint64>(data.constData() + at)); };
    IsoLayout layout;
    for (qint64 at = 0; at + 8 <= data.size();) {
        qint64 size = u32(at);
        const QByteArray type = data.mid(int(at + 4), 4);
        qint64 header = 8;
        if (size == 1 && at + 16 <= data.size()) {
            size = u64(at + 8);
            header = 16;
        } else if (size == 0) {
            size = data.size() - at;
        }
        if (size < header)
            break;
        layout.boxes << QString::fromLatin1(type);
        if (type == "moov") {
            for (qint64 in = at + header; in + 8 <= at + size && in + 8 <= data.size();) {
                const qint64 inner = u32(in);
                if (inner < 8)
                    break;
                if (data.mid(int(in + 4), 4) == "mvhd" && in + 40 <= data.size()) {
                    const bool wide = data[int(in + 8)] == 1;
                    const qint64 timescale = wide ? u32(in + 28) : u32(in + 20);
                    const qint64 duration = wide ? u64(in + 32) : u32(in + 24);
                    if (timescale > 0)
                        layout.movieSeconds = double(duration) / double(timescale);
                }
                in += inner;
            }
        }
        at += size;
    }
    return layout;
}

class KilledRecordingTest : public RecorderFixture, public ::testing::WithParamInterface<ContainerCase> {};

// The child records five seconds and goes on recording; killed, it has no chance to finish the
// file, which must still play up to its last whole second or two.
TEST_P(KilledRecordingTest, FilePlaysUpToItsLastSeconds)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QString::fromUtf8(buildpaths::recordingChild),
                {folder(), QString::fromLatin1(GetParam().setting), QStringLiteral("5")});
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
    const QString path = stopAndFinish(*recorder);

    EXPECT_NEAR(statedDuration(path), 5.0, 0.1);
    if (QByteArray(GetParam().setting) != "mkv") {
        // Fragments kept the recording safe while it ran; the finished file has one index, in front,
        // that states the whole length for players and editors that read nothing else.
        const IsoLayout layout = isoLayout(path);
        EXPECT_FALSE(layout.boxes.contains(QStringLiteral("moof"))) << layout.boxes.join(u' ').toStdString();
        EXPECT_FALSE(layout.boxes.contains(QStringLiteral("mfra"))) << layout.boxes.join(u' ').toStdString();
        ASSERT_TRUE(layout.boxes.contains(QStringLiteral("moov")));
        EXPECT_LT(layout.boxes.indexOf(QStringLiteral("moov")), layout.boxes.indexOf(QStringLiteral("mdat")));
        EXPECT_NEAR(layout.movieSeconds, 5.0, 2.0 / 30);
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
    }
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

namespace {

class FailedRewriteTest : public RecorderFixture, public ::testing::WithParamInterface<ContainerCase> {};

// The rewrite into a single index fails once it has begun: the fragmented file, complete as it was
// before, stays in place and plays, nothing half-written is left beside it, and the log says why.
TEST_P(FailedRewriteTest, KeepsTheFragmentedFile)
{
    m_environment.failRewrite = true;
    auto recorder = makeRecorder(QString::fromLatin1(GetParam().setting));
    ASSERT_TRUE(recorder->start());
    pushFrames(*recorder, 90, 33'333, true);
    m_clock.advanceUs(33'333);
    test::MessageCapture log(true);
    const QString path = stopAndFinish(*recorder);

    EXPECT_TRUE(log.contains(QStringLiteral("录制文件保留为分片格式"))) << log.texts().join(u'\n').toStdString();
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
    EXPECT_TRUE(isoLayout(path).boxes.contains(QStringLiteral("moof")));
    EXPECT_NEAR(statedDuration(path), 3.0, 0.1);
    const ProbedFile file = probeFile(path);
    EXPECT_TRUE(file.decodedToEnd);
    EXPECT_EQ(file.framePts.size(), 90u);
    bool toEnd = false;
    EXPECT_FALSE(pictureTimesFrom(path, 1.5, &toEnd).empty());
    EXPECT_TRUE(toEnd);
}

INSTANTIATE_TEST_SUITE_P(Containers, FailedRewriteTest, kIsoContainers, kContainerName);

} // namespace
