#include "mainwindow/MainWindow.h"

void MainWindow::onLanguageChanged(int) {}
void MainWindow::importConfiguration() {}
void MainWindow::exportConfiguration() {}
void MainWindow::trimMemory() {}
void MainWindow::trimMemoryIfIdle() {}
