#include "mainwindow/MainWindow.h"

#include "app/Configer.h"
#include "mainwindow/IIpcServer.h"
#include "mainwindow/OverlayWidget.h"
#include "video/CameraVideoWidget.h"
#include "video/SoftcamRegistration.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/RoundedLabel.h"
#include "widgets/RoundedMessageBox.h"
#include "widgets/ToggleSwitch.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVideoWidget>

#include <algorithm>

namespace {

// Object names select the button looks of the style sheet, which Qt only re-reads after a
// re-polish.
void setButtonLook(QWidget *button, bool selected)
{
    if (!button)
        return;
    button->setObjectName(selected ? QStringLiteral("selected") : QStringLiteral("normal"));
    button->style()->unpolish(button);
    button->style()->polish(button);
}

void setEnabledAll(std::initializer_list<QWidget *> widgets, bool enabled)
{
    for (QWidget *widget : widgets) {
        if (widget)
            widget->setEnabled(enabled);
    }
}

} // namespace

SceneData *MainWindow::liveScene()
{
    if (m_currentSceneIndex < 0 || m_currentSceneIndex >= m_scenes.size())
        return nullptr;
    return &m_scenes[m_currentSceneIndex];
}

const SceneData *MainWindow::liveScene() const
{
    if (m_currentSceneIndex < 0 || m_currentSceneIndex >= m_scenes.size())
        return nullptr;
    return &m_scenes.at(m_currentSceneIndex);
}

void MainWindow::notifyIpcStateChanged()
{
    if (m_stateEventHold > 0) {
        m_stateEventHeld = true;
        return;
    }
    if (m_ipcServer)
        m_ipcServer->notifyStateChanged();
}

MainWindow::StateEventBatch::StateEventBatch(MainWindow *window) : m_window(window)
{
    ++m_window->m_stateEventHold;
}

MainWindow::StateEventBatch::~StateEventBatch()
{
    if (--m_window->m_stateEventHold > 0 || !m_window->m_stateEventHeld)
        return;
    m_window->m_stateEventHeld = false;
    m_window->notifyIpcStateChanged();
}

void MainWindow::setDeviceSleeping(bool sleep)
{
    if (sleep) {
        // The recording's own stop (with its toast) must come before the preview goes away, or
        // its last frames would be cut by the camera stopping under it.
        if (m_isRecording)
            setRecording(false);
        setPreviewEnabled(false);
        if (m_previewSwitch) {
            const QSignalBlocker blocker(m_previewSwitch);
            m_previewSwitch->setChecked(false);
        }
        m_cameraManager.suspendCamera();
    } else {
        m_cameraManager.resumeCamera();
    }

    setEnabledAll({m_photoButton, m_recordButton, m_micButton, m_virtualCameraButton, m_savePathButton,
                   m_beautifyButton},
                  !sleep);
    const SceneData *scene = liveScene();
    if (!sleep && (!scene || !scene->devicePreview))
        setEnabledAll({m_recordButton, m_micButton, m_photoButton}, false);

    m_isSleeping = sleep;
    setButtonLook(m_sleepButton, sleep);
    updateSaveSceneButtonEnabled();
    if (m_resetCameraButton)
        m_resetCameraButton->setEnabled(!sleep);

    if (m_sleepOverlay) {
        if (sleep) {
            if (m_tabPanel)
                m_sleepOverlay->setGeometry(m_tabPanel->rect());
            m_sleepOverlay->show();
            m_sleepOverlay->raise();
        } else {
            m_sleepOverlay->hide();
        }
    }
    notifyIpcStateChanged();
}

