// Qt on this system is not built with ThreadSanitizer: the reference counts of its implicitly
// shared data (pictures, strings), the hand-over inside QThread's wait and the thread pool Qt
// converts some pictures on are invisible to it, so those look like races. Accesses made inside
// Qt's libraries are therefore not checked, and the entries below name only Qt's own machinery;
// the output's locks, counters, ring slots and the filter, all in our code, stay checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}

extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition\n"
           "race:QImageData::~QImageData\n"
           "race:QArrayData\n";
}
#endif
