#pragma once

#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>

class GpuFilterProcessor;
class PortraitProcessor;

// The object that owns the portrait pipeline on the frame worker thread. The preview widget moves
// it to its own thread; effect settings reach it as queued calls that run under `mutex`, which
// the GUI thread also takes for its reads of the processor's state.
class FrameProcessorWorker : public QObject {
    Q_OBJECT
public:
    explicit FrameProcessorWorker(QObject *parent = nullptr);
    ~FrameProcessorWorker() override;

    PortraitProcessor *processor() const { return portraitProcessor; }

    QMutex mutex;

public slots:
    void stop();
    bool isStopRequested() const { return stopRequested.load(); }

private:
    PortraitProcessor *portraitProcessor = nullptr;
    std::unique_ptr<GpuFilterProcessor> gpuFilter;
    std::atomic<bool> stopRequested{false};
};