void MainWindow::setPreviewEnabled(bool on)
{
    // The record button and its running time go with the preview: a recording left running could
    // be neither seen nor stopped, and the camera stopping under it would leave it repeating its
    // last picture. It ends as at sleep, by its own stop before the camera's, and is told as saved.
    // A camera switch takes the preview away as well (the next camera opens without it). One that
    // a plug-in runs while the preview is off already is left alone.
    if (!on && m_isRecording && m_previewPanel && m_previewPanel->isVisibleTo(this))
        setRecording(false);

    if (SceneData *scene = liveScene())
        scene->devicePreview = on;

    if (!on) {
        onSwitchMaskFinished();
        m_fpsFrameCount = 0;
        m_lastFrameStartTime = -1;
    }

    if (m_cameraReady) {
        // The virtual camera is fed from the same frames, so it keeps the camera running.
        if (on)
            m_cameraManager.setCameraActive(true);
        else if (!m_virtualCameraOn)
            m_cameraManager.setCameraActive(false);
        setEnabledAll({m_recordButton, m_micButton, m_photoButton}, on);
    }

    // The preview widgets draw into native windows that the switch mask cannot cover; while it is
    // up they stay hidden, and its end shows the right one.
    const bool masked = m_switchMask && !m_switchMask->isHidden();
    if (m_videoWidget)
        m_videoWidget->setVisible(on && !masked);
    if (m_directVideoWidget)
        m_directVideoWidget->hide();
    if (m_previewPanel)
        m_previewPanel->setVisible(on);

    updatePreviewPath();
    updateMicLevelState();

    // Before the first camera is ready the start-up apply decides the size; a maximised window
    // keeps the screen's.
    const bool skipGeometry = (m_initialApplyPending && !m_cameraReady) || m_maximized;
    if (!skipGeometry) {
        SceneData *scene = liveScene();
        const QRect area = screenArea();
        const int minHeight = minimumHeightOn(area);
        if (on) {
            if (m_centralContent_LeftArea)
                m_centralContent_LeftArea->setFixedWidth(m_controlPanelWidth);
            if (scene) {
                scene->beforeClosePreview.width =
                    quint16(std::max<int>(scene->beforeClosePreview.width, m_minWidth));
                scene->beforeClosePreview.height =
                    quint16(std::max<int>(scene->beforeClosePreview.height, minHeight));
                resize(scene->beforeClosePreview.width, scene->beforeClosePreview.height);
            } else {
                resize(std::max(width(), m_minWidth), std::max(height(), minHeight));
            }
        } else {
            if (m_centralContent_LeftArea) {
                m_centralContent_LeftArea->setMinimumWidth(m_controlPanelWidth);
                m_centralContent_LeftArea->setMaximumWidth(QWIDGETSIZE_MAX);
            }
            if (scene) {
                scene->beforeClosePreview.width = quint16(std::clamp(width(), 0, 0xffff));
                scene->beforeClosePreview.height = quint16(std::clamp(height(), 0, 0xffff));
            }
            resize(m_collapsedWidth, height());
        }
        // The wider window may reach past the screen's edge, or a remembered height past its bottom.
        keepOnScreen(area);
    }
    // Also when the geometry is skipped: a plug-in that toggled the preview waits for the event.
    notifyIpcStateChanged();
}

void MainWindow::updatePreviewPath()
{
    const SceneData *scene = liveScene();
    const bool preview = scene && scene->devicePreview;

    bool neutral = true;
    if (m_videoWidget) {
        const int angle = ((m_videoWidget->rotation() % 360) + 360) % 360;
        neutral = !m_videoWidget->mirrorH() && !m_videoWidget->mirrorV() && angle == 0;
    } else if (scene) {
        const int angle = ((scene->rotateAngle % 360) + 360) % 360;
        neutral = !scene->hMirror && !scene->vMirror && angle == 0;
    }
    const bool effectActive = m_beautyOn || m_filterPresetOn || m_filterLutOn || m_greenOn || m_blurOn || m_replaceOn;
    const bool direct = preview && !effectActive && neutral && !m_virtualCameraOn && !m_isRecording && !m_ptzMode
        && !m_panoramaMode;

    m_cameraManager.setUseVideoOutput(direct);
    const bool masked = m_switchMask && !m_switchMask->isHidden();
    if (m_directVideoWidget)
        m_directVideoWidget->setVisible(preview && direct && !masked);
    if (m_videoWidget)
        m_videoWidget->setVisible(preview && !direct && !masked);

    if (preview) {
        if (m_fpsBadge) {
            positionFpsBadge();
            m_fpsBadge->raise();
        }
        if (m_cameraReady) {
            armFormatSyncFrameHook();
            return;
        }
    }
    disconnect(m_formatSyncConnection);
    m_formatSyncConnection = QMetaObject::Connection();
}

