/*
 * Ties the window's outside effects to the real Qt and platform calls, so that a caller can take
 * the whole set and swap single members before using it.
 */
#include "mainwindow/MainWindowServices.h"

#include "platform/MemoryTrim.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QProcess>

// The members not assigned here keep their own initial values, so failSceneWritesWith stays 0 and
// scene writes are not refused.
MainWindowServices MainWindowServices::defaults()
{
    MainWindowServices s;
    s.startDetached = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    s.trimWorkingSet = [] { platform::trimWorkingSet(); };
    s.getOpenFileName = [](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    };
    s.getSaveFileName = [](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    };
    s.now = [] { return QDateTime::currentDateTime(); };
    s.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    s.quitApplication = [] { QCoreApplication::quit(); };
    return s;
}
