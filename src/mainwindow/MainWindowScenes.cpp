#include "mainwindow/MainWindow.h"

#include "app/Configer.h"
#include "mainwindow/DataFolders.h"
#include "mainwindow/IIpcServer.h"
#include "mainwindow/SceneStore.h"
#include "mainwindow/UserFileCheck.h"
#include "video/CameraVideoWidget.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/InputSceneNameDialog.h"
#include "widgets/RoundedLabel.h"
#include "widgets/RoundedMessageBox.h"
#include "widgets/ToggleSwitch.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace {
// Pixels kept free on each side of a scene slot's name.
constexpr int kSceneTextInset = 2;

// Why the scene file could not be read or written, for the user, in the interface's language;
// the file is named where it is the file that is at fault. A full disk and a used-up quota are
// said as they are for recordings.
QString wordedSceneFileProblem(const SceneStore::FileOutcome &outcome, const QString &path)
{
    using Problem = SceneStore::FileOutcome::Problem;
    const QString file = QDir::toNativeSeparators(path);
    switch (outcome.problem) {
    case Problem::None: return QString();
    case Problem::NotAFile: return MainWindow::tr("%1 不是普通文件。").arg(file);
    case Problem::TooLarge:
        return MainWindow::tr("%1 过大，超过 %2 MB。").arg(file).arg(SceneStore::kMaxSceneFileBytes / (1024 * 1024));
    case Problem::Unreadable: return MainWindow::tr("%1 无法读取：%2").arg(file, outcome.systemText);
    case Problem::NotJson: return MainWindow::tr("%1 已损坏：不是完整的 JSON 文本。").arg(file);
    case Problem::NotAnObject: return MainWindow::tr("%1 已损坏：内容不是 JSON 对象。").arg(file);
    case Problem::WriteFailed:
        if (outcome.error == ENOSPC)
            return MainWindow::tr("磁盘空间不足。");
        if (outcome.error == EDQUOT)
            return MainWindow::tr("磁盘配额已用完。");
        return MainWindow::tr("%1 无法写入：%2").arg(file, outcome.systemText);
    case Problem::InvalidSlot: return MainWindow::tr("场景位置无效。");
    }
    return QString();
}

// A scene change the file did not take, and why.
void showSaveFailed(QWidget *parent, const QString &cause)
{
    showRoundedInformation(parent, MainWindow::tr("提示"),
                           MainWindow::tr("保存失败，请重启软件再次尝试！") + QLatin1Char('\n') + cause, QMessageBox::Ok);
}

} // namespace

QString MainWindow::initJsonDir() const
{
    return DataFolders::initJsonDir();
}

QString MainWindow::userJsonDir() const
{
    return DataFolders::userJsonDir();
}

QString MainWindow::userJsonFilePath(const QString &fileName) const
{
    return DataFolders::userJsonFilePath(fileName);
}

void MainWindow::initJsonFiles()
{
    DataFolders::initJsonFiles(initJsonDir(), userJsonDir());
}

void MainWindow::loadSceneDataFromJson()
{
    const QString path = userJsonFilePath(QLatin1String(SceneStore::kSceneFileName));
    const SceneStore::FileOutcome read =
        SceneStore::loadSceneDataFromJson(path, m_sceneSlotCount, m_scenes, m_savedScenes);
    // The store knows nothing of widgets; the joystick reads and moves the records just read.
    installJoystickCallbacks();
    if (!read) {
        // An empty strip alone would look like scenes lost. Told without waiting: start-up goes on
        // with the camera meanwhile.
        showRoundedNotice(this, tr("提示"),
                          tr("场景文件无法读取，已原样保留。") + QLatin1Char('\n') + wordedSceneFileProblem(read, path)
                              + QLatin1Char('\n') + tr("修复或移走该文件并重新启动程序后，才能再保存场景。"));
    }
}

bool MainWindow::saveSceneToJson(int slot, QString *cause)
{
    const SceneStore::VidPidSource vidPid = [this](quint16 &vid, quint16 &pid) {
        std::uint16_t v = 0;
        std::uint16_t p = 0;
        const bool ok = m_cameraManager.getCurrentVidPid(v, p);
        vid = v;
        pid = p;
        return ok;
    };
    const QString path = userJsonFilePath(QLatin1String(SceneStore::kSceneFileName));
    const SceneStore::FileOutcome written =
        SceneStore::saveSceneToJson(path, slot, m_scenes, vidPid, {}, m_services.failSceneWritesWith);
    if (cause)
        *cause = wordedSceneFileProblem(written, path);
    return bool(written);
}

