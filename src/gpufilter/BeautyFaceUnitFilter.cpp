/*
 * Blends the frame with its box mean where the detail map is weak, sharpens the result and whitens
 * it through four look-up images, all in one fragment shader. Init compiles the program and loads
 * the images; the setters only store strengths, which DoRender uploads at each draw. DoRender
 * binds three input textures and four tables to separate texture units, draws one quad into the
 * filter's framebuffer and then passes control to Source::DoRender.
 */
#include "gpufilter/BeautyFaceUnitFilter.h"

#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphProgram.h"
#include "gpufilter/SourceImage.h"
#include "gpufilter/Util.h"

#include <epoxy/gl.h>

namespace glgraph {

namespace {

// Each vec4 packs two sampling points, one in xy and one in zw, so four varyings carry all eight
// neighbours of a pixel. Working them out per vertex spares the fragment stage that arithmetic.
const char kVertexShader[] = R"(
attribute vec3 position;
attribute vec2 inputTextureCoordinate;
uniform float widthOffset;
uniform float heightOffset;
varying vec2 textureCoordinate;
varying vec4 textureShift_1;
varying vec4 textureShift_2;
varying vec4 textureShift_3;
varying vec4 textureShift_4;
void main()
{
    gl_Position = vec4(position, 1.0);
    vec2 t = inputTextureCoordinate;
    textureCoordinate = t;
    textureShift_1 = vec4(t + vec2(-widthOffset, 0.0), t + vec2(widthOffset, 0.0));
    textureShift_2 = vec4(t + vec2(0.0, -heightOffset), t + vec2(0.0, heightOffset));
    textureShift_3 = vec4(t + vec2(widthOffset, heightOffset), t + vec2(-widthOffset, -heightOffset));
    textureShift_4 = vec4(t + vec2(-widthOffset, heightOffset), t + vec2(widthOffset, -heightOffset));
}
)";

const char kFragmentShader[] = R"(
varying vec2 textureCoordinate;
varying vec4 textureShift_1;
varying vec4 textureShift_2;
varying vec4 textureShift_3;
varying vec4 textureShift_4;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform sampler2D inputImageTexture3;
uniform sampler2D lookUpGray;
uniform sampler2D lookUpOrigin;
uniform sampler2D lookUpSkin;
uniform sampler2D lookUpCustom;
uniform float sharpen;
uniform float blurAlpha;
uniform float whiten;

const float levelBlack = 0.0258820;
const float levelRangeInv = 1.02657;
const float whitenAlpha = 0.7;

vec3 cube16(sampler2D lut, vec3 x)
{
    float b = x.b * 15.0;
    float n1 = floor(b);
    float n2 = ceil(b);
    vec2 tile1 = vec2(n1 - 4.0 * floor(n1 * 0.25), floor(n1 * 0.25));
    vec2 tile2 = vec2(n2 - 4.0 * floor(n2 * 0.25), floor(n2 * 0.25));
    vec2 inside = x.rg * 0.234375 + 0.0078125;
    vec3 c1 = texture2D(lut, tile1 * 0.25 + inside).rgb;
    vec3 c2 = texture2D(lut, tile2 * 0.25 + inside).rgb;
    return mix(c1, c2, fract(b));
}

vec3 cube64(sampler2D lut, vec3 x)
{
    float b = x.b * 63.0;
    float n1 = floor(b);
    float n2 = ceil(b);
    vec2 tile1 = vec2(n1 - 8.0 * floor(n1 / 8.0), floor(n1 / 8.0));
    vec2 tile2 = vec2(n2 - 8.0 * floor(n2 / 8.0), floor(n2 / 8.0));
    vec2 inside = 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * x.rg;
    vec3 c1 = texture2D(lut, tile1 / 8.0 + inside).rgb;
    vec3 c2 = texture2D(lut, tile2 / 8.0 + inside).rgb;
    return mix(c1, c2, fract(b));
}

void main()
{
    vec4 image = texture2D(inputImageTexture, textureCoordinate);
    vec3 color = image.rgb;
    if (blurAlpha > 0.0) {
        vec3 mean = texture2D(inputImageTexture2, textureCoordinate).rgb;
        vec3 detail = texture2D(inputImageTexture3, textureCoordinate).rgb;
        float p = clamp((min(image.r, mean.r - 0.1) - 0.2) * 4.0, 0.0, 1.0);
        float v = (detail.r + detail.g + detail.b) / 3.0;
        float k = clamp((1.0 - v / (v + 0.1)) * p * blurAlpha, 0.0, 1.0);
        vec3 smoothed = mix(image.rgb, mean, k);
        vec3 local = 0.25 * image.rgb
            + 0.125 * (texture2D(inputImageTexture, textureShift_1.xy).rgb
                     + texture2D(inputImageTexture, textureShift_1.zw).rgb
                     + texture2D(inputImageTexture, textureShift_2.xy).rgb
                     + texture2D(inputImageTexture, textureShift_2.zw).rgb)
            + 0.0625 * (texture2D(inputImageTexture, textureShift_3.xy).rgb
                      + texture2D(inputImageTexture, textureShift_3.zw).rgb
                      + texture2D(inputImageTexture, textureShift_4.xy).rgb
                      + texture2D(inputImageTexture, textureShift_4.zw).rgb);
        color = smoothed + sharpen * (image.rgb - local) * 2.0;
    }
    if (whiten > 0.0) {
        vec3 entry = color;
        color = clamp((entry - levelBlack) * levelRangeInv, 0.0, 1.0);
        vec3 gray = vec3(texture2D(lookUpGray, vec2(color.r, 0.5)).r,
                         texture2D(lookUpGray, vec2(color.g, 0.5)).g,
                         texture2D(lookUpGray, vec2(color.b, 0.5)).b);
        vec3 toned = mix(color, gray, 0.5);
        toned = mix(entry, toned, whitenAlpha);
        toned = clamp(toned, 0.0, 1.0);
        vec3 origin = cube16(lookUpOrigin, toned);
        toned = clamp(mix(origin, color, whitenAlpha), 0.0, 1.0);
        color = clamp(cube16(lookUpSkin, toned), 0.0, 1.0);
        color = mix(color, cube64(lookUpCustom, color), whiten);
    }
    gl_FragColor = vec4(color, 1.0);
}
)";

