#pragma once

#include "mainwindow/DeviceTask.h"

#include <QObject>

// Runs camera control writes on the effect thread, one at a time and in the order they were
// posted, so that slow DirectShow and extension-unit calls never hold up the window.
class CameraEffectWorker : public QObject {
    Q_OBJECT
public:
    explicit CameraEffectWorker(QObject *parent = nullptr);
    ~CameraEffectWorker() override;

public slots:
    // Whatever the task throws is contained here: the control must be released either way.
    void executeTask(int effectId, DeviceTask task);

signals:
    void taskFinished(int effectId, bool success);
};
