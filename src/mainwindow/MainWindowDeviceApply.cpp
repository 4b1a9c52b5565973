#include "mainwindow/MainWindow.h"

void MainWindow::applyAllDeviceParamsAsync(const SceneData &) {}

void MainWindow::setSceneParamEntry(const QString &name, int value, bool autoMode)
{
    if (name.isEmpty() || m_currentSceneIndex < 0 || m_currentSceneIndex >= m_scenes.size())
        return;
    const std::string proc = name.toStdString();
    for (UvcXuParam &entry : m_scenes[m_currentSceneIndex].uvcXuData) {
        if (entry.proc == proc) {
            entry.value = value;
            entry.autoMode = autoMode;
            return;
        }
    }
}

void MainWindow::reapplySceneIfStillCurrent(const SceneReapplyTarget &) {}
void MainWindow::doPostOpenReprobeAndWake(int, int, const QString &, int) {}
void MainWindow::wakePtzAxis(UvcXuParam &, const std::function<void(int, bool)> &) {}
void MainWindow::onFirstFrameApplyDeviceParams(const QString &, int) {}
void MainWindow::onDelayedApplyDeviceParams(int) {}
void MainWindow::onFirstFrameScheduleSceneReapply(const SceneReapplyTarget &, int) {}
void MainWindow::onDelayedSceneReapply(const SceneReapplyTarget &, int) {}
void MainWindow::onDelayedApplySceneCopy(const SceneData &, int) {}
