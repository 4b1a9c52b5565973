#include "app/ApplicationFont.h"
#include "app/Configer.h"
#include "app/Logger.h"
#include "app/TerminationSignals.h"
#include "app/TranslationManager.h"
#include "ipc/CameraIpcServer.h"
#include "mainwindow/MainWindow.h"
#include "platform/PlatformServices.h"
#include "platform/UsableCores.h"
#include "video/CameraRecorder.h"
#include "video/SoftcamRegistration.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QPushButton>
#include <QString>
#include <cstdio>
#include <unistd.h>

namespace {

// What the title bar's close button does, for an end that comes from outside.
void closeAsTheTitleBarButton(QWidget &window)
{
    if (auto *button = window.findChild<QPushButton *>(QStringLiteral("closeButton")))
        button->click();
    else
        window.close();
}

} // namespace

int main(int argc, char **argv)
{
    // Before Qt or the filters make an OpenGL context, and before any other thread exists.
    platform::limitRendererThreadsToUsableCores();
    QApplication app(argc, argv);
    // Before anything that a signal should not cut short: one that comes before the window exists
    // waits in the pipe for the event loop.
    TerminationSignals termination;
    // Device access (the real machine's answers, or the simulated camera when the environment
    // asks for it) is chosen once, before any other thread exists.
    platform::installServicesFromEnvironment();
    QApplication::setApplicationName(QStringLiteral("Marovel"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication::setOrganizationName(QStringLiteral("QWV"));

    QApplication::setFont(applicationFont());

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/picture/kklog.png")));

    // Start-up's keys are read without writing their defaults back, and its one write goes
    // through the store like every other, so that a hand-edited file is copied aside first.
    Configer &settings = *Configer::instance();

    QString language = QStringLiteral("zh");
    if (QFile::exists(settings.filePath()))
        language = settings.readString(QStringLiteral("UIConfig/Language"), QStringLiteral("zh"));

    if (settings.readBool(QStringLiteral("Diagnostics/EnableLog"), false)) {
        // The log exists before the handler is installed, so its own warning never comes from
        // inside the handler.
        Logger &log = Logger::instance();
        log.clear();
        qInstallMessageHandler(logMessageHandler);
        qDebug() << "[main] 诊断日志已启用, log.txt 已清空";
    }

    // The value names a file to load: only a language the program has is taken.
    if (!TranslationManager::isAvailable(language)) {
        qWarning() << "[main] 配置的界面语言不可用, 使用中文:" << language;
        language = QStringLiteral("zh");
    }
    TranslationManager::instance().loadLanguage(language);

    const QString registeredKey = QStringLiteral("VirtualCamera/SoftcamDualArchRegistered");
    const bool registered = settings.readBool(registeredKey, false);
    if (!registered || !isSoftcamVisible()) {
        if (registerSoftcamAtStartup())
            settings.setBool(registeredKey, true);
    }

    MainWindow::setIpcServerFactory(&CameraIpcServer::create);
    MainWindow window;
    window.show();
    // A session that ends (log-out, shutdown), a closed terminal or Ctrl+C: the recording is
    // finalised, the camera and the outputs closed and the settings written, as by the close button.
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &window, [&window] {
        closeAsTheTitleBarButton(window);
        QCoreApplication::exit(0);
    });

    const int ret = app.exec();
    qDebug() << "[main] app.exec() 返回, ret=" << ret;

    // A recording stopped by the close is finished on its own thread, which the end of the
    // process would cut short: its file is let complete. A long recording's copy that would put
    // the index in front is given up after the wait (the file plays as it is); a finishing cut
    // even so still leaves a file that plays up to its last second, and the next recording clears
    // what the cut left.
    if (!CameraRecorder::finishPendingFiles(2500))
        qWarning() << "[main] 录制文件未能在退出前完成收尾";

    // The process ends without destructors, so whatever the settings objects still hold from
    // the loop's last moments (the window saves its scene index on close) is written now.
    Configer::finishIfCreated();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}
