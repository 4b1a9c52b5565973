#pragma once

namespace glgraph {

// Entry point for callers outside the graph that configure it before building filters.
class GlGraph {
public:
    // The folder under which filters look for "res/<image>"; a narrow (system-encoded) path.
    static void SetResourcePath(const char *path);
};

} // namespace glgraph
