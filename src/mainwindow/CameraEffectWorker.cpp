#include "mainwindow/CameraEffectWorker.h"

#include <QDebug>

CameraEffectWorker::CameraEffectWorker(QObject *parent) : QObject(parent) {}

CameraEffectWorker::~CameraEffectWorker() = default;

void CameraEffectWorker::executeTask(int effectId, DeviceTask task)
{
    bool success = true;
    try {
        task(); // an empty task throws std::bad_function_call, counted as a failure like any other
    } catch (...) {
        success = false;
    }
    if (!success)
        qWarning() << "CameraEffectWorker: task failed for effectId" << effectId;
    emit taskFinished(effectId, success);
}
