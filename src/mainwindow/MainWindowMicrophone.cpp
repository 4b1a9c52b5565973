#include "mainwindow/MainWindow.h"

QAudioDevice MainWindow::resolveMicrophone() const { return QAudioDevice(); }
void MainWindow::refreshAudioInputCombo() {}
void MainWindow::onAudioInputChanged(int) {}
void MainWindow::scheduleAudioInputsRefresh() {}
void MainWindow::onAudioInputsChanged() {}
void MainWindow::setMicVolume(int) {}
void MainWindow::refreshMicVolumeFromSystem() {}
void MainWindow::updateMicLevelState() {}
void MainWindow::startMicLevelMonitor() {}
void MainWindow::stopMicLevelMonitor() {}
void MainWindow::pollMicLevel() {}
