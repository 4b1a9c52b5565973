#include "mainwindow/MainWindow.h"

#include "mainwindow/DataFolders.h"
#include "mainwindow/SceneStore.h"

#include <cstdint>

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
    SceneStore::loadSceneDataFromJson(userJsonFilePath(QLatin1String(SceneStore::kSceneFileName)), m_sceneSlotCount,
                                      m_scenes, m_savedScenes);
}

bool MainWindow::saveSceneToJson(int slot)
{
    const SceneStore::VidPidSource vidPid = [this](quint16 &vid, quint16 &pid) {
        std::uint16_t v = 0;
        std::uint16_t p = 0;
        const bool ok = m_cameraManager.getCurrentVidPid(v, p);
        vid = v;
        pid = p;
        return ok;
    };
    return SceneStore::saveSceneToJson(userJsonFilePath(QLatin1String(SceneStore::kSceneFileName)), slot, m_scenes,
                                       vidPid);
}

// Scene slots and applying a scene.

void MainWindow::growSceneLists() {}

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

void MainWindow::refreshSceneSlotButtons() {}
void MainWindow::updateSceneButtonsEnabled() {}
void MainWindow::updateSaveSceneButtonEnabled() {}
void MainWindow::onAddSceneClicked() {}
void MainWindow::createScene(const QString &) {}
void MainWindow::onSceneSlotClicked(int) {}
void MainWindow::showSceneSlotMenu(QToolButton *) {}
void MainWindow::renameScene(int, const QString &) {}
void MainWindow::onSaveSceneClicked() {}
void MainWindow::loadScene(int, bool) {}
void MainWindow::updateUIAndDeviceData(const SceneData &) {}
int MainWindow::sceneParamValue(const QString &, const QString &) const { return 0; }
void MainWindow::showSceneSwitchMask(bool) {}
void MainWindow::onSwitchMaskFinished() {}
