#include "mainwindow/MainWindow.h"

void MainWindow::onJoystickTick() {}
void MainWindow::onPreviewDragStarted() {}
void MainWindow::onPreviewDragDelta(QPoint, QSize) {}
void MainWindow::onPreviewDragFinished() {}
void MainWindow::onPanoramaOffsetChanged(double, double) {}
void MainWindow::onZoomSliderValueChanged(int) {}
void MainWindow::onZoomMinusClicked() {}
void MainWindow::onZoomPlusClicked() {}
void MainWindow::onZoomResetClicked() {}
void MainWindow::onZoomMaxClicked() {}
void MainWindow::onZoomMidClicked() {}
void MainWindow::onZoomMinClicked() {}
void MainWindow::setZoomValue(int) {}
void MainWindow::selectPtzPreset(int) {}
void MainWindow::onPtzPreset0Clicked() {}
void MainWindow::onPtzPreset1Clicked() {}
void MainWindow::onPtzPreset2Clicked() {}
void MainWindow::onPtzPreset3Clicked() {}
void MainWindow::onPtzResetClicked() {}
void MainWindow::storeIntoSelectedPtzPosition(int, int) {}
