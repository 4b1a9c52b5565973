#include "video/FrameProcessorWorker.h"

#include "portraitprocessor/GpuFilterProcessor.h"
#include "portraitprocessor/PortraitProcessor.h"
#include "video/QueuedHandOff.h"

#include <QDebug>
#include <QMutexLocker>

FrameProcessorWorker::FrameProcessorWorker(QObject *parent)
    : QObject(parent), portraitProcessor(new PortraitProcessor(nullptr)), gpuFilter(new GpuFilterProcessor())
{
}

FrameProcessorWorker::~FrameProcessorWorker()
{
    handoff::receive();
    qDebug() << "[FrameProcessorWorker] 析构开始";
    {
        // Settings tasks and the GUI thread's reads go through this mutex; so does the teardown.
        QMutexLocker lock(&mutex);
        delete portraitProcessor;
        portraitProcessor = nullptr;
    }
    qDebug() << "[FrameProcessorWorker] 析构完成";
    // Its GL objects go only when this runs on the thread that used it.
    gpuFilter.reset();
    // Whoever waits for this thread to end may go on from here.
    handoff::Send done;
}

void FrameProcessorWorker::stop()
{
    stopRequested.store(true);
}
