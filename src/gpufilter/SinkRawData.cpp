#include "gpufilter/SinkRawData.h"

#include "gpufilter/Filter.h"
#include "gpufilter/FramebufferFactory.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphProgram.h"

#include <epoxy/gl.h>

namespace glgraph {

namespace {

const char kVertexShader[] =
    "attribute vec4 position;\n"
    "attribute vec4 inputTextureCoordinate;\n"
    "varying vec2 textureCoordinate;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = position;\n"
    "    textureCoordinate = inputTextureCoordinate.xy;\n"
    "}\n";

const char kFragmentShader[] =
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D sTexture;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(sTexture, textureCoordinate);\n"
    "}\n";

} // namespace

SinkRawData::SinkRawData() : Sink(1) {}

std::shared_ptr<SinkRawData> SinkRawData::Create()
{
    std::shared_ptr<SinkRawData> sink;
    if (!GlGraphContext::InitOnRenderThread([&] {
            sink.reset(new SinkRawData());
            return sink->InitWithShaderString(kVertexShader, kFragmentShader);
        }))
        return {};
    return sink;
}

SinkRawData::~SinkRawData()
{
    delete program_;
    program_ = nullptr;
    framebuffer_.reset();
}

bool SinkRawData::InitWithShaderString(const std::string &vertex, const std::string &fragment)
{
    program_ = GlGraphProgram::CreateWithShaderString(vertex, fragment);
    if (!program_)
        return false;
    GlGraphContext::GetInstance()->SetActiveGlProgram(program_);
    position_attribute_ = program_->GetAttribLocation("position");
    texture_coordinate_attribute_ = program_->GetAttribLocation("inputTextureCoordinate");
    return true;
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
    if (width != width_ || height != height_ || !framebuffer_) {
        width_ = width;
        height_ = height;
        if (!framebuffer_ || framebuffer_->GetWidth() != width ||
            framebuffer_->GetHeight() != height) {
            framebuffer_ = GlGraphContext::GetInstance()->GetFramebufferFactory()->CreateFramebuffer(
                width, height, false, kDefaultTextureAttributes);
        }
        rgba_buffer_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, 0);
        if (!framebuffer_)
            return;
    }

    GlGraphContext::GetInstance()->SetActiveGlProgram(program_);
    framebuffer_->Activate();
    glViewport(0, 0, width_, height_);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glEnableVertexAttribArray(position_attribute_);
    glVertexAttribPointer(position_attribute_, 2, GL_FLOAT, GL_FALSE, 0, Filter::GetQuadVertices());
    glEnableVertexAttribArray(texture_coordinate_attribute_);
    glVertexAttribPointer(texture_coordinate_attribute_, 2, GL_FLOAT, GL_FALSE, 0,
                          Filter::GetTextureCoordinate(Upright));

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input.framebuffer->GetTexture());
    program_->SetUniformValue("sTexture", 0);

    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    framebuffer_->Deactivate();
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
