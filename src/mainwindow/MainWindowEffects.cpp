#include "mainwindow/MainWindow.h"

void MainWindow::updateEffectPipeline() {}
void MainWindow::applyParsingBeautyStrengths() {}
void MainWindow::refreshEffectsButton() {}
void MainWindow::onBeautyEnabled(bool) {}
void MainWindow::onReplaceEnabled(bool, const QString &) {}
void MainWindow::onGreenBackgroundPathChanged(const QString &) {}
void MainWindow::showEffectsPanel() {}