// Scene slots.

namespace {

void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The strip and the switch mask settle on the second fresh picture after these many milliseconds.
constexpr qint64 kProcessedSettleMs = 180;
constexpr qint64 kDirectSettleMs = 120;
constexpr int kSwitchMaskTimeoutMs = 2500;

} // namespace

void MainWindow::growSceneLists()
{
    while (m_scenes.size() < m_sceneSlotCount)
        m_scenes.append(SceneData());
    while (m_savedScenes.size() < m_sceneSlotCount)
        m_savedScenes.append(SceneData());
}

bool MainWindow::sceneBelongsToCurrentDevice(const SceneData &scene) const
{
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    bool identified = m_cameraManager.getCurrentVidPid(vid, pid);
    if (!identified && !m_currentDevice.isNull())
        identified = m_cameraManager.getDeviceVidPid(m_currentDevice, vid, pid);
    // The USB identity decides whenever both sides have one; the name only stands in for cameras
    // (or scenes) without it.
    if (identified && vid != 0 && scene.deviceVid != 0)
        return vid == scene.deviceVid && pid == scene.devicePid;
    const QString openName = m_cameraManager.getCurrentDeviceName().trimmed();
    const QString sceneName = QString::fromStdString(scene.deviceFriendlyName).trimmed();
    return !openName.isEmpty() && !sceneName.isEmpty() && openName == sceneName;
}

void MainWindow::refreshSceneSlotButtons()
{
    growSceneLists();
    // Saved records decide what is shown; live edits never add or remove a button.
    m_visibleSceneIndexes.clear();
    for (int i = 0; i < m_sceneSlotCount && i < m_savedScenes.size(); ++i) {
        if (m_savedScenes[i].valid && sceneBelongsToCurrentDevice(m_savedScenes[i]))
            m_visibleSceneIndexes.append(i);
    }
    for (int k = 0; k < m_sceneButtons.size(); ++k) {
        QToolButton *button = m_sceneButtons[k];
        if (!button)
            continue;
        if (k >= m_visibleSceneIndexes.size()) {
            button->hide();
            continue;
        }
        const int slot = m_visibleSceneIndexes[k];
        const QString name = QString::fromStdString(m_savedScenes[slot].name).trimmed();
        const QString caption = name.isEmpty() ? tr("场景%1").arg(slot + 1) : QString::fromStdString(m_savedScenes[slot].name);
        // The slot is narrow: a longer name shows its beginning and "…", and whole in the tooltip.
        button->ensurePolished();
        const QString shown = button->fontMetrics().elidedText(caption, Qt::ElideRight, button->width() - 2 * kSceneTextInset);
        button->setText(shown);
        button->setToolTip(shown == caption ? QString() : caption);
        button->setProperty("sceneSlotIndex", slot);
        button->setObjectName(m_sceneActive && slot == m_currentSceneIndex ? QStringLiteral("selected")
                                                                           : QStringLiteral("normal"));
        repolish(button);
        button->show();
    }
    updateSaveSceneButtonEnabled();
}

void MainWindow::updateSceneButtonsEnabled()
{
    const bool enabled = !m_sceneSwitchBusy;
    if (m_addSceneButton)
        m_addSceneButton->setEnabled(enabled);
    for (QToolButton *button : std::as_const(m_sceneButtons)) {
        if (button)
            button->setEnabled(enabled);
    }
}

void MainWindow::updateSaveSceneButtonEnabled()
{
    if (m_saveSceneButton)
        m_saveSceneButton->setEnabled(!m_isSleeping);
}

void MainWindow::openSceneNameDialog(const QString &title, const QString &initialName,
                                     const std::function<void(const QString &)> &onName)
{
    auto *dialog = new InputSceneNameDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    if (!initialName.isEmpty())
        dialog->setSceneName(initialName);
    connect(dialog, &InputSceneNameDialog::sig_sceneName, this, [onName](const QString &name) { onName(name); });
    // The dialog only hides itself on either button; without this every name asked would stay
    // allocated until the window goes.
    connect(dialog, &InputSceneNameDialog::sig_sceneName, dialog, &QObject::deleteLater);
    connect(dialog->cancelButton(), &QPushButton::clicked, dialog, &QObject::deleteLater);
    dialog->show();
}

