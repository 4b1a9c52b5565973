/*
 * Passes the resource folder to Util as a path; the null check is needed because std::string
 * cannot be built from a null pointer.
 */
#include "gpufilter/GlGraph.h"

#include "gpufilter/Util.h"

#include <filesystem>
#include <string>

namespace glgraph {

void GlGraph::SetResourcePath(const char *path)
{
    Util::SetResourcePath(std::filesystem::path(std::string(path ? path : "")));
}

} // namespace glgraph
