#include "SwitchesSupport.h"

#include "platform/sim/SimSoftcamSystem.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace switchestest {

void SwitchWindow::SetUp()
{
    windowtest::WindowFixture::SetUp();
    m_softcam.emplace(m_rig->softcam().get());
    m_rig->softcam()->setApplicationDir(m_appDir.path());
    for (const char *arch : {"x64", "x32"}) {
        const QString folder = m_appDir.path() + QStringLiteral("/softcam/") + QLatin1String(arch);
        QDir().mkpath(folder);
        QFile dll(folder + QStringLiteral("/softcam.dll"));
        ASSERT_TRUE(dll.open(QIODevice::WriteOnly));
        dll.write("MZ");
    }
    const std::shared_ptr<ServerLog> log = m_serverLog;
    MainWindow::setIpcServerFactory([log](MainWindow *window) { return new CountingServer(window, log); });
}

void SwitchWindow::TearDown()
{
    m_window.reset();
    MainWindow::setIpcServerFactory({});
    MainWindow::setServices(MainWindowServices::defaults());
    m_softcam.reset();
    windowtest::WindowFixture::TearDown();
}

MainWindow *SwitchWindow::startWindow()
{
    // The camera manager lets go of the control channel while the stream starts and binds it
    // again a moment later; sleep needs it bound.
    test::MessageCapture log(true);
    MainWindow *window = makeQuickWindow();
    // Opening the rig's camera and the window's first layout take seconds on a loaded machine or
    // under a sanitizer.
    EXPECT_TRUE(waitUntil([this, &log] {
        return access().get(A::m_cameraReady) && log.contains(QStringLiteral("[CAM-DIAG] DShow 延迟重新打开"));
    }, 30000)) << "the camera never became ready";
    // The re-probe armed by the opening re-derives the PTZ mode and the preview path, which
    // cases set themselves.
    EXPECT_TRUE(settleAfterOpen()) << "the writes made at opening never finished";
    return window;
}

SceneData &SwitchWindow::liveScene()
{
    QList<SceneData> &scenes = access().get(A::m_scenes);
    const int index = access().get(A::m_currentSceneIndex);
    EXPECT_TRUE(index >= 0 && index < scenes.size());
    return scenes[index];
}

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

QStringList orderedLines(const test::MessageCapture &log, const QStringList &prefixes)
{
    QStringList lines;
    for (const QString &text : log.texts()) {
        for (const QString &prefix : prefixes) {
            if (text.startsWith(prefix)) {
                lines << text;
                break;
            }
        }
    }
    return lines;
}

} // namespace switchestest
