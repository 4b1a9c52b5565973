/*
 * Ends a chain by holding on to the framebuffer that arrives and putting off the costly pixel
 * transfer until a caller asks for it. Render records the framebuffer, its size and a frame count;
 * the two getters then go to the render thread and read from what it recorded. Each getter fills
 * its own buffer, so reading regions leaves the whole-frame buffer as it was.
 */
#include "gpufilter/SinkRawData.h"

#include "gpufilter/FramebufferFactory.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"

#include <epoxy/gl.h>

namespace glgraph {

SinkRawData::SinkRawData() : Sink(1) {}

std::shared_ptr<SinkRawData> SinkRawData::Create()
{
    std::shared_ptr<SinkRawData> sink;
    if (!GlGraphContext::InitOnRenderThread([&] {
            sink.reset(new SinkRawData());
            return true;
        }))
        return {};
    return sink;
}

SinkRawData::~SinkRawData()
{
    framebuffer_.reset();
}

void SinkRawData::Render()
{
    if (inputs_.empty())
        return;
    const SinkInput &input = inputs_.begin()->second;
    if (!input.framebuffer)
        return;
    const int width = input.framebuffer->GetWidth();
    const int height = input.framebuffer->GetHeight();
    if (width != width_ || height != height_ || rgba_buffer_.empty()) {
        width_ = width;
        height_ = height;
        // Sized here so the read-back has room for four bytes per pixel: a 640 x 480 frame takes
        // 1228800.
        rgba_buffer_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, 0);
    }
    // Shared ownership matters here: the source empties the input slot as soon as this method
    // returns, and a read-back may come much later.
    framebuffer_ = input.framebuffer;
    ++rendered_frames_;
}

const uint8_t *SinkRawData::GetRgbaBuffer()
{
    GlGraphContext *context = GlGraphContext::GetInstance();
    if (!context || !context->IsUsable())
        return nullptr;
    context->SyncRunWithContext([this] { RenderToOutput(); });
    return rgba_buffer_.empty() ? nullptr : rgba_buffer_.data();
}

const uint8_t *SinkRawData::GetRgbaRegions(const std::vector<FrameRect> &rects)
{
    GlGraphContext *context = GlGraphContext::GetInstance();
    if (!context || !context->IsUsable() || rects.empty())
        return nullptr;
    size_t bytes = 0;
    for (const FrameRect &r : rects) {
        if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.x + r.width > width_ || r.y + r.height > height_)
            return nullptr;
        bytes += static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 4u;
    }
    bool read = false;
    context->SyncRunWithContext([&] {
        if (!framebuffer_)
            return;
        region_buffer_.resize(bytes);
        framebuffer_->Activate();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        uint8_t *to = region_buffer_.data();
        for (const FrameRect &r : rects) {
            glReadPixels(r.x, r.y, r.width, r.height, GL_RGBA, GL_UNSIGNED_BYTE, to);
            // Rectangles lie back to back: after one of 10 x 2 pixels the next starts at byte 80.
            to += static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 4u;
        }
        framebuffer_->Deactivate();
        read = true;
    });
    return read ? region_buffer_.data() : nullptr;
}

int SinkRawData::RenderToOutput()
{
    if (!framebuffer_ || rgba_buffer_.empty())
        return 0;
    framebuffer_->Activate();
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba_buffer_.data());
    framebuffer_->Deactivate();
    return 0;
}

} // namespace glgraph
