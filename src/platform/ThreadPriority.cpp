/*
 * Moves the calling thread into Linux's SCHED_BATCH class and reports whether the system agreed;
 * elsewhere it changes nothing and returns false.
 */
#include "platform/ThreadPriority.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <pthread.h>
#include <sched.h>
#endif

namespace platform {

bool markCurrentThreadAsBatchWork()
{
#if defined(Q_OS_LINUX)
    sched_param param{};
    // SCHED_BATCH has no static priorities, so Linux refuses anything but 0 here.
    param.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) == 0;
#else
    return false;
#endif
}

} // namespace platform
