#include "mainwindow/MainWindow.h"

void MainWindow::initEffectWorker() {}
void MainWindow::dispatchEffect(const CameraEffectRequest &) {}
void MainWindow::onEffectTaskFinished(int, bool) {}
void MainWindow::requestEffect(int, int, bool, bool) {}
