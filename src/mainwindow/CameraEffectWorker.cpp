#include "mainwindow/CameraEffectWorker.h"

#include "video/QueuedHandOff.h"

#include <QDebug>

CameraEffectWorker::CameraEffectWorker(QObject *parent) : QObject(parent) {}

CameraEffectWorker::~CameraEffectWorker()
{
    // The effect thread deletes its worker last, after its `finished` handlers: whoever waited for
    // the thread to end may go on from here.
    handoff::Send done;
}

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
