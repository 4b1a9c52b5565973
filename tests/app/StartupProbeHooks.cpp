// Linked into the start-up probe beside the real main(): scripts the virtual-camera system and
// the end of the event loop from environment variables, and records what happened in a file
// the test reads afterwards.
//
//   MAROVEL_PROBE_RECORD            file that receives one line per event
//   MAROVEL_PROBE_DEVICES           ';'-separated friendly names of the video inputs
//   MAROVEL_PROBE_REGISTER_RESULT   "1": the registration tool succeeds and the filter shows up
//   MAROVEL_PROBE_EXIT_CODE         the event loop returns this code shortly after it starts
//   MAROVEL_PROBE_SET_ON_QUIT       "Group/Key=value": written through Configer as the loop ends
//   MAROVEL_PROBE_DEFAULT_SOFTCAM   "1": this machine's own virtual-camera system, not the script
//   MAROVEL_PROBE_SLOW_CLOSE_MS     the main window's close waits this long before it starts, as
//                                   a recording that takes long to finish would make it
//   MAROVEL_PROBE_LOOPBACK          "1": the virtual camera is a loopback module; the devices are
//                                   its nodes, and every program start is recorded
//   MAROVEL_PROBE_ANY_IPC_PORT      "1": the plug-in server listens on any free port, taken by
//                                   itself (never one the test picked and let go, which another
//                                   program may take meanwhile), and "ipc port N" is recorded

#include "app/Configer.h"
#include "app/TranslationManager.h"
#include "ipc/CameraIpcServer.h"
#include "platform/SoftcamSystem.h"

#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>

namespace {

void record(const QString &line)
{
    const QByteArray path = qgetenv("MAROVEL_PROBE_RECORD");
    if (path.isEmpty())
        return;
    if (FILE *f = std::fopen(path.constData(), "a")) {
        std::fputs(line.toUtf8().constData(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

// A machine whose regsvr32 starts and ends at once; the DLL shows up in the device list once a
// registration succeeded.
class ScriptedSoftcamSystem : public SoftcamSystem {
public:
    bool videoInputFriendlyNames(const std::function<bool(const QString &name)> &visit) override
    {
        QStringList names = qEnvironmentVariable("MAROVEL_PROBE_DEVICES").split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (m_registered)
            names << QStringLiteral("Softcam");
        record(QStringLiteral("enumerate"));
        for (const QString &name : names) {
            if (visit(name))
                break;
        }
        return !names.isEmpty();
    }
    Folder systemDirectory(quint32) override { return {kSystem, quint32(kSystem.size()), 0}; }
    Folder systemWow64Directory(quint32) override { return {kWow64, quint32(kWow64.size()), 0}; }
    Start shellExecute(const QString &, const QString &file, const QString &parameters, int) override
    {
        const bool unregister = parameters.startsWith(QLatin1String("/s /u "));
        const bool x32 = file.startsWith(kWow64);
        QString dll = parameters.mid(parameters.indexOf(QLatin1Char('"')) + 1);
        dll.chop(1);
        record(QStringLiteral("%1 %2 %3").arg(unregister ? "unregister" : "register", x32 ? "x32" : "x64", dll));
        m_lastOk = qEnvironmentVariable("MAROVEL_PROBE_REGISTER_RESULT") == QLatin1String("1");
        m_registered = m_registered || m_lastOk;
        return {true, this, 0};
    }
    Wait waitForProcess(Process, quint32) override { return {true, m_lastOk ? 0u : 4u}; }
    void closeProcess(Process) override {}

private:
    const QString kSystem = QStringLiteral("/probe/system32");
    const QString kWow64 = QStringLiteral("/probe/syswow64");
    bool m_registered = false;
    bool m_lastOk = false;
};

// A machine whose virtual camera is the loopback module: loading it would start a program.
class ScriptedLoopbackSystem : public SoftcamSystem {
public:
    bool videoInputFriendlyNames(const std::function<bool(const QString &name)> &visit) override
    {
        const QStringList names = qEnvironmentVariable("MAROVEL_PROBE_DEVICES").split(QLatin1Char(';'), Qt::SkipEmptyParts);
        record(QStringLiteral("enumerate"));
        for (const QString &name : names) {
            if (visit(name))
                break;
        }
        return !names.isEmpty();
    }
    Registration registration() const override { return Registration::LoopbackModule; }
    // The listed nodes are free to write.
    DeviceState virtualCameraState(const QString &name) override
    {
        const QStringList names = qEnvironmentVariable("MAROVEL_PROBE_DEVICES").split(QLatin1Char(';'), Qt::SkipEmptyParts);
        const bool listed = std::any_of(names.begin(), names.end(),
                                        [&name](const QString &node) { return node.contains(name, Qt::CaseInsensitive); });
        return listed ? DeviceState::Writable : DeviceState::Missing;
    }
    Run runProgram(const QString &program, const QStringList &arguments, int) override
    {
        record(QStringLiteral("run %1 %2").arg(program, arguments.join(QLatin1Char(' '))));
        return {};
    }
};

// A destructor that must never run: the process ends without them.
struct DestructorWitness {
    ~DestructorWitness() { record(QStringLiteral("destructor: static object")); }
} g_witness;

struct InstallScriptedSystem {
    InstallScriptedSystem()
    {
        if (qEnvironmentVariable("MAROVEL_PROBE_LOOPBACK") == QLatin1String("1"))
            setSoftcamSystem(new ScriptedLoopbackSystem);
        else if (qEnvironmentVariable("MAROVEL_PROBE_DEFAULT_SOFTCAM") != QLatin1String("1"))
            setSoftcamSystem(new ScriptedSoftcamSystem);
    }
} g_install;

// Notes the start of the main window's close and holds it up for the time asked.
class SlowClose : public QObject {
public:
    explicit SlowClose(int ms) : m_ms(ms) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && watched->inherits("MainWindow")) {
            record(QStringLiteral("close started"));
            QThread::msleep(unsigned(m_ms));
            record(QStringLiteral("close held up"));
        }
        return false;
    }

private:
    int m_ms;
};

// Records the plug-in server's port once the window has started it.
void recordIpcPort()
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            const auto *server = w->findChild<CameraIpcServer *>();
            if (server && server->listeningPort() > 0) {
                record(QStringLiteral("ipc port %1").arg(server->listeningPort()));
                poll->deleteLater();
                return;
            }
        }
    });
    poll->start();
}

