// LeakSanitizer reads its options before main, so the suppressions travel inside the executable.
// D-Bus and Fontconfig keep blocks for the life of the process; neither is ours to free. Mesa's
// software driver keeps two small blocks until exit but is unloaded before the leak check runs,
// which leaves nothing for a suppression to name; loading it once more, never to be unloaded,
// keeps its name on those blocks.
#include <dlfcn.h>

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n"
           "leak:swrast_dri.so\n";
}

#if defined(__SANITIZE_ADDRESS__)
namespace {
[[maybe_unused]] const bool kMesaDriverPinned = dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) != nullptr
    || dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;
}
#endif
