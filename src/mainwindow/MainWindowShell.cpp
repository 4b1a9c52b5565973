#include "mainwindow/MainWindow.h"

#include <QScrollArea>
#include <QScrollBar>

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::mousePressEvent(QMouseEvent *event) { QMainWindow::mousePressEvent(event); }
void MainWindow::mouseReleaseEvent(QMouseEvent *event) { QMainWindow::mouseReleaseEvent(event); }
void MainWindow::mouseMoveEvent(QMouseEvent *event) { QMainWindow::mouseMoveEvent(event); }
void MainWindow::leaveEvent(QEvent *event) { QMainWindow::leaveEvent(event); }
void MainWindow::moveEvent(QMoveEvent *event) { QMainWindow::moveEvent(event); }
void MainWindow::resizeEvent(QResizeEvent *event) { QMainWindow::resizeEvent(event); }
void MainWindow::showEvent(QShowEvent *event) { QMainWindow::showEvent(event); }
void MainWindow::changeEvent(QEvent *event) { QMainWindow::changeEvent(event); }

int MainWindow::hitTestEdge(const QPoint &) const { return 0; }
void MainWindow::resizeFromEdge(const QPoint &) {}
void MainWindow::onMaximizeRestoreClicked() {}
void MainWindow::initListeners_TitleBar() {}
void MainWindow::onMinimizeClicked() {}
void MainWindow::onMaximizeButtonClicked() {}
void MainWindow::onCloseClicked() {}
void MainWindow::positionFpsBadge() {}
void MainWindow::raiseFpsBadge() {}
void MainWindow::resumePreviewAndRaiseFpsBadge() {}
void MainWindow::finishFormatSwitch() {}

void MainWindow::hideSceneScrollBar()
{
    if (m_sceneListScrollArea)
        m_sceneListScrollArea->horizontalScrollBar()->hide();
}