std::shared_ptr<SourceImage> LoadLookup(const char *name)
{
    const std::filesystem::path path = Util::GetResourcePath() / "res" / name;
    return SourceImage::Create(path.string());
}

// Gives 0 for a missing image or framebuffer, which glBindTexture takes as unbinding the unit.
uint32_t TextureOf(const std::shared_ptr<SourceImage> &image)
{
    if (!image)
        return 0;
    auto framebuffer = image->GetFramebuffer();
    return framebuffer ? framebuffer->GetTexture() : 0;
}

} // namespace

BeautyFaceUnitFilter::BeautyFaceUnitFilter() = default;

std::shared_ptr<BeautyFaceUnitFilter> BeautyFaceUnitFilter::Create()
{
    // make_shared cannot reach the protected constructor, hence the plain new. If Init fails, the
    // caller gets an empty pointer.
    std::shared_ptr<BeautyFaceUnitFilter> filter(new BeautyFaceUnitFilter());
    if (!GlGraphContext::InitOnRenderThread([&] { return filter->Init(); }))
        return {};
    return filter;
}

bool BeautyFaceUnitFilter::Init()
{
    if (!InitWithShaderString(kVertexShader, kFragmentShader, 3))
        return false;
    // Attribute locations exist only once the program is linked, so this follows the shader
    // set-up.
    texture_coordinate_attribute_ = program_->GetAttribLocation("inputTextureCoordinate");
    gray_image_ = LoadLookup("lookup_gray.png");
    // The shader reads this table and the skin one as 4x4 tiles of 16x16, one tile per blue level.
    // Blue 0.5 is level 7.5, so tiles (3,1) and (0,2) are mixed half and half. The half-texel
    // inset keeps linear filtering from reading into the next tile.
    origin_image_ = LoadLookup("lookup_origin.png");
    skin_image_ = LoadLookup("lookup_skin.png");
    // This one is read as 8x8 tiles of 64x64, the layout of a 512x512 image; blue 0.5 falls
    // between levels 31 and 32, tiles (7,3) and (0,4).
    custom_image_ = LoadLookup("lookup_light.png");
    // The draw samples every table; a missing one would whiten from an unbound texture.
    return gray_image_ && origin_image_ && skin_image_ && custom_image_;
}

