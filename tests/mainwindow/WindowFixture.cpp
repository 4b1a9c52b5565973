/*
 * Gives a window test its own data folder, settings and simulated camera, builds the window on
 * demand and waits for it to settle. SetUp prepares the environment, the application's names and
 * the port before a window is built. After makeQuickWindow, a case waits for the camera and then
 * calls settleAfterOpen, which leaves no effect writes pending.
 */
#include "WindowFixture.h"

#include "app/Configer.h"
#include "mainwindow/EffectThrottle.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

namespace windowtest {

int freeTcpPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free one; a result of 0 means that listening failed.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

void WindowFixture::SetUp()
{
    cameratest::ManagerFixture::SetUp();
    ASSERT_TRUE(m_home.isValid());
    qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("QWV"));
    QCoreApplication::setApplicationName(QStringLiteral("Marovel"));
    const int port = freeTcpPort();
    ASSERT_GT(port, 0);
    setSetting(QStringLiteral("IPC/WebSocketPort"), port);
    addCamera();
}

void WindowFixture::TearDown()
{
    m_window.reset();
    cameratest::ManagerFixture::TearDown();
}

MainWindow *WindowFixture::makeWindow()
{
    m_window = std::make_unique<MainWindow>();
    return m_window.get();
}

MainWindow *WindowFixture::makeQuickWindow()
{
    MainWindow *window = makeWindow();
    UvcCameraManager::Delays delays;
    delays.refreshDebounceMs = 20;
    delays.controlReopenDelayMs = 20;
    delays.streamCheckDelayMs = 20;
    access().cameraManager().setDelays(delays);
    return window;
}

bool WindowFixture::controlsReachable() const
{
    int value = 0, min = 0, max = 0, step = 0, defaultVal = 0;
    bool canAuto = false, canManual = false;
    return access().cameraManager().getBrightness(&value, &min, &max, &step, &defaultVal, &canAuto, &canManual);
}

bool WindowFixture::settleAfterOpen(int ms)
{
    if (!m_window)
        return false;
    // A new generation number makes the re-probe armed under the old one stand down.
    ++access().get(MainWindowTestAccess::m_reprobeGeneration);
    // Sends what the throttle still holds now, so the wait below covers it too.
    if (auto *throttle = access().get(MainWindowTestAccess::m_effectThrottle))
        throttle->flushNow();
    return QTest::qWaitFor(
        [this] {
            // Both have to be empty, since a deferred write is still to be sent when none is in
            // flight.
            return access().get(MainWindowTestAccess::m_inFlightEffects).isEmpty()
                && access().get(MainWindowTestAccess::m_deferredEffects).isEmpty();
        },
        ms);
}

QString WindowFixture::settingValue(const QString &key) const
{
    // What the file holds once the store has written what it still holds. Read from a copy of a
    // name of its own: settings objects of one process on one path share what they once read.
    Configer::instance()->sync();
    // Counts up across calls, so no two snapshots of this process share a name.
    static int snapshots = 0;
    const QString copy = m_dir.filePath(QStringLiteral("settings-snapshot-%1.ini").arg(++snapshots));
    if (!QFile::copy(m_ini, copy))
        return QString();
    const QString value = QSettings(copy, QSettings::IniFormat).value(key).toString();
    QFile::remove(copy);
    return value;
}

} // namespace windowtest
