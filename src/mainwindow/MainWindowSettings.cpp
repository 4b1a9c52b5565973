#include "mainwindow/MainWindow.h"

#include "app/Configer.h"
#include "mainwindow/IIpcServer.h"
#include "widgets/RoundedMessageBox.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmapCache>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Shared by every window of the process: the trims free the process's memory, not a window's.
qint64 g_lastTrimMs = 0;
constexpr qint64 kTrimSpacingMs = 1500;

QString desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// Copies `source` over `target` through a temporary file beside the target, so the old target
// survives any failure. Returns an empty text on success, else the reason.
QString copyReplacing(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            return in.errorString();
        }
        if (out.write(chunk) != chunk.size()) {
            const QString reason = out.errorString();
            out.cancelWriting();
            return reason;
        }
    }
    if (!out.commit())
        return out.errorString();
    return QString();
}

} // namespace

void MainWindow::onLanguageChanged(int index)
{
    if (!m_languageCombo || index < 0 || index >= m_languageCombo->count())
        return;
    const QString code = m_languageCombo->itemData(index).toString();
    Configer::instance()->setString(QStringLiteral("UIConfig/Language"), code);
    const int answer = showRoundedInformation(this, tr("提示"), tr("已切换显示语言, 是否立即重启软件？"),
                                              QMessageBox::Ok | QMessageBox::Cancel);
    if (answer != QMessageBox::Ok)
        return;

    // The new copy must find the camera and the plug-in port free, so this one lets go of both
    // before it starts it, and takes them back when the copy cannot start.
    const bool hadServer = m_ipcServer != nullptr;
    if (auto *server = dynamic_cast<QObject *>(m_ipcServer)) {
        m_ipcServer = nullptr;
        delete server;
    }
    if (m_isRecording)
        setRecording(false);
    const platform::CameraReference device = m_currentDevice;
    const bool hadCamera = m_cameraReady;
    const int slot = m_currentSceneIndex;
    const bool sceneActive = m_sceneActive;
    const SceneData *live = liveScene();
    const bool preview = live && live->devicePreview;
    m_cameraManager.closeCamera();

    const QString program = QCoreApplication::applicationFilePath();
    if (m_services.startDetached(program, QStringList())) {
        close();
        m_services.quitApplication();
        return;
    }

    qWarning() << "[MainWindow] 重启软件失败:" << program;
    if (hadServer)
        startIpcServer();
    if (hadCamera) {
        // Reopened as a camera switch does it, so that the scene (or the preview) comes back. A
        // camera never chosen by hand is the one start-up opened without naming it.
        m_pendingSceneIndex = slot;
        m_pendingSceneFlag = preview;
        m_sceneRestorePending = sceneActive;
        m_deviceSwitching = true;
        m_cameraManager.openCamera(device);
        if (!sceneActive && preview)
            setPreviewEnabled(true);
    }
    showRoundedWarning(this, tr("提示"), tr("无法重新启动软件：%1\n新的显示语言将在下次启动时生效。").arg(program),
                       QMessageBox::Ok);
}

void MainWindow::importConfiguration()
{
    const QString chosen =
        m_services.getOpenFileName(this, tr("导入配置文件"), desktopFolder(), tr("Json文件(*.json);"));
    if (chosen.isEmpty())
        return;
    const QString fileName = QFileInfo(chosen).fileName();
    const QString target = QDir(userJsonDir()).filePath(fileName);

    if (QFileInfo::exists(target)) {
        const QMessageBox::StandardButton answer =
            QMessageBox::question(this, tr("文件已存在"), tr("已存在同名文件：%1\n是否覆盖？").arg(fileName),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }

    // The chosen file may already be the target; copying it onto itself would destroy it.
    const QString chosenCanonical = QFileInfo(chosen).canonicalFilePath();
    const bool sameFile = !chosenCanonical.isEmpty() && chosenCanonical == QFileInfo(target).canonicalFilePath();
    const QString failure = sameFile ? QString() : copyReplacing(chosen, target);
    if (failure.isEmpty()) {
        showRoundedInformation(this, tr("导入成功"), tr("文件已成功拷贝到：\n%1").arg(target), QMessageBox::Ok);
    } else {
        qWarning().noquote() << "[MainWindow] 导入配置失败:" << chosen << "->" << target << failure;
        showRoundedInformation(this, tr("导入失败"),
                               tr("文件拷贝失败！\n源文件：%1\n目标路径：%2\n错误信息：%3").arg(chosen, target, failure),
                               QMessageBox::Ok);
    }
}

void MainWindow::exportConfiguration()
{
    QString path = m_services.getSaveFileName(this, tr("导出配置文件"), desktopFolder(), tr("Json文件(*.json)"));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // What an export should contain is not settled yet; the choice is only logged.
    if (!path.isEmpty())
        qDebug().noquote() << "[MainWindow] 导出配置(未写入):" << path;
}

void MainWindow::trimMemory()
{
    const qint64 now = m_services.now().toMSecsSinceEpoch();
    if (g_lastTrimMs > 0 && now - g_lastTrimMs < kTrimSpacingMs)
        return;
    g_lastTrimMs = now;
    QPixmapCache::clear();
    m_services.trimWorkingSet();
}

void MainWindow::trimMemoryIfIdle()
{
    if (m_beautyOn || m_filterPresetOn || m_filterLutOn || m_greenOn || m_blurOn || m_replaceOn)
        return;
    trimMemory();
}
