#include "mainwindow/MainWindow.h"

void MainWindow::initListeners_ContentArea() {}
