// Linked into the drawing tests of an AddressSanitizer build only. Mesa's software driver keeps two
// small blocks until exit and is unloaded before the leak check runs, so no suppression can name
// its module; the window's own code is leak-checked by the logic tests on the Null backend.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
