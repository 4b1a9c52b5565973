#include "mainwindow/MainWindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint)
{
    setMinimumSize(1280, 900);
}
