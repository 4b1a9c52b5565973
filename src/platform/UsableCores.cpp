/*
 * Counts the cores in the scheduler's affinity mask, falling back to Qt's count, and passes the
 * result to Mesa through the process environment.
 */
#include "platform/UsableCores.h"

#include <QByteArray>
#include <QThread>
#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sched.h>
#endif

namespace platform {

int usableCoreCount()
{
#if defined(Q_OS_LINUX)
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread, so its own mask is counted. A failed call or an empty mask
    // falls through to Qt's count.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
#endif
    return qMax(1, QThread::idealThreadCount());
}

void limitRendererThreadsToUsableCores()
{
    // A variable that is present but empty also counts as set and is kept.
    if (qEnvironmentVariableIsSet("LP_NUM_THREADS"))
        return;
    qputenv("LP_NUM_THREADS", QByteArray::number(usableCoreCount()));
}

} // namespace platform