bool MainWindow::setVirtualCameraEnabled(bool on)
{
    if (on) {
        if (!m_virtualCamera || !m_virtualCamera->start()) {
            qWarning() << "[虚拟摄像头] start() 失败, 不切换 camera/ui 状态";
            return false;
        }
        m_cameraManager.setCameraActive(true);
    } else {
        if (m_virtualCamera)
            m_virtualCamera->stop();
        const SceneData *scene = liveScene();
        if (scene && !scene->devicePreview)
            m_cameraManager.setCameraActive(false);
    }
    if (m_videoWidget)
        m_videoWidget->setVirtualCameraOutputEnabled(on);
    updatePreviewPath();
    notifyIpcStateChanged();
    return true;
}

void MainWindow::onVirtualCameraButtonClicked()
{
    m_virtualCameraOn = !m_virtualCameraOn;
    setButtonLook(m_virtualCameraButton, m_virtualCameraOn);
    if (!setVirtualCameraEnabled(m_virtualCameraOn)) {
        m_virtualCameraOn = false;
        setButtonLook(m_virtualCameraButton, false);
        // The path was computed with the flag set; the failed start must not leave the picture
        // on the processed path for nothing.
        updatePreviewPath();
    }
}

void MainWindow::onVirtualCameraError(const QString &error)
{
    qWarning() << "[虚拟摄像头] 错误:" << error;
    // Where the repair could not load the module either, the box says what has to come first.
    const QList<LoopbackRepairCause> obstacles = loopbackLoadObstacles();
    if (!obstacles.isEmpty()) {
        showBoxOfKind(BoxKind::VirtualCameraNotStarted, tr("虚拟摄像头错误"),
                      tr("虚拟摄像头开启失败: %1\n\n%2").arg(error, loopbackRepairExplanation(obstacles)), loopbackRepairCommands());
        return;
    }
    const QString text = softcamRegistrationLoadsModule()
                             ? tr("虚拟摄像头开启失败: %1\n\n常见原因:\n  1) v4l2loopback 模块未加载\n  "
                                  "2) 回环设备正被其它程序写入\n\n可在: 设置 -> 修复虚拟摄像头 中加载模块。")
                             : tr("虚拟摄像头开启失败: %1\n\n常见原因:\n  1) softcam 过滤器未成功注册(被安全软件或系统策略拦截)\n  "
                                  "2) 32 位/64 位宿主不匹配\n  3) 驱动被其它应用占用\n\n可在: 设置 -> 修复虚拟摄像头 "
                                  "中尝试重新注册。");
    showBoxOfKind(BoxKind::VirtualCameraNotStarted, tr("虚拟摄像头错误"), text.arg(error));
}

void MainWindow::onVirtualCameraSendRefused(const QString &reason)
{
    qWarning().noquote() << "[虚拟摄像头] 画面无法送出:" << reason;
    showBoxOfKind(BoxKind::VirtualCameraRefused, tr("虚拟摄像头错误"),
                  tr("虚拟摄像头的画面无法送出, 其它程序收不到画面:\n%1\n\n关闭虚拟摄像头后再开启, 或在: 设置 -> "
                     "修复虚拟摄像头 中查看原因。")
                      .arg(reason));
}

QString MainWindow::loopbackRepairExplanation(const QList<LoopbackRepairCause> &causes) const
{
    if (causes.isEmpty())
        return tr("加载 v4l2loopback 失败。");
    const bool installed = !causes.contains(LoopbackRepairCause::ModuleMissing);
    if (causes.size() == 1)
        return loopbackCauseExplanation(causes.first(), QStringLiteral("\n\n"), installed);
    // In the order in which they have to be mended: the package before the load that needs it.
    QStringList parts;
    for (int i = 0; i < causes.size(); ++i)
        parts << QStringLiteral("%1) ").arg(i + 1) + loopbackCauseExplanation(causes[i], QStringLiteral("\n"), installed);
    return parts.join(QStringLiteral("\n\n"));
}

