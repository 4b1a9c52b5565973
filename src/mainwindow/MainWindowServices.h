#pragma once

#include "mainwindow/PhotoFile.h"
#include "video/RecorderEnvironment.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The few outside effects of the window that a test must be able to see or answer without a
// person: starting a new copy of the program and quitting this one, trimming the working set, the
// clock, the file dialogs and the recorder's surroundings. The defaults do the real thing.
struct MainWindowServices {
    // Starts `program` with `arguments` as a process of its own; false when it could not start.
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    // Hands unused memory back to the system.
    std::function<void()> trimWorkingSet;
    // Modal file choice; an empty text when the user cancels.
    std::function<QString(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)>
        getOpenFileName;
    std::function<QString(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)>
        getSaveFileName;

    // The local time that names photos and spaces the memory trims.
    std::function<QDateTime()> now;
    // Ends the application's event loop.
    std::function<void()> quitApplication;
    // Writes of the scene file are refused with this errno (0: never), as a full disk refuses them.
    int failSceneWritesWith = 0;
    // What the window's recorder reads from the world (clocks, and the faults a test makes it meet).
    RecorderEnvironment recorderEnvironment;
    // What the file system does to a photo's file (by default nothing goes wrong).
    PhotoFile::Faults photoFaults;

    static MainWindowServices defaults();
};
