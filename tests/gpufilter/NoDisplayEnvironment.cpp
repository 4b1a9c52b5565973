#include <cstdlib>

namespace {

// Every case of this executable runs as a machine without a display: the variable goes before
// main, so neither the application object nor the graph's context can reach an X server.
const bool displayRemoved = [] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return true;
}();

} // namespace
