#include "mainwindow/MainWindow.h"

void MainWindow::setDeviceSleeping(bool) {}
void MainWindow::setPreviewEnabled(bool) {}
bool MainWindow::setVirtualCameraEnabled(bool) { return false; }
void MainWindow::onVirtualCameraButtonClicked() {}
void MainWindow::onVirtualCameraError(const QString &) {}
void MainWindow::repairVirtualCamera() {}
void MainWindow::updatePreviewPath() {}
