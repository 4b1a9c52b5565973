// Qt on this system is not built with ThreadSanitizer: its futex-based locks and the atomic
// reference counts inside the library are invisible to it, so every hand-over through Qt's thread
// pool, futures and queued calls looks like a race. These entries name only Qt's own machinery;
// the manager's data and the simulated device stay checked. The media stack's own source also
// starts PulseAudio's client thread (for the audio device list), whose library is not instrumented
// either. The simulated camera draws its pictures on threads of its own, where Qt's painting hands
// work to Qt's thread pool: the pool's task hand-over, its thread start, the buffers its threads
// grow and the painter's own memory (allocated and freed inside Qt Gui, whose functions this
// system's Qt does not name) are Qt's on both sides of those reports.
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition\n"
           "race:QFutureInterfaceBase\n"
           "race:QPromise\n"
           "race:Continuation\n"
           "race:qfuture_impl.h\n"
           "race:QMetaObject::invokeMethodImpl\n"
           "race:libpulse\n"
           "race:QThreadPoolPrivate::enqueueTask\n"
           "race:QRunnable::create\n"
           "race:QThread::start\n"
           "race:QArrayData::reallocateUnaligned\n"
           "race:libQt6Gui.so.6\n";
}
#endif
