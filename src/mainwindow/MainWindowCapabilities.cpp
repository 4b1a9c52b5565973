#include "mainwindow/MainWindow.h"

SceneData MainWindow::queryUvcAndXu() { return SceneData(); }
SceneData MainWindow::getCachedDeviceCapsForCurrentContext() { return SceneData(); }
void MainWindow::invalidateDeviceCapsCache() {}
SceneData MainWindow::buildSceneForCurrentDevice(int, bool) { return SceneData(); }
void MainWindow::mergeDeviceCaps(const SceneData &, SceneData &) {}
