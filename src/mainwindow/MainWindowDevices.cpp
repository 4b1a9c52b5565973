#include "mainwindow/MainWindow.h"

void MainWindow::runStartupTask() {}
void MainWindow::waitForVideoDevices() {}
void MainWindow::pollVideoDevices(const char *) {}
void MainWindow::refreshDeviceList() {}
bool MainWindow::switchToDevice(const QByteArray &) { return false; }
void MainWindow::onCameraConnected(bool) {}
