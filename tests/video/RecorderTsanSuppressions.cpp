// ThreadSanitizer reads its options before main, so the suppressions travel inside the executable.
// Qt is not built with the sanitizer: its thread pool's wait condition is still signalled by a
// pool thread while the process tears the pool down at exit, with both sides inside Qt.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n";
}
