// ThreadSanitizer reads its options before main, so the suppressions travel inside the executable.
// Every entry names code outside this project that is not built with the sanitizer, where both
// sides of a report lie inside that code:
// - Mesa's software rasteriser, whose worker threads synchronise in ways the tool cannot see;
// - Qt's xcb event-queue thread, still signalling its wait condition while the GUI application
//   tears the platform down at exit;
// - glib's wake-up descriptor of an event loop, written by the thread that posts to it;
// - the TBB scheduler under OpenCV's parallel loops, ONNX Runtime's own thread pool, and the C
//   library's time-zone cache.
#include <dlfcn.h>

extern "C" const char *__tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "called_from_lib:swrast_dri.so\n"
           "race:QWaitCondition::~QWaitCondition\n"
           "race:libglib-2.0.so\n"
           "race:libtbb.so\n"
           "race:libonnxruntime.so\n"
           "race:tzset_internal\n";
}

namespace {
// These processes destroy their GL contexts, and with the last one Mesa unloads its driver; the
// sanitizer stops the process when a library named in a called_from_lib rule goes away. Keeping
// the driver loaded for the life of the process avoids that and changes nothing else.
const bool g_driverPinned = [] {
    return dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;
}();
} // namespace
