#include "mainwindow/MainWindow.h"

void MainWindow::applyAllDeviceParamsAsync(const SceneData &) {}
void MainWindow::setSceneParamEntry(const QString &, int, bool) {}
void MainWindow::reapplySceneIfStillCurrent(const SceneReapplyTarget &) {}
void MainWindow::doPostOpenReprobeAndWake(int, int, const QString &, int) {}
void MainWindow::wakePtzAxis(UvcXuParam &, const std::function<void(int, bool)> &) {}
void MainWindow::onFirstFrameApplyDeviceParams(const QString &, int) {}
void MainWindow::onDelayedApplyDeviceParams(int) {}
void MainWindow::onFirstFrameScheduleSceneReapply(const SceneReapplyTarget &, int) {}
void MainWindow::onDelayedSceneReapply(const SceneReapplyTarget &, int) {}
void MainWindow::onDelayedApplySceneCopy(const SceneData &, int) {}
