#include "mainwindow/MainWindow.h"

QString MainWindow::formatResolutionFps(int, int, int) { return QString(); }

bool MainWindow::parseResolutionFps(const QString &, int &width, int &height, int &fps)
{
    width = 0;
    height = 0;
    fps = 0;
    return false;
}

int MainWindow::pickDefaultFps(int, int) const { return 0; }
int MainWindow::findComboIndexByData(QComboBox *, const QString &) { return -1; }
void MainWindow::onFormatComboChanged(int) {}
void MainWindow::armFormatSyncFrameHook() {}
bool MainWindow::isFormatComboUsable() const { return false; }
bool MainWindow::selectFormatComboForFrame(const QSize &, double) { return false; }
void MainWindow::rotateLeft() {}
void MainWindow::rotateRight() {}
void MainWindow::toggleFlipHorizontal() {}
void MainWindow::toggleFlipVertical() {}
void MainWindow::updateFpsBadge() {}
