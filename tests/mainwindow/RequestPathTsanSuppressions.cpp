// ThreadSanitizer reads its suppressions before main, so they travel inside the executable. Qt and
// glib on this system are not built with the sanitizer: each entry below names a place where both
// sides of a report lie inside that code and the order is kept by a lock the tool cannot see.
// The window's own hand-offs to and from the effect thread are made visible instead (see
// video/QueuedHandOff.h), so they stay checked.
#if defined(__SANITIZE_THREAD__)
#include <QAccessible>

#include <gtest/gtest.h>

extern "C" const char *__tsan_default_suppressions()
{
    // - A QThread's wait condition is destroyed with the thread object; its thread last woke it
    //   before wait() saw the thread finished under QThread's own mutex.
    // - glib's wake-up descriptor and slice allocator, shared by the threads of an event loop
    //   under glib's own locks.
    // - Qt's accessibility bridge and its session-bus thread, which runs only Qt code: the GUI
    //   thread hands it the connection request from this file (see below), and later compares or
    //   frees the arrays and objects that thread allocated, ordered by Qt's blocking call.
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:libglib-2.0.so\n"
           "race:RequestPathTsanSuppressions.cpp\n"
           "race:QArrayData::allocate\n"
           "race:QArrayData::reallocateUnaligned\n"
           "race:QObject::moveToThread\n";
}

namespace {

// On X11 the first widget text Qt reports to accessibility starts the bridge, and with it Qt's
// session-bus thread; nothing of ours ever reaches that thread. Started here, before any window,
// the request that starts it carries this file in its stack, so that a window's own code never
// has to be named.
class QtAccessibilityBusThread : public ::testing::Environment {
public:
    void SetUp() override { start(); }

private:
    [[gnu::noinline]] static void start() { QAccessible::isActive(); }
};

[[maybe_unused]] ::testing::Environment *const g_accessibilityBus =
    ::testing::AddGlobalTestEnvironment(new QtAccessibilityBusThread);

} // namespace
#endif
