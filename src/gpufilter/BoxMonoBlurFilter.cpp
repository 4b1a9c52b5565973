/*
 * Generates blur shaders for one direction, with all texels weighted alike, and rebuilds them when
 * the radius changes. Side fetches fall midway between two texels, so linear filtering averages
 * both and about half the fetches suffice. The vertex and fragment generators must derive the same
 * pair count, since they share the blurCoordinates array. The direction comes in through the texel
 * offset uniforms, not through the shader text.
 */
#include "gpufilter/BoxMonoBlurFilter.h"

#include "gpufilter/GlGraphContext.h"
#include "gpufilter/Util.h"

#include <algorithm>
#include <cmath>

namespace glgraph {

namespace {

// Varyings are scarce; pairs past this many are computed in the fragment stage.
constexpr unsigned long kMaxVaryingPairs = 7;

const char kPassThroughFragment[] =
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);\n"
    "}\n";

// A pair of fetches covers two texels on either side, so radius 4 needs 2 pairs and radius 5 needs
// 3. Callers turn away radii of 0 and below first, as a negative value could wrap to a huge count
// in the cast.
unsigned long PairCount(int radius)
{
    return static_cast<unsigned long>(radius / 2 + radius % 2);
}

} // namespace

std::shared_ptr<BoxMonoBlurFilter> BoxMonoBlurFilter::Create(Type type, int radius, float sigma)
{
    std::shared_ptr<BoxMonoBlurFilter> filter(new BoxMonoBlurFilter(type));
    if (!GlGraphContext::InitOnRenderThread([&] { return filter->Init(radius, sigma); }))
        return {};
    return filter;
}

bool BoxMonoBlurFilter::Init(int radius, float sigma)
{
    const std::string vertex = GenerateOptimizedVertexShaderString(radius, sigma);
    const std::string fragment = GenerateOptimizedFragmentShaderString(radius, sigma);
    return InitWithShaderString(vertex, fragment, 1);
}

void BoxMonoBlurFilter::SetRadius(int radius)
{
    // Halves round away from zero, so 3 becomes 4 and 5 becomes 6. An even radius fills its pairs
    // exactly, which makes the weights add up to 1.
    const int rounded = static_cast<int>(2.0 * std::round(static_cast<double>(radius) / 2.0));
    if (rounded == radius_)
        return;
    radius_ = rounded;
    RebuildProgram(radius_, 0.0f);
}

std::string BoxMonoBlurFilter::GenerateOptimizedVertexShaderString(int radius, float)
{
    // Both generators fall back to plain one-texture shaders at this same limit, so that the two
    // stages still match.
    if (radius <= 0)
        return GetVertexShaderString(1);
    const unsigned long pairs = std::min(PairCount(radius), kMaxVaryingPairs);
    std::string text = Util::StringFormat(
        "     attribute vec4 position;\n     attribute vec4 inputTextureCoordinate;\n     \n"
        "     uniform float texelWidthOffset;\n     uniform float texelHeightOffset;\n     \n"
        "     varying vec2 blurCoordinates[%lu];\n     \n     void main()\n     {\n"
        "     gl_Position = position;\n     \n"
        "     vec2 singleStepOffset = vec2(texelWidthOffset, texelHeightOffset);\n",
        pairs * 2 + 1);
    text += "blurCoordinates[0] = inputTextureCoordinate.xy;\n";
    for (unsigned long k = 0; k < pairs; ++k) {
        // Offsets run 1.5, 3.5, 5.5: at a step of one texel, the midpoints of texels 1 and 2, 3
        // and 4, 5 and 6.
        const double offset = static_cast<double>(k) * 2.0 + 1.5;
        text += Util::StringFormat(
            "         blurCoordinates[%lu] = inputTextureCoordinate.xy + singleStepOffset * %f;\n"
            "         blurCoordinates[%lu] = inputTextureCoordinate.xy - singleStepOffset * %f;\n",
            k * 2 + 1, offset, k * 2 + 2, offset);
    }
    text += "}\n";
    return text;
}

std::string BoxMonoBlurFilter::GenerateOptimizedFragmentShaderString(int radius, float)
{
    if (radius <= 0)
        return kPassThroughFragment;
    const unsigned long all_pairs = PairCount(radius);
    const unsigned long pairs = std::min(all_pairs, kMaxVaryingPairs);
    // For radius 4 the weight is 1/9: the centre counts once and four side fetches count 2/9 each,
    // which adds up to 1.
    const float weight = 1.0f / static_cast<float>(2 * radius + 1);
    std::string text = Util::StringFormat(
        "     uniform sampler2D inputImageTexture;\n     uniform float texelWidthOffset;\n"
        "     uniform float texelHeightOffset;\n     \n     varying vec2 blurCoordinates[%lu];\n"
        "     \n     void main()\n     {\n     vec4 sum = vec4(0.0);\n",
        pairs * 2 + 1);
    text += Util::StringFormat("sum += texture2D(inputImageTexture, blurCoordinates[0]) * %f;\n",
                               static_cast<double>(weight));
    for (unsigned long k = 0; k < pairs; ++k) {
        text += Util::StringFormat("sum += texture2D(inputImageTexture, blurCoordinates[%lu]) * %f;\n",
                                   k * 2 + 1, static_cast<double>(weight * 2.0f));
        text += Util::StringFormat("sum += texture2D(inputImageTexture, blurCoordinates[%lu]) * %f;\n",
                                   k * 2 + 2, static_cast<double>(weight * 2.0f));
    }
    // Radius 16 has 8 pairs: seven come in as varyings and the eighth, at offset 15.5, is worked
    // out here from the centre.
    if (all_pairs > kMaxVaryingPairs) {
        text += "vec2 singleStepOffset = vec2(texelWidthOffset, texelHeightOffset);\n";
        for (unsigned long j = kMaxVaryingPairs; j < all_pairs; ++j) {
            const double offset = static_cast<double>(j) * 2.0 + 1.5;
            text += Util::StringFormat(
                "sum += texture2D(inputImageTexture, blurCoordinates[0] + singleStepOffset * %f) * %f;\n",
                offset, static_cast<double>(weight * 2.0f));
            text += Util::StringFormat(
                "sum += texture2D(inputImageTexture, blurCoordinates[0] - singleStepOffset * %f) * %f;\n",
                offset, static_cast<double>(weight * 2.0f));
        }
    }
    text += "     gl_FragColor = sum;\n     }\n";
    return text;
}

} // namespace glgraph
