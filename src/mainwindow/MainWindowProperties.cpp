#include "mainwindow/MainWindow.h"

#include "mainwindow/ShutterTable.h"

int MainWindow::shutterIndexForDenominator(int denominator) { return ShutterTable::indexForDenominator(denominator); }
int MainWindow::shutterIndexToExposureUs(int index) { return ShutterTable::indexToExposureUs(index); }
int MainWindow::exposureToShutterIndex(int exposureUs) { return ShutterTable::exposureToIndex(exposureUs); }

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