bool BeautyFaceUnitFilter::DoRender(bool update_sinks)
{
    if (!program_ || !framebuffer_)
        return false;
    GlGraphContext::GetInstance()->SetActiveGlProgram(program_);
    framebuffer_->Activate();
    glClearColor(background_color_[0], background_color_[1], background_color_[2],
                 background_color_[3]);
    glClear(GL_COLOR_BUFFER_BIT);

    // The inputs take units 2 to 4 and the tables 5, 6, 7 and 0, so no two samplers share a unit.
    // A sampler uniform holds the plain unit number, not the GL_TEXTURE enum.
    RotationMode rotation = Upright;
    static const char *const kSamplers[3] = {"inputImageTexture", "inputImageTexture2",
                                             "inputImageTexture3"};
    for (int i = 0; i < 3; ++i) {
        auto it = inputs_.find(i);
        const bool present = it != inputs_.end() && it->second.framebuffer;
        glActiveTexture(GL_TEXTURE2 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, present ? it->second.framebuffer->GetTexture() : 0);
        program_->SetUniformValue(kSamplers[i], 2 + i);
        // A single coordinate attribute serves all three inputs, so the frame's rotation is
        // applied to the mean and the detail map too.
        if (i == 0 && present)
            rotation = it->second.rotation;
    }
    // 0xFFFFFFFF is the -1 that GL returns for an attribute it did not find, held in an unsigned
    // type.
    if (texture_coordinate_attribute_ != 0xFFFFFFFFu) {
        glEnableVertexAttribArray(texture_coordinate_attribute_);
        glVertexAttribPointer(texture_coordinate_attribute_, 2, GL_FLOAT, GL_FALSE, 0,
                              GetTextureCoordinate(rotation));
    }

    const struct {
        const std::shared_ptr<SourceImage> &image;
        const char *sampler;
        int unit;
    } lookups[] = {{gray_image_, "lookUpGray", 5},
                   {origin_image_, "lookUpOrigin", 6},
                   {skin_image_, "lookUpSkin", 7},
                   {custom_image_, "lookUpCustom", 0}};
    for (const auto &lookup : lookups) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(lookup.unit));
        glBindTexture(GL_TEXTURE_2D, TextureOf(lookup.image));
        program_->SetUniformValue(lookup.sampler, lookup.unit);
    }

    // The neighbour distance is one output pixel in texture units, 1/1280 = 0.00078125 for a width
    // of 1280; the 1.0 keeps the division out of integer arithmetic.
    program_->SetUniformValue("widthOffset",
                              static_cast<float>(1.0 / GetRotatedFramebufferWidth()));
    program_->SetUniformValue("heightOffset",
                              static_cast<float>(1.0 / GetRotatedFramebufferHeight()));
    if (position_attribute_ != 0xFFFFFFFFu) {
        glEnableVertexAttribArray(position_attribute_);
        glVertexAttribPointer(position_attribute_, 2, GL_FLOAT, GL_FALSE, 0, GetQuadVertices());
    }
    program_->SetUniformValue("sharpen", sharpen_);
    program_->SetUniformValue("blurAlpha", blur_alpha_);
    program_->SetUniformValue("whiten", white_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    framebuffer_->Deactivate();
    return Source::DoRender(update_sinks);
}

} // namespace glgraph
