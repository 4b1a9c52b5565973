// ThreadSanitizer reads its options before main, so the suppressions travel inside the executable.
// Each entry names code outside this project that is not built with the sanitizer, where the
// threads synchronise in ways the tool cannot see:
// - Qt's thread pool, whose wait condition is still signalled by a pool thread while the process
//   tears the pool down at exit, with both sides inside Qt;
// - the TBB scheduler under OpenCV's parallel loops, which the colour cases reach through the
//   frame worker: a pool thread reads the caller's stack frame, and the caller goes on only once
//   the loop is over, which TBB tells it;
// - the C library's time-zone cache.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:libtbb.so\n"
           "race:libopencv_core.so\n"
           "race:tzset_internal\n";
}
