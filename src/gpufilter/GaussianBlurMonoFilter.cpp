/*
 * Runs one direction of a two-pass blur by turning a sigma into a radius, a radius into a program,
 * and the framebuffer size into a texel step. A new sigma rebuilds the program on the render
 * thread through the virtual generators, so a subclass changes the shader without touching this
 * flow. Each draw then sets the step uniforms before the base class draws the quad.
 */
#include "gpufilter/GaussianBlurMonoFilter.h"

#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphProgram.h"

#include <cmath>

namespace glgraph {

namespace {

const char kPassThroughFragment[] =
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);\n"
    "}\n";

} // namespace

GaussianBlurMonoFilter::GaussianBlurMonoFilter(Type type) : type_(type) {}

void GaussianBlurMonoFilter::SetTexelSpacingMultiplier(float multiplier)
{
    vertical_texel_spacing_ = multiplier;
    horizontal_texel_spacing_ = multiplier;
}

// No pass of this system uses a Gaussian kernel; the base generators only copy the input.
std::string GaussianBlurMonoFilter::GenerateOptimizedVertexShaderString(int, float)
{
    return GetVertexShaderString(1);
}

std::string GaussianBlurMonoFilter::GenerateOptimizedFragmentShaderString(int, float)
{
    return kPassThroughFragment;
}

int GaussianBlurMonoFilter::RadiusForSigma(float rounded_sigma)
{
    if (rounded_sigma < 1.0f)
        return 0;
    // Solves the Gaussian weight for the distance where it falls to 1/256. For sigma 2, s2 is 4
    // and the root is about 5.6, so floor gives 5 and the rounding up to even below gives 6.
    const double s2 = static_cast<double>(rounded_sigma) * static_cast<double>(rounded_sigma);
    int radius = static_cast<int>(std::floor(std::sqrt(-2.0 * s2 * std::log(std::sqrt(2.0 * M_PI * s2) / 256.0))));
    if (radius % 2 != 0)
        ++radius;
    return radius;
}

void GaussianBlurMonoFilter::setSigma(float sigma)
{
    if (sigma == sigma_)
        return;
    // The radius is derived from the rounded value, so 2.6 and 3 give the same program.
    sigma_ = std::round(sigma);
    radius_ = RadiusForSigma(sigma_);
    RebuildProgram(radius_, sigma_);
}

bool GaussianBlurMonoFilter::RebuildProgram(int radius, float sigma)
{
    // Stays false when the context is not usable; the rebuild is then skipped and the old program
    // is kept.
    bool ok = false;
    auto rebuild = [&] {
        DeleteProgram();
        ok = InitWithShaderString(GenerateOptimizedVertexShaderString(radius, sigma),
                                  GenerateOptimizedFragmentShaderString(radius, sigma), 1);
    };
    GlGraphContext *context = GlGraphContext::GetInstance();
    if (context && context->IsUsable())
        context->SyncRunWithContext(rebuild);
    return ok;
}

bool GaussianBlurMonoFilter::DoRender(bool update_sinks)
{
    if (!program_ || !framebuffer_)
        return false;
    // Without an input in slot 0 the pass is treated as upright.
    RotationMode rotation = Upright;
    if (auto it = inputs_.find(0); it != inputs_.end())
        rotation = it->second.rotation;
    const float width = static_cast<float>(framebuffer_->GetWidth());
    const float height = static_cast<float>(framebuffer_->GetHeight());
    float texel_width = 0.0f;
    float texel_height = 0.0f;
    // Only one offset is nonzero, which keeps the pass on one axis. With spacing 1 and a
    // framebuffer 1280 wide, a horizontal pass steps 1/1280 in texture x.
    if (!RotationSwapsSize(rotation)) {
        if (type_ == HORIZONTAL)
            texel_width = horizontal_texel_spacing_ / width;
        else
            texel_height = vertical_texel_spacing_ / height;
    } else {
        // The input is turned by a quarter here, so the output's horizontal axis runs along
        // texture y, and the output width is the length to divide by.
        if (type_ == HORIZONTAL)
            texel_height = vertical_texel_spacing_ / width;
        else
            texel_width = horizontal_texel_spacing_ / height;
    }
    program_->SetUniformValue("texelWidthOffset", texel_width);
    program_->SetUniformValue("texelHeightOffset", texel_height);
    return Filter::DoRender(update_sinks);
}

} // namespace glgraph
