// The program ended by a signal, as a session that logs out or shuts down ends it: the real main()
// on the simulated camera, recording, run as a child process from a folder of its own.

#include "AppTestFiles.h"
#include "../video/MediaProbe.h"
#include "support/BuildPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using apptest::readFile;
using apptest::writeFile;

// Runs the event loop until `done` holds or the time is up. What it waits for is mostly the
// program's files, which post no event: a timer wakes the loop to look, so that the test sleeps
// between looks rather than spin on a core the program needs.
template <class Done>
bool waitUntil(Done done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer look;
    look.start(20);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Far below the minute the held close of the second case lasts, far above what the close needs
// on an idle machine.
constexpr int kEndsWithinMs = 20'000;

class SignalCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_program = m_dir.filePath(QStringLiteral("marovel"));
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(buildpaths::startupProbe), m_program));
        writeFile(file(QStringLiteral("CameraConfig.ini")), "[UIConfig]\nLastSceneIndex=3\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The plug-in server takes a free port itself and the probe says which.
        env.insert(QStringLiteral("MAROVEL_PROBE_ANY_IPC_PORT"), QStringLiteral("1"));
        env.insert(QStringLiteral("MAROVEL_PROBE_RECORD"), file(QStringLiteral("record.txt")));
        env.insert(QStringLiteral("MAROVEL_SIMULATED_CAMERA"), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), file(QStringLiteral("xdg")));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_dir.path());
    }

    void TearDown() override
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Starts the program and opens the plug-in socket to it.
    void startAndConnect()
    {
        m_process.start(m_program, {});
        ASSERT_TRUE(m_process.waitForStarted());
        ASSERT_TRUE(waitUntil(
            [&] {
                const QStringList ports = recorded().filter(QRegularExpression(QStringLiteral("^ipc port \\d+$")));
                if (!ports.isEmpty())
                    m_port = ports.first().mid(9).toInt();
                return m_port > 0;
            },
            30'000))
            << "the plug-in server never listened";
        ASSERT_TRUE(waitUntil(
            [&] {
                if (m_socket.state() == QAbstractSocket::UnconnectedState)
                    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
                return m_socket.state() == QAbstractSocket::ConnectedState;
            },
            30'000))
            << "the plug-in socket never opened";
    }

    // Sends a command and returns its reply, or an empty object when none came in time.
    QJsonObject request(const QString &command, const QJsonObject &params, int timeoutMs)
    {
        const int id = ++m_lastId;
        QJsonObject reply;
        const QMetaObject::Connection listening =
            QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [&](const QString &text) {
                const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
                if (message.value(QStringLiteral("id")).toInt() == id)
                    reply = message;
            });
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("cmd"), command},
                                                                             {QStringLiteral("params"), params},
                                                                             {QStringLiteral("id"), id}})
                                                       .toJson(QJsonDocument::Compact)));
        waitUntil([&] { return !reply.isEmpty(); }, timeoutMs);
        QObject::disconnect(listening);
        return reply;
    }

    // Starts the program, waits for its camera and starts a recording through the plug-in socket;
    // returns once the recording's file, read as it is being written, holds a second of pictures.
    void startRecording()
    {
        startAndConnect();
        ASSERT_FALSE(HasFatalFailure());
        QJsonObject state;
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [&](const QString &text) {
            const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
            if (reply.value(QStringLiteral("id")).toInt() == 1)
                state = reply.value(QStringLiteral("data")).toObject();
        });
        ASSERT_TRUE(waitUntil(
            [&] {
                if (state.value(QStringLiteral("deviceConnected")).toBool())
                    return true;
                m_socket.sendTextMessage(QStringLiteral(R"({"cmd":"getState","id":1})"));
                waitUntil([] { return false; }, 100);
                return false;
            },
            30'000))
            << "the simulated camera never opened";
        // The preview is off in a first start; without it no picture reaches the recorder.
        m_socket.sendTextMessage(QStringLiteral(R"({"cmd":"togglePreview","params":{"on":true},"id":2})"));
        m_socket.sendTextMessage(QStringLiteral(R"({"cmd":"toggleRecord","params":{"on":true},"id":3})"));
        ASSERT_TRUE(waitUntil(
            [&] {
                m_recording = recordingFile();
                return !m_recording.isEmpty() && videotest::probeFile(m_recording).videoSeconds >= 1.0;
            },
            30'000))
            << "no recording was written: " << [&] {
                   QStringList files;
                   QDirIterator it(m_dir.path(), QDir::Files, QDirIterator::Subdirectories);
                   while (it.hasNext())
                       files << it.next();
                   return files.join(QLatin1Char(' ')).toStdString() + "\n"
                       + m_process.readAllStandardError().right(3000).toStdString();
               }();
    }

    QString recordingFile() const
    {
        QDirIterator it(m_dir.path(), {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    QStringList recorded() const
    {
        return QString::fromUtf8(readFile(file(QStringLiteral("record.txt")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir m_dir;
    QString m_program;
    int m_port = 0;
    int m_lastId = 1000;
    QProcess m_process;
    QWebSocket m_socket;
    QString m_recording;
};

TEST_F(SignalCloseTest, TerminationClosesAsTheCloseButtonAndExitsWithZero)
{
    startRecording();
    ASSERT_FALSE(HasFatalFailure());
    QSettings(file(QStringLiteral("CameraConfig.ini")), QSettings::IniFormat).remove(QStringLiteral("UIConfig/LastSceneIndex"));

    // The close waits at most 2.5 s (and a second more) for the file; the rest of its work takes
    // CPU time, which a machine with every core busy hands out slowly. The bound tells a close that
    // ends from one that waits without end, not how fast the machine is.
    QElapsedTimer ended;
    ended.start();
    m_process.terminate(); // SIGTERM
    ASSERT_TRUE(m_process.waitForFinished(kEndsWithinMs)) << "still running " << kEndsWithinMs << " ms after SIGTERM";
    EXPECT_LT(ended.elapsed(), kEndsWithinMs);
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 0);

    const QSettings settings(file(QStringLiteral("CameraConfig.ini")), QSettings::IniFormat);
    EXPECT_TRUE(settings.contains(QStringLiteral("UIConfig/LastSceneIndex"))) << "the close did not write the settings";

    const videotest::ProbedFile recording = videotest::probeFile(m_recording);
    EXPECT_TRUE(recording.decodedToEnd);
    EXPECT_TRUE(recording.warnings.isEmpty()) << recording.warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(recording.videoSeconds, 1.0);
    // Finalised: the container states the length it holds.
    EXPECT_NEAR(videotest::statedDuration(m_recording), recording.videoSeconds, 0.5);
}

TEST_F(SignalCloseTest, SecondSignalDuringTheCloseEndsAtOnce)
{
    m_process.setProcessEnvironment([&] {
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert(QStringLiteral("MAROVEL_PROBE_SLOW_CLOSE_MS"), QStringLiteral("60000"));
        return env;
    }());
    startRecording();
    ASSERT_FALSE(HasFatalFailure());

    m_process.terminate();
    ASSERT_TRUE(waitUntil([&] { return recorded().contains(QStringLiteral("close started")); }, 10'000));
    // The close holds for a minute; ended at once by the signal, the process is gone long before
    // that, however busy the machine.
    QElapsedTimer ended;
    ended.start();
    m_process.terminate();
    ASSERT_TRUE(m_process.waitForFinished(kEndsWithinMs));
    EXPECT_LT(ended.elapsed(), kEndsWithinMs);
    EXPECT_EQ(m_process.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(recorded().contains(QStringLiteral("close held up")));
    // Cut like a crash, the recording still plays up to its last whole fragment.
    const videotest::ProbedFile recording = videotest::probeFile(m_recording);
    EXPECT_TRUE(recording.decodedToEnd);
    EXPECT_GE(recording.videoSeconds, 1.0);
}

// Another program puts a FIFO in the place of "CameraConfig.ini" while the program runs. The next
// setting written (choosing a scene writes which one it is) would hold the GUI thread in the open
// for good, and a SIGTERM then would not end the program: the window keeps answering, the FIFO is
// left alone and the signal ends the program as the close button does.
TEST_F(SignalCloseTest, SettingsFileReplacedByAFifoWhileRunningHoldsNothingUp)
{
    const QString userDir = file(QStringLiteral("xdg/QWV/Marovel/json_517"));
    ASSERT_TRUE(QDir().mkpath(userDir));
    writeFile(userDir + QStringLiteral("/CameraSceneConfig.json"),
              "\xEF\xBB\xBF{\"scene_1\": {\"scene_valid\": true, \"scene_name\": \"one\"}}");
    startAndConnect();
    ASSERT_FALSE(HasFatalFailure());
    // The scenes are read by a task of the start; the choice is taken once they are there.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonObject reply = request(QStringLiteral("listScenes"), {}, 5'000);
            return reply.value(QStringLiteral("status")).toString() == QStringLiteral("ok")
                   && QJsonDocument(reply).toJson().contains("\"one\"");
        },
        30'000))
        << "the scenes were never listed";

    const QString ini = file(QStringLiteral("CameraConfig.ini"));
    ASSERT_TRUE(QFile::remove(ini));
    ASSERT_EQ(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);

    const QJsonObject chosen = request(QStringLiteral("selectScene"), QJsonObject{{QStringLiteral("index"), 0}}, kEndsWithinMs);
    EXPECT_EQ(chosen.value(QStringLiteral("status")).toString(), QStringLiteral("ok")) << "no answer to the choice";
    const QJsonObject state = request(QStringLiteral("getState"), {}, kEndsWithinMs);
    EXPECT_EQ(state.value(QStringLiteral("status")).toString(), QStringLiteral("ok")) << "the window stopped answering";

    m_process.terminate(); // SIGTERM
    const bool ended = m_process.waitForFinished(kEndsWithinMs);
    if (!ended) {
        // Releases a read that waits on the FIFO, so that the case ends.
        const int fd = ::open(QFile::encodeName(ini).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    ASSERT_TRUE(ended) << "still running " << kEndsWithinMs << " ms after SIGTERM";
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(m_process.readAllStandardError()).contains(QStringLiteral("[Configer] 配置文件已不是可读的普通文件")))
        << "the settings were never written after the FIFO came";
    struct stat st {};
    EXPECT_TRUE(::lstat(QFile::encodeName(ini).constData(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

} // namespace