void MainWindow::onAddSceneClicked()
{
    growSceneLists();
    // A scene belongs to a camera; without one it would take a slot that no strip ever shows.
    if (!m_cameraReady) {
        showRoundedInformation(this, tr("提示"), tr("未连接摄像头，无法新建场景。"), QMessageBox::Ok);
        return;
    }
    int own = 0;
    for (const SceneData &scene : std::as_const(m_scenes)) {
        if (scene.valid && sceneBelongsToCurrentDevice(scene))
            ++own;
    }
    if (own >= m_sceneSlotCount) {
        showRoundedInformation(this, tr("提示"), tr("最多可创建10个场景。"), QMessageBox::Ok);
        return;
    }
    openSceneNameDialog(QString(), QString(), [this](const QString &name) { createScene(name); });
}

void MainWindow::createScene(const QString &name)
{
    growSceneLists();
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        showRoundedInformation(this, tr("提示"), tr("场景名称不能为空。"), QMessageBox::Ok);
        return;
    }
    // The camera may have gone while the name was typed.
    if (!m_cameraReady) {
        showRoundedInformation(this, tr("提示"), tr("未连接摄像头，无法新建场景。"), QMessageBox::Ok);
        return;
    }

    // A new scene goes after the camera's last one, so that the strip keeps creation order.
    int lastOwn = -1;
    for (int i = 0; i < m_sceneSlotCount; ++i) {
        if (m_scenes[i].valid && sceneBelongsToCurrentDevice(m_scenes[i]))
            lastOwn = i;
    }
    int slot = -1;
    for (int i = lastOwn + 1; i < m_sceneSlotCount && slot < 0; ++i) {
        if (!m_scenes[i].valid)
            slot = i;
    }
    for (int i = 0; i < m_sceneSlotCount && slot < 0; ++i) {
        if (!m_scenes[i].valid)
            slot = i;
    }
    if (slot < 0) {
        showRoundedInformation(this, tr("提示"), tr("最多可创建10个场景。"), QMessageBox::Ok);
        return;
    }

    // The settings in use right now become the scene.
    SceneData record = currentLiveScene() ? *currentLiveScene() : SceneData();
    record.valid = true;
    record.name = trimmed.toStdString();
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    if (m_cameraManager.getCurrentVidPid(vid, pid)) {
        record.deviceVid = vid;
        record.devicePid = pid;
    }
    record.deviceFriendlyName = m_cameraManager.getCurrentDeviceName().toStdString();
    record.devicePath = m_cameraManager.getCurrentDevicePath().toStdString();

    // The write takes the live record; a scene the file does not get is not made.
    const SceneData previous = m_scenes[slot];
    m_scenes[slot] = record;
    QString cause;
    if (!saveSceneToJson(slot, &cause)) {
        m_scenes[slot] = previous;
        showRoundedInformation(this, tr("提示"),
                               tr("场景“%1”无法保存，未新建。").arg(trimmed) + QLatin1Char('\n') + cause,
                               QMessageBox::Ok);
        return;
    }
    m_savedScenes[slot] = m_scenes[slot];
    m_currentSceneIndex = slot;
    m_pendingSceneIndex = slot;
    m_sceneActive = true;
    refreshSceneSlotButtons();
}

void MainWindow::showSceneSlotMenu(QToolButton *button)
{
    if (!button)
        return;
    bool ok = false;
    const int slot = button->property("sceneSlotIndex").toInt(&ok);
    if (!ok || slot < 0 || slot >= m_sceneSlotCount)
        return;

    QMenu menu(this);
    menu.setStyleSheet(QStringLiteral(
        "QMenu { background-color:#111111; color:#ffffff; border:1px solid #bfbfbf; border-radius:8px; padding:4px; }"
        "QMenu::item { padding:6px 20px; border-radius:4px; }"
        "QMenu::item:selected { background-color:#cc2b2b; color:#ffffff; }"
        "QMenu::separator { height:1px; background:#5a5a5a; margin:4px 8px; }"));
    QAction *save = menu.addAction(tr("保存"));
    QAction *reset = menu.addAction(tr("重置"));
    menu.addSeparator();
    QAction *rename = menu.addAction(tr("重命名"));
    QAction *deselect = menu.addAction(tr("取消选中"));
    menu.addSeparator();
    QAction *remove = menu.addAction(tr("删除"));

    QAction *chosen = menu.exec(QCursor::pos());
    if (!chosen)
        return;
    if (chosen == save) {
        // The save button acts on the current scene, whichever button was clicked.
        m_saveSceneButton->click();
    } else if (chosen == reset) {
        m_resetCameraButton->click();
    } else if (chosen == rename) {
        growSceneLists();
        openSceneNameDialog(tr("重命名场景"), QString::fromStdString(m_scenes[slot].name),
                            [this, slot](const QString &name) { renameScene(slot, name); });
    } else if (chosen == deselect) {
        if (m_sceneActive)
            onSceneSlotClicked(m_currentSceneIndex);
    } else if (chosen == remove) {
        deleteScene(slot);
    }
}

