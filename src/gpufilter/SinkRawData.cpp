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
        rgba_buffer_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, 0);
    }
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

const uint8_t *SinkRawData::GetRgbaRegion(int x, int y, int width, int height)
{
    GlGraphContext *context = GlGraphContext::GetInstance();
    if (!context || !context->IsUsable() || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > width_ ||
        y + height > height_)
        return nullptr;
    bool read = false;
    context->SyncRunWithContext([&] {
        if (!framebuffer_)
            return;
        region_buffer_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
        framebuffer_->Activate();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, region_buffer_.data());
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
