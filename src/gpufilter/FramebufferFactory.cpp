/*
 * Creates framebuffers on the render thread and spells out a size and attribute set as text. The
 * two are independent: the text is not consulted when a framebuffer is made.
 */
#include "gpufilter/FramebufferFactory.h"

#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/Util.h"

namespace glgraph {

std::shared_ptr<GlGraphFramebuffer> FramebufferFactory::CreateFramebuffer(
    int width, int height, bool only_texture, TextureAttributes attributes)
{
    GlGraphContext *context = GlGraphContext::GetInstance();
    if (!context || !context->IsUsable())
        return {};
    // Generation needs the GL context: a caller off the render thread is served there.
    std::shared_ptr<GlGraphFramebuffer> framebuffer;
    // Capturing locals by reference works because this call returns only after the task has run,
    // so the result is filled in by then.
    context->SyncRunWithContext([&] {
        framebuffer = std::make_shared<GlGraphFramebuffer>(width, height, only_texture, attributes);
    });
    return framebuffer;
}

std::string FramebufferFactory::GenerateUuid(int width, int height, bool only_texture,
                                             TextureAttributes a)
{
    // Both templates take the same nine numbers, so one argument list serves them. A texture-only
    // kind differs just by its ending, e.g. "64x32-...-NOFB".
    const char *templ = only_texture ? "%.1dx%.1d-%d:%d:%d:%d:%d:%d:%d-NOFB"
                                     : "%.1dx%.1d-%d:%d:%d:%d:%d:%d:%d";
    return Util::StringFormat(templ, width, height, a.min_filter, a.mag_filter, a.wrap_s,
                              a.wrap_t, a.internal_format, a.format, a.type);
}

} // namespace glgraph
