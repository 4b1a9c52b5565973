#pragma once

#include "mainwindow/CameraEffectRequest.h"

#include <QHash>
#include <QMutex>
#include <QObject>

// Coalesces control changes: per control only the newest request of a burst survives, and the
// burst is released once, a fixed interval after its first request. A dragged slider thus costs
// at most one camera write per control and interval, and its last position always wins.
class EffectThrottle : public QObject {
    Q_OBJECT
public:
    EffectThrottle(int intervalMs, QObject *parent = nullptr);
    ~EffectThrottle() override;

    // Safe from any thread; the flush runs on the throttle's own thread.
    void submit(const CameraEffectRequest &request);
    // Releases what is waiting at once (before a scene is saved, so that it holds those values).
    void flushNow();

signals:
    void requestReady(CameraEffectRequest request);

private slots:
    void flush();

private:
    void armFlush();

    QHash<int, CameraEffectRequest> pending;
    QMutex mutex;
    int intervalMs;
    bool timerArmed = false;
};
