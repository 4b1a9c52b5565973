#include "mainwindow/EffectThrottle.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

EffectThrottle::EffectThrottle(int intervalMs, QObject *parent) : QObject(parent), intervalMs(intervalMs) {}

EffectThrottle::~EffectThrottle() = default;

void EffectThrottle::submit(const CameraEffectRequest &request)
{
    {
        QMutexLocker lock(&mutex);
        pending.insert(request.effectId, request);
        // The window runs from the first request of a burst; later ones do not push it back.
        if (timerArmed)
            return;
        timerArmed = true;
    }
    if (QThread::currentThread() == thread()) {
        armFlush();
        return;
    }
    // A timer started on a thread without an event loop would never fire and the throttle would
    // stay armed for good; the throttle's own thread starts it instead.
    QMetaObject::invokeMethod(this, &EffectThrottle::armFlush, Qt::QueuedConnection);
}

void EffectThrottle::armFlush()
{
    QTimer::singleShot(intervalMs, this, &EffectThrottle::flush);
}

void EffectThrottle::flushNow()
{
    flush();
}

void EffectThrottle::flush()
{
    QHash<int, CameraEffectRequest> taken;
    {
        QMutexLocker lock(&mutex);
        taken.swap(pending);
        timerArmed = false;
    }
    // Emitted outside the lock: a receiver may submit again.
    for (const CameraEffectRequest &request : std::as_const(taken))
        emit requestReady(request);
}
