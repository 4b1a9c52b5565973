// ThreadSanitizer reads its options before main, so the suppressions travel inside the executable.
// Mesa's software rasteriser is not instrumented: its worker threads synchronise in ways the tool
// cannot see. Qt's xcb event-queue thread is still signalling its wait condition while the GUI
// application tears the platform down at exit; both sides are inside uninstrumented Qt.
#include <dlfcn.h>

extern "C" const char *__tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "called_from_lib:swrast_dri.so\n"
           "race:QWaitCondition::~QWaitCondition\n";
}

namespace {
// These processes destroy their GL contexts, and with the last one Mesa unloads its driver; the
// sanitizer stops the process when a library named in a called_from_lib rule goes away. Keeping
// the driver loaded for the life of the process avoids that and changes nothing else.
const bool g_driverPinned = [] {
    return dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;
}();
} // namespace