namespace {

const char *const kUnloadCommand = "sudo modprobe -r v4l2loopback";
const char *const kInstallModuleCommand = "sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)";
const char *const kInstallPkexecCommand = "sudo apt install pkexec";
const char *const kJoinVideoGroupCommand = "sudo usermod -aG video $USER";

} // namespace

QStringList MainWindow::loopbackRepairCommands()
{
    return {loopbackSudoCommand(), QLatin1String(kUnloadCommand), QLatin1String(kInstallModuleCommand),
            QLatin1String(kInstallPkexecCommand), QLatin1String(kJoinVideoGroupCommand)};
}

// Every command stands on a line of its own, the last of its text or followed by more words on the
// next: the box shows such lines whole, for copying.
QString MainWindow::loopbackCauseExplanation(LoopbackRepairCause which, const QString &beforeRemedy, bool moduleInstalled) const
{
    const QString unload = QLatin1String(kUnloadCommand);
    QString cause;
    QString remedy;
    switch (which) {
    case LoopbackRepairCause::PkexecMissing:
        cause = tr("找不到 pkexec, 无法请求管理员权限来加载 v4l2loopback 模块。");
        remedy = moduleInstalled ? tr("安装 pkexec 软件包后再修复:\n%1\n或在终端运行:\n%2").arg(QLatin1String(kInstallPkexecCommand), loopbackSudoCommand())
                                 : tr("安装 pkexec 软件包后再修复:\n%1").arg(QLatin1String(kInstallPkexecCommand));
        break;
    case LoopbackRepairCause::PkexecNotStarted:
        cause = tr("pkexec 无法启动。");
        remedy = tr("在终端运行:\n%1").arg(loopbackSudoCommand());
        break;
    case LoopbackRepairCause::PkexecTimedOut:
        cause = tr("管理员密码窗口在 10 秒内没有得到回应。");
        remedy = tr("输入管理员密码后再次修复。");
        break;
    case LoopbackRepairCause::Refused:
        cause = tr("管理员密码请求被拒绝或取消。");
        remedy = tr("再次修复, 并在弹出的窗口中输入管理员密码。");
        break;
    case LoopbackRepairCause::ModuleMissing:
        cause = tr("没有为当前内核安装 v4l2loopback 模块。");
        remedy = tr("在 Debian/Ubuntu 上安装 v4l2loopback-dkms 软件包和当前内核的头文件后再修复:\n%1")
                     .arg(QLatin1String(kInstallModuleCommand));
        break;
    case LoopbackRepairCause::ModprobeFailed:
        cause = tr("modprobe 没能加载 v4l2loopback 模块。");
        remedy = tr("在终端运行下面的命令查看原因:\n%1").arg(loopbackSudoCommand());
        break;
    case LoopbackRepairCause::LoadedUnderOtherName:
        cause = tr("v4l2loopback 早先已以别的参数加载, 没有名为 Kestrova Virtual Camera 的回环设备。");
        remedy = tr("关闭使用回环设备的程序, 在终端运行下面的命令后再修复:\n%1").arg(unload);
        break;
    case LoopbackRepairCause::WrittenElsewhere:
        cause = tr("回环设备 Kestrova Virtual Camera 正被其它程序写入。");
        remedy = tr("关闭正在写入它的程序后再开启虚拟摄像头。");
        break;
    case LoopbackRepairCause::NeedsReload:
        cause = tr("回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集: 上一个写入者关闭后, 模块没有收回它的输出。");
        remedy = tr("关闭使用回环设备的程序, 在终端运行下面的命令后再修复:\n%1").arg(unload);
        break;
    case LoopbackRepairCause::NoPermission:
        cause = tr("回环设备 Kestrova Virtual Camera 已经存在, 但当前用户无权打开它。");
        remedy = tr("把当前用户加入 video 组, 重新登录后再开启虚拟摄像头:\n%1").arg(QLatin1String(kJoinVideoGroupCommand));
        break;
    case LoopbackRepairCause::Busy:
        cause = tr("回环设备 Kestrova Virtual Camera 已经存在, 但设备忙: 打开它的程序已达 v4l2loopback 允许的数目 (max_openers)。");
        remedy = tr("关闭正在使用它的程序后再开启虚拟摄像头。");
        break;
    case LoopbackRepairCause::None:
        return tr("加载 v4l2loopback 失败。");
    }
    return cause + beforeRemedy + tr("解决办法: %1").arg(remedy);
}

