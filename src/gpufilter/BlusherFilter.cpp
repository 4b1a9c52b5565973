/*
 * Supplies a template image and its placement rectangle to the shared face make-up filter; if the
 * template fails to load, the base Init is not run.
 */
#include "gpufilter/BlusherFilter.h"

#include "gpufilter/GlGraphContext.h"

namespace glgraph {

std::shared_ptr<BlusherFilter> BlusherFilter::Create()
{
    std::shared_ptr<BlusherFilter> filter(new BlusherFilter());
    if (!GlGraphContext::InitOnRenderThread([&] { return filter->Init(); }))
        return {};
    return filter;
}

bool BlusherFilter::Init()
{
    return LoadTemplate("blusher.png", FrameBounds{395.0f, 520.0f, 489.0f, 209.0f}) &&
           FaceMakeupFilter::Init();
}

} // namespace glgraph