void MainWindow::deleteScene(int slot)
{
    if (showRoundedInformation(this, tr("提示"), tr("确定删除该场景吗？"), QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    growSceneLists();
    if (slot < 0 || slot >= m_sceneSlotCount)
        return;
    // What the window shows comes from the record in charge, which is about to go.
    const bool shownPreview = m_scenes[m_currentSceneIndex].devicePreview;
    const SceneData live = m_scenes[slot];
    const SceneData saved = m_savedScenes[slot];
    m_scenes[slot] = SceneData();
    m_savedScenes[slot] = SceneData();
    // The file keeps a member for the slot, now marked not valid. A scene the file still holds
    // would come back at the next start, so it stays until the file lets it go.
    QString cause;
    if (!saveSceneToJson(slot, &cause)) {
        m_scenes[slot] = live;
        m_savedScenes[slot] = saved;
        showSaveFailed(this, cause);
        return;
    }
    if (slot == m_currentSceneIndex) {
        m_sceneActive = false;
        m_currentSceneIndex = 0;
        m_pendingSceneIndex = 0;
        // The record now in charge is written by every switch and transform that follows; it has
        // to start from what the window shows, or the next click acts on its own stale state.
        SceneData &current = m_scenes[0];
        current.devicePreview = shownPreview;
        if (m_videoWidget) {
            current.hMirror = m_videoWidget->mirrorH();
            current.vMirror = m_videoWidget->mirrorV();
            current.rotateAngle = qint16(m_videoWidget->rotation());
        }
    }
    refreshSceneSlotButtons();
}

void MainWindow::renameScene(int slot, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        showRoundedInformation(this, tr("提示"), tr("场景名称不能为空。"), QMessageBox::Ok);
        return;
    }
    growSceneLists();
    if (slot < 0 || slot >= m_scenes.size())
        return;
    const SceneData live = m_scenes[slot];
    m_scenes[slot].name = trimmed.toStdString();
    // Writes the whole live record, unsaved edits included. A name the file did not take would
    // be gone at the next start, so it is not shown.
    QString cause;
    if (!saveSceneToJson(slot, &cause)) {
        m_scenes[slot] = live;
        showSaveFailed(this, cause);
        return;
    }
    if (slot < m_savedScenes.size())
        m_savedScenes[slot].name = m_scenes[slot].name;
    refreshSceneSlotButtons();
}

void MainWindow::onSaveSceneClicked()
{
    const SceneData *live = currentLiveScene();
    if (!m_sceneActive || !live || !live->valid) {
        showRoundedInformation(this, tr("提示"), tr("请新建或选中一个场景数据后，再点击保存"), QMessageBox::Ok);
        return;
    }
    if (showRoundedInformation(this, tr("提示"), tr("确定要保存此配置吗？"), QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    const int slot = m_currentSceneIndex;
    if (slot < 0 || slot >= m_scenes.size())
        return;
    m_scenes[slot].valid = true;
    // Control changes still waiting in the throttle belong in what is saved.
    flushEffectThrottle();
    QString cause;
    if (saveSceneToJson(slot, &cause)) {
        growSceneLists();
        m_savedScenes[slot] = m_scenes[slot];
        showRoundedInformation(this, tr("提示"), tr("保存完成！"), QMessageBox::Ok);
    } else {
        showSaveFailed(this, cause);
    }
}

bool MainWindow::sceneSlotHoldsScene(int slot) const
{
    return slot >= 0 && slot < m_sceneSlotCount && slot < m_savedScenes.size() && m_savedScenes[slot].valid;
}

void MainWindow::onSceneSlotClicked(int slot)
{
    if (m_sceneSwitchBusy || slot < 0 || slot >= m_sceneSlotCount)
        return;
    growSceneLists();
    // Waking, the preview and the scene each report themselves; the plug-in hears of the click once.
    const StateEventBatch batch(this);

    if (m_sceneActive && slot == m_currentSceneIndex) {
        deselectScene(slot);
        notifyIpcStateChanged();
        return;
    }
    // An empty slot has nothing to apply; selecting it would leave a blank preview behind an
    // "active" scene that is no scene.
    if (!sceneSlotHoldsScene(slot))
        return;

    if (m_isSleeping)
        setDeviceSleeping(false);
    m_sceneSwitchBusy = true;
    updateSceneButtonsEnabled();
    m_currentSceneIndex = slot;
    m_pendingSceneIndex = slot;
    m_sceneActive = true;
    if (m_savedScenes[slot].valid)
        m_scenes[slot] = m_savedScenes[slot];
    refreshSceneSlotButtons();
    const bool preview = m_previewSwitch ? m_previewSwitch->isChecked() : false;
    showSceneSwitchMask(preview);
    loadScene(slot, preview);
    notifyIpcStateChanged();
}

void MainWindow::deselectScene(int slot)
{
    m_sceneActive = false;
    refreshSceneSlotButtons();

    SceneData defaults = queryUvcAndXu();
    for (UvcXuParam &entry : defaults.uvcXuData) {
        entry.value = defaultValueOf(entry);
        if (entry.proc == "Exposure" || entry.proc == "WhiteBalance" || entry.proc == "Focus" || entry.proc == "Hue")
            entry.autoMode = entry.supportAuto;
    }
    defaults.valid = false;
    defaults.name.clear();
    defaults.devicePreview = m_previewSwitch ? m_previewSwitch->isChecked() : true;
    if (const SceneData *live = currentLiveScene())
        defaults.recordWithAudio = live->recordWithAudio;

    // Unsaved edits of the scene are dropped.
    if (m_savedScenes[slot].valid)
        m_scenes[slot] = m_savedScenes[slot];

    updateUIAndDeviceData(defaults);
    if (BeautifyWidget *panel = m_beautifyWidget.data()) {
        panel->resetAllEffectsToOff();
        panel->updateControlsEnabled();
    }
}

void MainWindow::loadScene(int slot, bool preview)
{
    if (slot < 0 || slot >= m_sceneSlotCount)
        return;
    if (slot < m_scenes.size() && !m_scenes[slot].valid)
        return;
    if (m_scenes.size() != m_sceneSlotCount)
        m_scenes = QList<SceneData>(m_sceneSlotCount);

    if (m_initialApplyPending) {
        // Until the first apply has reached the camera, every live record is still the file's.
        for (int i = 0; i < m_sceneSlotCount; ++i)
            m_scenes[i] = buildSceneForCurrentDevice(i, i == slot ? preview : m_pendingSceneFlag);
    } else {
        m_scenes[slot] = buildSceneForCurrentDevice(slot, preview);
    }

    m_currentSceneIndex = slot;
    refreshSceneSlotButtons();
    Configer::instance()->setInt(QStringLiteral("UIConfig/LastSceneIndex"), slot);
    updateUIAndDeviceData(m_scenes[slot]);
}

int MainWindow::sceneParamValue(const QString &type, const QString &proc) const
{
    const SceneData *scene = currentLiveScene();
    if (!scene)
        return 0;
    const std::string typeText = type.toStdString();
    const std::string procText = proc.toStdString();
    for (const UvcXuParam &entry : scene->uvcXuData) {
        if (entry.type == typeText && entry.proc == procText)
            return entry.value;
    }
    return 0;
}

// The switch mask.

void MainWindow::showSceneSwitchMask(bool previewOn)
{
    if (!previewOn || !m_switchMask || !m_previewContainer) {
        onSwitchMaskFinished();
        return;
    }
    m_sceneSwitchBusy = true;
    updateSceneButtonsEnabled();
    const int generation = ++m_switchMaskGeneration;
    m_switchMaskShownAtMs = QDateTime::currentMSecsSinceEpoch();
    m_switchMaskFrameCount = 0;
    m_switchMaskLastStartTime = -1;

    m_switchMask->setGeometry(m_previewContainer->rect());
    m_switchMask->show();
    m_switchMask->raise();
    if (m_videoWidget)
        m_videoWidget->hide();
    if (m_directVideoWidget)
        m_directVideoWidget->hide();
    if (m_fpsBadge)
        m_fpsBadge->hide();

    disconnect(m_switchMaskProcessedConnection);
    disconnect(m_switchMaskDirectConnection);
    m_switchMaskProcessedConnection = QMetaObject::Connection();
    m_switchMaskDirectConnection = QMetaObject::Connection();
    if (m_videoWidget) {
        m_switchMaskProcessedConnection = connect(
            m_videoWidget, &CameraVideoWidget::outputImageReady, this,
            [this, generation](const QImage &, qint64) { onSwitchMaskProcessedFrame(generation); },
            Qt::QueuedConnection);
    }
    if (QVideoSink *sink = m_directVideoWidget ? m_directVideoWidget->videoSink() : nullptr) {
        m_switchMaskDirectConnection = connect(
            sink, &QVideoSink::videoFrameChanged, this,
            [this, generation](const QVideoFrame &frame) { onSwitchMaskDirectFrame(generation, frame); },
            Qt::QueuedConnection);
    }
    // Precise: a coarse timer of this length may fire up to 5 % early and cut a switch short.
    QTimer::singleShot(kSwitchMaskTimeoutMs, Qt::PreciseTimer, this, [this, generation] {
        if (m_switchMaskGeneration == generation)
            onSwitchMaskFinished();
    });
}

void MainWindow::onSwitchMaskProcessedFrame(int generation)
{
    if (generation != m_switchMaskGeneration)
        return;
    ++m_switchMaskFrameCount;
    if (m_switchMaskFrameCount > 1
        && QDateTime::currentMSecsSinceEpoch() - m_switchMaskShownAtMs >= kProcessedSettleMs)
        onSwitchMaskFinished();
}

void MainWindow::onSwitchMaskDirectFrame(int generation, const QVideoFrame &frame)
{
    if (generation != m_switchMaskGeneration || !frame.isValid())
        return;
    // The sink may hand the same picture on more than once.
    const qint64 startTime = frame.startTime();
    if (startTime > 0 && startTime == m_switchMaskLastStartTime)
        return;
    m_switchMaskLastStartTime = startTime;
    ++m_switchMaskFrameCount;
    if (m_switchMaskFrameCount > 1 && QDateTime::currentMSecsSinceEpoch() - m_switchMaskShownAtMs >= kDirectSettleMs)
        onSwitchMaskFinished();
}

void MainWindow::onSwitchMaskFinished()
{
    // Voids every hook and the time-out of the switch that ends here.
    ++m_switchMaskGeneration;
    disconnect(m_switchMaskProcessedConnection);
    disconnect(m_switchMaskDirectConnection);
    m_switchMaskProcessedConnection = QMetaObject::Connection();
    m_switchMaskDirectConnection = QMetaObject::Connection();
    if (m_switchMask)
        m_switchMask->hide();
    updatePreviewPath();
    if (m_fpsBadge)
        m_fpsBadge->hide();
    m_sceneSwitchBusy = false;
    updateSceneButtonsEnabled();
}

// Applying a scene.

void MainWindow::updateUIAndDeviceData(const SceneData &sceneIn)
{
    // The record may live in the scene list, which the steps below edit (the preview flag, the
    // selected position); the scene is applied as it was handed in.
    const SceneData scene = sceneIn;
    const int generation = ++m_sceneApplyGeneration;
    updateUIFromSceneData(scene);

    if (BeautifyWidget *panel = m_beautifyWidget.data()) {
        const SceneData *live = currentLiveScene();
        if (m_sceneActive && live && live->valid) {
            // One colour filter and one background effect at a time, in this order of precedence.
            const bool preset = scene.filterPresetEnabled && !scene.filterLutEnabled;
            const bool green = scene.greenEnabled;
            const bool blur = !green && scene.blurEnabled;
            const bool replace = !green && scene.replaceEnabled && !scene.blurEnabled;

            m_beautyOn = scene.beautyEnabled;
            m_filterPresetOn = preset;
            m_filterLutOn = scene.filterLutEnabled;
            m_greenOn = green;
            m_blurOn = blur;
            m_replaceOn = replace;
            m_beautifyQuality = scene.lowLatencyMode ? 0 : 1;
            m_beautySmooth = scene.beautySmooth;
            m_beautyWhitening = scene.beautyWhitening;
            m_beautySlimFace = scene.beautySlimFace;
            m_beautyBigEye = scene.beautyBigEye;
            m_lipstickStrength = scene.lipstickStrength;
            m_lipstickRed = scene.lipstickColor.r;
            m_lipstickGreen = scene.lipstickColor.g;
            m_lipstickBlue = scene.lipstickColor.b;
            m_blusherStrength = scene.blusherStrength;
            m_blusherRed = scene.blusherColor.r;
            m_blusherGreen = scene.blusherColor.g;
            m_blusherBlue = scene.blusherColor.b;

            panel->setLowLatencyMode(scene.lowLatencyMode);
            panel->setFilterPresetEnabled(preset);
            panel->setFilterPresetIndex(scene.filterPresetIndex);
            panel->setFilterPresetIntensity(scene.filterPresetIntensity);
            panel->setFilterLutEnabled(scene.filterLutEnabled);
            panel->setFilterLutPath(QString::fromStdString(scene.filterLutPath));
            panel->setFilterLutIntensity(scene.filterLutIntensity);
            panel->setBeautyEnabled(scene.beautyEnabled);
            panel->setBeautySmooth(scene.beautySmooth);
            panel->setBeautyWhitening(scene.beautyWhitening);
            panel->setBeautySlimFace(scene.beautySlimFace);
            panel->setBeautyBigEye(scene.beautyBigEye);
            panel->setBeautyLipstickColor(QColor(scene.lipstickColor.r, scene.lipstickColor.g, scene.lipstickColor.b));
            panel->setBeautyLipstickStrength(scene.lipstickStrength);
            panel->setBeautyBlusherColor(QColor(scene.blusherColor.r, scene.blusherColor.g, scene.blusherColor.b));
            panel->setBeautyBlusherStrength(scene.blusherStrength);
            panel->setGreenEnabled(green);
            panel->setGreenPresetIndex(scene.greenPresetIndex);
            panel->setGreenTolerance(scene.greenTolerance);
            panel->setGreenSpillSuppression(scene.greenSpill);
            panel->setGreenFeatherRadius(scene.greenFeather);
            panel->setGreenBackgroundPath(QString::fromStdString(scene.greenBackgroundPath));
            panel->setBlurEnabled(blur);
            panel->setBlurIntensity(scene.blurIntensity);
            panel->setReplaceEnabled(replace);
            panel->setReplaceBackgroundPath(QString::fromStdString(scene.replaceBackgroundPath));
            panel->updateControlsEnabled();
            updateEffectPipeline();
            updatePreviewPath();

            // The reset sends its own "everything off" and must not be undone here.
            if (!m_resetInProgress)
                sendSceneEffectsToPipeline(scene);
            if (blur || replace)
                noteBackgroundEffectOn();
        } else {
            m_beautyOn = false;
            m_filterPresetOn = false;
            m_filterLutOn = false;
            m_greenOn = false;
            m_blurOn = false;
            m_replaceOn = false;
            panel->resetAllEffectsToOff();
            panel->updateControlsEnabled();
            updateEffectPipeline();
            updatePreviewPath();
        }
    }

    if (m_beautifyButton) {
        const bool anyEffect = m_beautyOn || m_filterPresetOn || m_filterLutOn || m_greenOn || m_blurOn || m_replaceOn;
        m_beautifyButton->setObjectName(anyEffect ? QStringLiteral("selected") : QStringLiteral("normal"));
        repolish(m_beautifyButton);
    }
    updateSaveSceneButtonEnabled();

    // Whether the stream ran before the switch below starts or stops it decides when the camera's
    // controls may be written.
    const bool active = m_cameraReady && m_cameraManager.isCameraActive();
    setPreviewEnabled(scene.devicePreview);

    // The camera's controls follow once it delivers pictures again, so that a restarting stream
    // does not swallow them.
    const bool preview = scene.devicePreview;
    const bool direct = m_cameraManager.useVideoOutput();
    QVideoSink *sink = m_videoWidget ? m_videoWidget->videoSink() : nullptr;
    const QString deviceId = m_cameraManager.getCurrentDevicePath();
    if (m_initialApplyPending && preview) {
        if (direct || m_waitingFirstFrame || !sink) {
            QTimer::singleShot(300, this, [this, generation] { onDelayedApplyDeviceParams(generation); });
        } else {
            m_waitingFirstFrame = true;
            m_firstFrameConnection = connect(sink, &QVideoSink::videoFrameChanged, this, [this, deviceId, generation] {
                onFirstFrameApplyDeviceParams(deviceId, generation);
            });
        }
    } else if (active == preview) {
        applyAllDeviceParamsAsync(scene);
    } else if (preview) {
        SceneReapplyTarget target;
        target.window = this;
        target.previewGeneration = ++m_previewApplyGeneration;
        target.deviceId = deviceId;
        target.sceneIndex = m_currentSceneIndex;
        if (direct || !sink) {
            QTimer::singleShot(300, this,
                               [this, target, generation] { onDelayedSceneReapply(target, generation); });
        } else {
            auto hook = std::make_shared<QMetaObject::Connection>();
            *hook = connect(sink, &QVideoSink::videoFrameChanged, this, [this, hook, target, generation] {
                // One picture is enough; the handler itself waits for the stream to settle.
                disconnect(*hook);
                onFirstFrameScheduleSceneReapply(target, generation);
            });
        }
    } else {
        QTimer::singleShot(300, this, [this, scene, generation] { onDelayedApplySceneCopy(scene, generation); });
    }

    if (m_maximizeButton)
        m_maximizeButton->setVisible(!m_maximized);
    if (m_restoreButton)
        m_restoreButton->setVisible(m_maximized);
}

void MainWindow::sendSceneEffectsToPipeline(const SceneData &scene)
{
    UvcCameraManager &camera = m_cameraManager;

    if (m_filterPresetOn) {
        camera.setFilterPreset(scene.filterPresetIndex);
        camera.setFilterPresetIntensity(scene.filterPresetIntensity / 100.0f);
    } else if (!m_filterLutOn) {
        camera.setFilterPresetIntensity(0.0f);
        camera.setFilterPreset(0);
    }
    const QString lutPath = QString::fromStdString(scene.filterLutPath);
    // The colour stage reads the table and refuses, with its own log line, any path that names
    // no plain file of a sane size.
    if (m_filterLutOn && !lutPath.isEmpty()) {
        camera.setFilterLutPath(lutPath);
        camera.setFilterLutIntensity(scene.filterLutIntensity / 100.0f);
    } else {
        camera.setFilterLutIntensity(0.0f);
        camera.clearFilterLut();
    }

    if (m_beautyOn) {
        camera.setBeautySmooth(m_beautySmooth / 100.0f * 0.5f);
        camera.setBeautyWhitening(m_beautyWhitening / 100.0f * 0.5f);
        camera.setBeautySlimFace(m_beautySlimFace / 100.0f * 0.044f);
        camera.setBeautyBigEye(m_beautyBigEye / 100.0f * 0.085f);
        camera.setBeautyLipstickColor(m_lipstickRed, m_lipstickGreen, m_lipstickBlue);
        camera.setBeautyLipstickStrength(m_lipstickStrength / 100.0f * 0.5f);
        camera.setBeautyBlusherColor(m_blusherRed, m_blusherGreen, m_blusherBlue);
        camera.setBeautyBlusherStrength(m_blusherStrength / 100.0f * 0.5f);
        const float quality = m_beautifyQuality == 0 ? 0.55f : (m_beautifyQuality == 2 ? 1.0f : 0.85f);
        camera.setBeautyBlemish(m_beautyBlemish / 100.0f * quality);
        camera.setBeautyUnderEye(m_beautyUnderEye / 100.0f * quality);
        camera.setBeautyTeethWhite(m_beautyTeethWhite / 100.0f * quality);
        camera.setBeautyEyeBrighten(m_beautyEyeBrighten / 100.0f * quality);
    } else {
        camera.setBeautySmooth(0.0f);
        camera.setBeautyWhitening(0.0f);
        camera.setBeautySlimFace(0.0f);
        camera.setBeautyBigEye(0.0f);
        camera.setBeautyLipstickStrength(0.0f);
        camera.setBeautyBlusherStrength(0.0f);
        camera.setBeautyBlemish(0.0f);
        camera.setBeautyUnderEye(0.0f);
        camera.setBeautyTeethWhite(0.0f);
        camera.setBeautyEyeBrighten(0.0f);
    }

    if (m_greenOn) {
        camera.setGreenPresetColor(scene.greenPresetIndex);
        camera.setGreenTolerance(scene.greenTolerance);
        camera.setGreenSpillSuppression(scene.greenSpill / 100.0f);
        camera.setGreenFeatherRadius(scene.greenFeather);
        // A picture that cannot be read keeps the one in use; the key still goes on.
        const QImage background = UserFileCheck::readImage(QString::fromStdString(scene.greenBackgroundPath));
        if (!background.isNull())
            camera.setBackgroundImage(background);
        camera.setEffect(3);
    } else if (m_blurOn) {
        camera.setBackgroundImage(QImage());
        camera.setBlurIntensity(scene.blurIntensity);
        camera.setEffect(1);
    } else if (m_replaceOn) {
        const QImage background = UserFileCheck::readImage(QString::fromStdString(scene.replaceBackgroundPath));
        if (!background.isNull())
            camera.setBackgroundImage(background);
        camera.setEffect(2);
    } else {
        camera.setBackgroundImage(QImage());
        camera.setEffect(0);
    }
}