void hookApplication()
{
    if (qEnvironmentVariable("MAROVEL_PROBE_ANY_IPC_PORT") == QLatin1String("1")) {
        CameraIpcServer::setPortOverride(0);
        recordIpcPort();
    }
    bool slow = false;
    const int slowCloseMs = qEnvironmentVariableIntValue("MAROVEL_PROBE_SLOW_CLOSE_MS", &slow);
    if (slow)
        qApp->installEventFilter(new SlowClose(slowCloseMs));
    QObject::connect(qApp, &QObject::destroyed, [] { record(QStringLiteral("destructor: application")); });
    bool ok = false;
    const int exitCode = qEnvironmentVariableIntValue("MAROVEL_PROBE_EXIT_CODE", &ok);
    if (!ok)
        return;
    QTimer::singleShot(50, qApp, [exitCode] {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            record(QStringLiteral("window shown=%1 frameless=%2")
                       .arg(w->isVisible())
                       .arg(bool(w->windowFlags() & Qt::FramelessWindowHint)));
            QObject::connect(w, &QObject::destroyed, [] { record(QStringLiteral("destructor: window")); });
        }
        record(QStringLiteral("font %1 %2 %3")
                   .arg(QApplication::font().family())
                   .arg(QApplication::font().pointSize())
                   .arg(QApplication::font().weight()));
        record(QStringLiteral("identity %1 %2 %3 icon=%4")
                   .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                        QCoreApplication::organizationName())
                   .arg(!QApplication::windowIcon().pixmap(32, 32).isNull()));
        record(QStringLiteral("language %1 translated=%2")
                   .arg(TranslationManager::instance().language(),
                        QCoreApplication::translate("MainWindow", "录制")));
        record(QStringLiteral("configured port %1").arg(CameraIpcServer::configuredPort()));
        QCoreApplication::exit(exitCode);
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        const QString assignment = qEnvironmentVariable("MAROVEL_PROBE_SET_ON_QUIT");
        const int eq = assignment.indexOf(QLatin1Char('='));
        if (eq > 0)
            Configer::instance()->setInt(assignment.left(eq), assignment.mid(eq + 1).toInt());
        record(QStringLiteral("loop ended"));
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(hookApplication)
