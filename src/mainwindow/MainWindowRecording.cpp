#include "mainwindow/MainWindow.h"

void MainWindow::setRecording(bool) {}
void MainWindow::takePhoto() {}
void MainWindow::toggleRecordWithAudio() {}
void MainWindow::applyRecorderAudioDevice() {}
void MainWindow::onRecordFormatChanged(int) {}
void MainWindow::onRecordTimerUpdated(const QString &) {}
void MainWindow::openDataFolder() {}
