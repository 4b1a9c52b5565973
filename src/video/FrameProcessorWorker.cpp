#include "video/FrameProcessorWorker.h"

#include "portraitprocessor/GpuFilterProcessor.h"
#include "portraitprocessor/PortraitProcessor.h"

#include <QDebug>

FrameProcessorWorker::FrameProcessorWorker(QObject *parent)
    : QObject(parent), portraitProcessor(new PortraitProcessor(nullptr)), gpuFilter(new GpuFilterProcessor())
{
}

FrameProcessorWorker::~FrameProcessorWorker()
{
    qDebug() << "[FrameProcessorWorker] 析构开始";
    delete portraitProcessor;
    portraitProcessor = nullptr;
    qDebug() << "[FrameProcessorWorker] 析构完成";
    // Its GL objects go only when this runs on the thread that used it.
    gpuFilter.reset();
}

void FrameProcessorWorker::stop()
{
    stopRequested.store(true);
}
