#include "mainwindow/MainWindow.h"

int MainWindow::shutterIndexForDenominator(int) { return 1; }
int MainWindow::shutterIndexToExposureUs(int) { return 0; }
int MainWindow::exposureToShutterIndex(int) { return 1; }

void MainWindow::onImageGroupResetClicked() {}
void MainWindow::onHueGroupResetClicked() {}
void MainWindow::onExposureGroupResetClicked() {}
void MainWindow::onWhiteBalanceGroupResetClicked() {}
void MainWindow::onFocusGroupResetClicked() {}
void MainWindow::onPowerLineFrequencyClicked(int) {}
void MainWindow::onHueAutoToggled(bool) {}
void MainWindow::onExposureAutoToggled(bool) {}
void MainWindow::onWhiteBalanceAutoToggled(bool) {}
void MainWindow::onFocusAutoToggled(bool) {}
void MainWindow::verifyAutoModeEntered(int, int, qint64, int) {}
void MainWindow::runAutoModeTrial(int, const QString &, int, bool) {}
void MainWindow::finishAutoModeTrial(int, const QString &, int, bool) {}

void MainWindow::updateUIFromSceneData(const SceneData &) {}
