// LeakSanitizer reads its options before main, so the suppressions travel inside the executable.
// D-Bus and Fontconfig keep blocks for the life of the process; neither is ours to free.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n";
}
