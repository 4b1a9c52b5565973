/*
 * Compares a picture with its mean and writes the squared, amplified difference as a detail map.
 * Init builds a two-input program and looks up one coordinate attribute per input; DoRender binds
 * both textures, draws a quad and continues in Source::DoRender. A change of delta needs no
 * rebuild and shows at the next draw, since the value is uploaded each time.
 */
#include "gpufilter/BoxDifferenceFilter.h"

#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphProgram.h"

#include <epoxy/gl.h>

namespace glgraph {

namespace {

const char kVertexShader[] =
    "attribute vec4 position;\n"
    "attribute vec4 inputTextureCoordinate;\n"
    "attribute vec4 inputTextureCoordinate2;\n"
    "varying vec2 textureCoordinate;\n"
    "varying vec2 textureCoordinate2;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = position;\n"
    "    textureCoordinate = inputTextureCoordinate.xy;\n"
    "    textureCoordinate2 = inputTextureCoordinate2.xy;\n"
    "}\n";

// Squaring drops the sign, so lighter and darker detail count alike. With delta 7.07 a difference
// of 0.1 gives 0.707 squared, about 0.5, and differences from about 0.1414 up saturate at 1.
const char kFragmentShader[] =
    "varying vec2 textureCoordinate;\n"
    "varying vec2 textureCoordinate2;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform sampler2D inputImageTexture2;\n"
    "uniform float delta;\n"
    "void main()\n"
    "{\n"
    "    vec3 image = texture2D(inputImageTexture, textureCoordinate).rgb;\n"
    "    vec3 mean = texture2D(inputImageTexture2, textureCoordinate2).rgb;\n"
    "    vec3 d = (image - mean) * delta;\n"
    "    gl_FragColor = vec4(min(d * d, vec3(1.0)), 1.0);\n"
    "}\n";

// With no array buffer bound, the pointer is client memory that GL reads at the draw call, so it
// must stay valid until then. A location of 0xFFFFFFFF means the attribute was not found, and
// enabling it would be a GL error.
void BindCoordinate(uint32_t attribute, RotationMode rotation)
{
    if (attribute == 0xFFFFFFFFu)
        return;
    glEnableVertexAttribArray(attribute);
    glVertexAttribPointer(attribute, 2, GL_FLOAT, GL_FALSE, 0, Filter::GetTextureCoordinate(rotation));
}

} // namespace

std::shared_ptr<BoxDifferenceFilter> BoxDifferenceFilter::Create()
{
    std::shared_ptr<BoxDifferenceFilter> filter(new BoxDifferenceFilter());
    if (!GlGraphContext::InitOnRenderThread([&] { return filter->Init(); }))
        return {};
    return filter;
}

bool BoxDifferenceFilter::Init()
{
    if (!InitWithShaderString(kVertexShader, kFragmentShader, 2))
        return false;
    texture_coordinate_attribute_ = program_->GetAttribLocation("inputTextureCoordinate");
    texture_coordinate2_attribute_ = program_->GetAttribLocation("inputTextureCoordinate2");
    delta_ = 7.07f;
    return true;
}

bool BoxDifferenceFilter::DoRender(bool update_sinks)
{
    // Without a program or a target this returns before Source::DoRender, so that step is left out
    // as well.
    if (!program_ || !framebuffer_)
        return false;
    GlGraphContext::GetInstance()->SetActiveGlProgram(program_);
    framebuffer_->Activate();
    glClearColor(background_color_[0], background_color_[1], background_color_[2],
                 background_color_[3]);
    glClear(GL_COLOR_BUFFER_BIT);

    // Each input keeps its own rotation, because its coordinates go through a separate attribute;
    // a missing input stays Upright with texture 0 bound.
    RotationMode rotations[2] = {Upright, Upright};
    for (int i = 0; i < 2; ++i) {
        auto it = inputs_.find(i);
        const bool present = it != inputs_.end() && it->second.framebuffer;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, present ? it->second.framebuffer->GetTexture() : 0);
        if (present)
            rotations[i] = it->second.rotation;
    }
    program_->SetUniformValue("inputImageTexture", 0);
    program_->SetUniformValue("inputImageTexture2", 1);
    BindCoordinate(texture_coordinate_attribute_, rotations[0]);
    BindCoordinate(texture_coordinate2_attribute_, rotations[1]);
    if (position_attribute_ != 0xFFFFFFFFu) {
        glEnableVertexAttribArray(position_attribute_);
        glVertexAttribPointer(position_attribute_, 2, GL_FLOAT, GL_FALSE, 0, GetQuadVertices());
    }
    program_->SetUniformValue("delta", delta_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    framebuffer_->Deactivate();
    return Source::DoRender(update_sinks);
}

} // namespace glgraph
