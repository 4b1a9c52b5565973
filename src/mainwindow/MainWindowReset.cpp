#include "mainwindow/MainWindow.h"

void MainWindow::resetAllParamsToDefault(QList<UvcXuParam> &) {}
void MainWindow::onResetButtonClicked() {}
void MainWindow::resetParamToDefault(int, bool) {}
