// ThreadSanitizer reads its options before main, so the suppressions travel inside the executable.
// Mesa's software rasteriser is not instrumented: its worker threads synchronise in ways the tool
// cannot see, and it reports races inside the driver itself.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "called_from_lib:swrast_dri.so\n";
}
