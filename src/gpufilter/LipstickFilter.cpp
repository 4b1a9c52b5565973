/*
 * Builds a makeup filter that loads its template image and placement rectangle first and runs the
 * base class's setup only if that load succeeds.
 */
#include "gpufilter/LipstickFilter.h"

#include "gpufilter/GlGraphContext.h"

namespace glgraph {

std::shared_ptr<LipstickFilter> LipstickFilter::Create()
{
    std::shared_ptr<LipstickFilter> filter(new LipstickFilter());
    if (!GlGraphContext::InitOnRenderThread([&] { return filter->Init(); }))
        return {};
    return filter;
}

bool LipstickFilter::Init()
{
    return LoadTemplate("mouth.png", FrameBounds{502.5f, 710.0f, 262.5f, 167.5f}) &&
           FaceMakeupFilter::Init();
}

} // namespace glgraph