QString MainWindow::repairDoneText() const
{
    // Only the filter DLLs are registered; elsewhere the words say what was made ready.
    switch (softcamRegistrationDone()) {
    case SoftcamRegistrationDone::FiltersRegistered:
        break;
    case SoftcamRegistrationDone::LoopbackModuleLoaded:
        return tr("虚拟摄像头修复完成: 已加载 v4l2loopback 模块, 回环设备 Kestrova Virtual Camera 已就绪。");
    case SoftcamRegistrationDone::LoopbackModuleWasLoaded:
        return tr("虚拟摄像头修复完成: v4l2loopback 模块早已以 Kestrova Virtual Camera 的名称加载, 回环设备已就绪。");
    case SoftcamRegistrationDone::NothingToRegister:
        return tr("虚拟摄像头修复完成: 虚拟摄像头是程序内的替身过滤器, 无需注册。");
    }
    return tr("虚拟摄像头修复完成, 已重新注册。");
}

void MainWindow::repairVirtualCamera()
{
    if (m_virtualCameraOn) {
        if (m_virtualCamera)
            m_virtualCamera->stop();
        const SceneData *scene = liveScene();
        if (scene && !scene->devicePreview)
            m_cameraManager.setCameraActive(false);
        if (m_videoWidget)
            m_videoWidget->setVirtualCameraOutputEnabled(false);
        m_virtualCameraOn = false;
        setButtonLook(m_virtualCameraButton, false);
        updatePreviewPath();
        notifyIpcStateChanged();
    }

    qDebug() << "[VCAM-REPAIR] >>> 开始修复 (先注销再注册)";
    unregisterSoftcam(QString(), QString());
    const bool registered = registerSoftcam(QString(), QString());
    const QStringList diag = softcamRegistrationLog();
    // The log keeps its own words; the user reads the same lines in the interface language.
    const QStringList shown = softcamRegistrationLogShown();
    const bool verified = isSoftcamVisible();
    qDebug() << "[VCAM-REPAIR] 注册结果 registered=" << registered << "verified=" << verified
             << "diag.size=" << diag.size();
    for (const QString &line : diag)
        qDebug().noquote() << "[VCAM-REPAIR-DIAG]" << line;
    qDebug() << "[VCAM-REPAIR] <<< 修复结束";

    if (registered && verified) {
        // The flag start-up reads, written the way start-up writes it, and on disk at once.
        Configer::instance()->setBool(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered"), true);
        Configer::instance()->sync();
        showRoundedInformation(this, tr("提示"), repairDoneText(), QMessageBox::Ok);
        return;
    }

    QString text;
    if (softcamRegistrationLoadsModule())
        text = loopbackRepairExplanation(loopbackRepairCauses());
    else
        text = registered ? tr("注册命令返回成功, 但枚举设备时仍然找不到 Softcam。\n可能原因:\n1) "
                               "系统策略拦截了未签名驱动(HVCI / Smart App Control)\n2) 安全软件拦截了 COM 注册\n3) "
                               "32 位与 64 位架构不匹配")
                          : tr("注册命令执行失败, 可能原因:\n1) 用户拒绝了 UAC 提权请求\n2) "
                               "安全软件/杀毒软件拦截了 regsvr32\n3) 本地 softcam.dll 文件缺失或损坏");
    if (shown.isEmpty()) {
        showRoundedWarning(this, tr("虚拟摄像头修复失败"), text, QMessageBox::Ok);
        return;
    }
    text += QStringLiteral("\n\n") + tr("详细诊断:");
    showRoundedWarningWithDetails(this, tr("虚拟摄像头修复失败"), text, shown.join(QLatin1Char('\n')), QMessageBox::Ok,
                                  loopbackRepairCommands());
}
