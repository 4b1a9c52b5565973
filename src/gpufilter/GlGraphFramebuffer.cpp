/*
 * Wraps a GL texture, with or without a framebuffer object around it, from creation to deletion.
 * The constructor issues GL calls directly and so relies on its caller being on the render thread,
 * while the destructor moves there by itself. Drawing goes between Activate and Deactivate, after
 * which the texture can be read as an input.
 */
#include "gpufilter/GlGraphFramebuffer.h"

#include "gpufilter/GlGraphContext.h"

#include <epoxy/gl.h>

namespace glgraph {

GlGraphFramebuffer::GlGraphFramebuffer(int width, int height, bool only_texture,
                                       TextureAttributes attributes)
    : width_(width), height_(height), attributes_(attributes), has_framebuffer_(!only_texture)
{
    GlGraphContext *context = GlGraphContext::GetInstance();
    // Without a context both names keep kNoName, which the destructor takes as nothing to delete.
    if (!context || !context->IsUsable())
        return;
    if (has_framebuffer_)
        GenerateFramebuffer();
    else
        GenerateTexture();
}

GlGraphFramebuffer::~GlGraphFramebuffer()
{
    if (texture_ == kNoName && framebuffer_ == kNoName)
        return;
    GlGraphContext *context = GlGraphContext::GetInstance();
    if (!context || !context->IsUsable())
        return;
    context->SyncRunWithContext([this] {
        if (texture_ != kNoName) {
            glDeleteTextures(1, &texture_);
            texture_ = kNoName;
        }
        if (framebuffer_ != kNoName) {
            glDeleteFramebuffers(1, &framebuffer_);
            framebuffer_ = kNoName;
        }
    });
}

void GlGraphFramebuffer::Activate()
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // The viewport has to follow the target's size, or the quad would cover the area set for the
    // previous target. Deactivate does not restore it.
    glViewport(0, 0, width_, height_);
}

void GlGraphFramebuffer::Deactivate()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Creates the name and sampling rules only, with no storage. A texture-only object has no pixels
// until its user uploads an image.
void GlGraphFramebuffer::GenerateTexture()
{
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, attributes_.min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, attributes_.mag_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, attributes_.wrap_s);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, attributes_.wrap_t);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GlGraphFramebuffer::GenerateFramebuffer()
{
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    GenerateTexture();
    // GenerateTexture leaves no texture bound, so it is bound again before storage is given.
    glBindTexture(GL_TEXTURE_2D, texture_);
    // The null data pointer reserves width by height pixels with undefined content.
    glTexImage2D(GL_TEXTURE_2D, 0, attributes_.internal_format, width_, height_, 0,
                 static_cast<GLenum>(attributes_.format), static_cast<GLenum>(attributes_.type),
                 nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace glgraph
