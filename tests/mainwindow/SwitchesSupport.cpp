/*
 * Prepares a main window on the simulated camera for the switch tests and supplies their waiting,
 * log-filtering and message-box checks. SetUp puts the softcam system and the server factory in
 * place before a window exists; startWindow then builds the window and waits until the camera is
 * ready and its opening writes are done. The fixture and the servers made by the factory share one
 * ServerLog, through which a case sees the state events.
 */
#include "SwitchesSupport.h"

#include "platform/sim/SimSoftcamSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

namespace switchestest {

void SwitchWindow::SetUp()
{
    windowtest::WindowFixture::SetUp();
    m_softcam.emplace(m_rig->softcam().get());
    m_rig->softcam()->setApplicationDir(m_appDir.path());
    // Each file closes at the end of its pass, so both are on disk before a window is built.
    for (const char *arch : {"x64", "x32"}) {
        const QString folder = m_appDir.path() + QStringLiteral("/softcam/") + QLatin1String(arch);
        QDir().mkpath(folder);
        QFile dll(folder + QStringLiteral("/softcam.dll"));
        ASSERT_TRUE(dll.open(QIODevice::WriteOnly));
        dll.write("MZ");
    }
    // The factory captures the shared log and not the fixture, so the log lives as long as any
    // server still counts into it.
    const std::shared_ptr<ServerLog> log = m_serverLog;
    MainWindow::setIpcServerFactory([log](MainWindow *window) { return new CountingServer(window, log); });
}

void SwitchWindow::TearDown()
{
    // The window goes first, so that the factory, the services and the softcam system are not
    // swapped under a live window.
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
    // The capture is already running here, because the reopening line waited for below is logged
    // only once.
    MainWindow *window = makeQuickWindow();
    // Opening the rig's camera and the window's first layout take seconds on a loaded machine or
    // under a sanitizer.
    EXPECT_TRUE(waitUntil([this, &log] {
        return access().get(A::m_cameraReady) && log.contains(QStringLiteral("[CAM-DIAG] DShow 延迟重新打开"));
    }, 30000)) << "the camera never became ready";
    // The re-probe armed by the opening re-derives the PTZ mode and the preview path, which
    // cases set themselves.
    EXPECT_TRUE(settleAfterOpen()) << "the writes made at opening never finished";
    // The EXPECTs record a failure without returning, so a caller gets the window even when a wait
    // ran out.
    return window;
}

// Needs a valid current scene index. The reference points into m_scenes, so do not keep it across
// a change to that list.
SceneData &SwitchWindow::liveScene()
{
    QList<SceneData> &scenes = access().get(A::m_scenes);
    const int index = access().get(A::m_currentSceneIndex);
    EXPECT_TRUE(index >= 0 && index < scenes.size());
    return scenes[index];
}

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    // Events are handled while waiting, so timers and queued calls of this thread still run; a
    // timeout gives false.
    return QTest::qWaitFor(condition, ms);
}

QStringList orderedLines(const test::MessageCapture &log, const QStringList &prefixes)
{
    QStringList lines;
    for (const QString &text : log.texts()) {
        for (const QString &prefix : prefixes) {
            if (text.startsWith(prefix)) {
                lines << text;
                // A line that matches several prefixes is taken once.
                break;
            }
        }
    }
    return lines;
}

::testing::AssertionResult textsWhole(QMessageBox *box)
{
    // Handling one layout event can post another, so a few rounds are run; the fixed count keeps
    // this from looping without end.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    const QRect inside = box->rect();
    for (QLabel *label : box->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        // A label may sit inside nested widgets, so its corner is mapped to the box's coordinates
        // before comparing.
        const QRect at(label->mapTo(box, QPoint(0, 0)), label->size());
        if (!inside.contains(at))
            return ::testing::AssertionFailure() << "the label of \"" << label->text().toStdString() << "\" at " << at.x()
                                                 << "," << at.y() << " " << at.width() << "x" << at.height()
                                                 << " reaches out of the box " << inside.width() << "x" << inside.height();
        const int room = label->contentsRect().width();
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                return ::testing::AssertionFailure() << "\"" << label->text().toStdString() << "\" needs " << needed
                                                     << " px of height and has " << label->height();
            continue;
        }
        const QFontMetrics metrics = label->fontMetrics();
        // Without wrapping, each line has to fit by itself: for "ab\nabcd" the width of "abcd"
        // decides.
        for (const QString &line : label->text().split(QLatin1Char('\n'))) {
            if (metrics.horizontalAdvance(line) > room)
                return ::testing::AssertionFailure() << "\"" << line.toStdString() << "\" needs "
                                                     << metrics.horizontalAdvance(line) << " px and has " << room;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace switchestest
