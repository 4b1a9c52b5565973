/*
 * Copies a frame into the filter's framebuffer and then multiplies or tints a makeup template over
 * one face in it. Init builds one program for the plain copy and one for the face mesh, and
 * publishes the blend level and the landmarks as properties. Landmarks arrive as 0..1 texture
 * coordinates and are stored as clip coordinates, so DoRender can use them directly as mesh
 * vertices. Template coordinates come from the reference face, remapped to the rectangle given to
 * LoadTemplate. DoRender refuses to draw until both programs exist, and without a face or template
 * its result is the copied frame.
 */
#include "gpufilter/FaceMakeupFilter.h"

#include "gpufilter/FaceMakeupReference.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphProgram.h"
#include "gpufilter/SourceImage.h"
#include "gpufilter/Util.h"

#include <epoxy/gl.h>

namespace glgraph {

namespace {

// The two varyings address different images: textureCoordinate runs over the template,
// textureCoordinate2 over the frame. The latter undoes the mapping of SetFaceLandmarks, so a
// landmark at 0.25 is stored as -0.5 and samples the frame at 0.25 again.
const char kMakeupVertexShader[] = R"(
attribute vec3 position;
attribute vec2 inputTextureCoordinate;
varying vec2 textureCoordinate;
varying vec2 textureCoordinate2;
void main()
{
    gl_Position = vec4(position, 1.0);
    textureCoordinate = inputTextureCoordinate;
    textureCoordinate2 = position.xy * 0.5 + 0.5;
}
)";

// The smallest colour channel of the template decides the mask, so white gives 0 and keeps the
// frame. When multiplying, intensity scales colour and alpha alike; the division by alpha cancels
// it from the colour and leaves it in the weight. With intensity 0.5, a texel of 0.4 with alpha
// 0.8 becomes 0.2 and 0.4, so f is 0.5; a frame value of 0.6 multiplies to 0.3 and the mix gives
// 0.6 * 0.6 + 0.3 * 0.4 = 0.48. A tint takes just the mask from the template and ignores its
// colour and alpha otherwise.
const char kMakeupFragmentShader[] = R"(
varying vec2 textureCoordinate;
varying vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform float intensity;
uniform int blendMode;
uniform vec4 tintColor;
uniform float tintGain;

void main()
{
    vec4 bg = texture2D(inputImageTexture, textureCoordinate2);
    // Where the mesh leaves the template's rectangle the clamped edge texel must not smear.
    if (textureCoordinate.x < 0.0 || textureCoordinate.x > 1.0 ||
        textureCoordinate.y < 0.0 || textureCoordinate.y > 1.0) {
        gl_FragColor = bg;
        return;
    }
    vec4 fg = texture2D(inputImageTexture2, textureCoordinate);
    float mask = 1.0 - min(fg.r, min(fg.g, fg.b));
    if (mask < 0.01) {
        gl_FragColor = bg;
        return;
    }
    if (tintColor.a > 0.0) {
        float strength = clamp(mask * tintGain * intensity * tintColor.a, 0.0, 1.0);
        gl_FragColor = vec4(mix(bg.rgb, tintColor.rgb, strength), 1.0);
        return;
    }
    fg = fg * intensity;
    // With no weight left for the template its colour is undefined (0 / 0); the frame stays.
    if (fg.a <= 0.0) {
        gl_FragColor = bg;
        return;
    }
    vec3 f = clamp(fg.rgb / fg.a, 0.0, 1.0);
    // Blend mode 15, the only one in use: multiply.
    vec3 c = bg.rgb * f;
    gl_FragColor = vec4(bg.rgb * (1.0 - fg.a) + c * fg.a, 1.0);
}
)";

const char kCopyVertexShader[] =
    "attribute vec4 position;\n"
    "attribute vec4 inputTextureCoordinate;\n"
    "varying vec2 textureCoordinate;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = position;\n"
    "    textureCoordinate = inputTextureCoordinate.xy;\n"
    "}\n";

const char kCopyFragmentShader[] =
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);\n"
    "}\n";

} // namespace

// copy_program_ is a raw owning pointer, released here; program_ belongs to the base class, whose
// destructor deletes it afterwards.
FaceMakeupFilter::~FaceMakeupFilter()
{
    image_texture_.reset();
    face_landmarks_.clear();
    delete copy_program_;
    copy_program_ = nullptr;
}

std::vector<float> FaceMakeupFilter::FaceTextureCoordinates()
{
    return FaceMakeupReference::Points();
}

std::vector<uint32_t> FaceMakeupFilter::GetFaceIndexs()
{
    return FaceMakeupReference::TriangleIndices();
}

// The bounds are the template's rectangle within the kReferenceSize square, not a 0..1 fraction of
// it. They are stored even when loading fails, so the return value is what tells a caller whether
// there is a template to draw.
bool FaceMakeupFilter::LoadTemplate(const char *file, FrameBounds bounds)
{
    const std::filesystem::path path = Util::GetResourcePath() / "res" / file;
    SetImageTexture(SourceImage::Create(path.string()));
    SetTextureBounds(bounds);
    // The draw binds the template; without it there is nothing to paint with.
    return static_cast<bool>(image_texture_);
}

bool FaceMakeupFilter::Init()
{
    // This call creates program_, so the attribute lookup below has to follow it.
    if (!InitWithShaderString(kMakeupVertexShader, kMakeupFragmentShader, 1))
        return false;
    texture_coordinate_attribute_ = program_->GetAttribLocation("inputTextureCoordinate");

    copy_program_ = GlGraphProgram::CreateWithShaderString(kCopyVertexShader, kCopyFragmentShader);
    if (!copy_program_)
        return false;
    copy_position_attribute_ = copy_program_->GetAttribLocation("position");
    copy_texture_coordinate_attribute_ = copy_program_->GetAttribLocation("inputTextureCoordinate");

    RegisterProperty("blend_level", 0.0f, "The smoothing of filter with range between -1 and 1.",
                     [this](float &v) { SetBlendLevel(v); });
    RegisterProperty("face_landmark", std::vector<float>(),
                     "The face landmark of filter with range between -1 and 1.",
                     [this](std::vector<float> &v) { SetFaceLandmarks(v); });
    return true;
}

void FaceMakeupFilter::SetTintColor(float r, float g, float b)
{
    tint_color_[0] = r;
    tint_color_[1] = g;
    tint_color_[2] = b;
    tint_color_[3] = 1.0f;
}

void FaceMakeupFilter::SetFaceLandmarks(std::vector<float> landmarks)
{
    // A rejected set leaves the old points in place but clears has_face_, which is what DoRender
    // tests.
    if (landmarks.size() != kLandmarkValueCount) {
        has_face_ = false;
        return;
    }
    // Texture coordinates 0..1 become clip coordinates -1..1: 0.75 turns into 0.5.
    for (float &v : landmarks)
        v = 2.0f * v - 1.0f;
    face_landmarks_ = std::move(landmarks);
    has_face_ = true;
}

bool FaceMakeupFilter::DoRender(bool update_sinks)
{
    if (!program_ || !copy_program_ || !framebuffer_)
        return false;
    auto input = inputs_.find(0);
    // Without an input framebuffer this is texture 0, and the draws still run.
    const uint32_t frame_texture =
        (input != inputs_.end() && input->second.framebuffer) ? input->second.framebuffer->GetTexture() : 0;
    GlGraphContext *context = GlGraphContext::GetInstance();

    // The mesh covers just the face, so the whole frame has to be in the framebuffer before the
    // mesh is drawn over it.
    framebuffer_->Activate();
    context->SetActiveGlProgram(copy_program_);
    glClearColor(background_color_[0], background_color_[1], background_color_[2],
                 background_color_[3]);
    glClear(GL_COLOR_BUFFER_BIT);

    // A sampler uniform holds a unit number, so the 4 set below has to agree with GL_TEXTURE4.
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, frame_texture);
    copy_program_->SetUniformValue("inputImageTexture", 4);
    glEnableVertexAttribArray(copy_position_attribute_);
    // Two floats per vertex feed a vec4 attribute; GL fills in z = 0 and w = 1.
    glVertexAttribPointer(copy_position_attribute_, 2, GL_FLOAT, GL_FALSE, 0, GetQuadVertices());
    glEnableVertexAttribArray(copy_texture_coordinate_attribute_);
    glVertexAttribPointer(copy_texture_coordinate_attribute_, 2, GL_FLOAT, GL_FALSE, 0,
                          GetTextureCoordinate(Upright));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    if (has_face_ && image_texture_ && image_texture_->GetFramebuffer()) {
        context->SetActiveGlProgram(program_);
        glEnableVertexAttribArray(position_attribute_);
        glVertexAttribPointer(position_attribute_, 2, GL_FLOAT, GL_FALSE, 0, face_landmarks_.data());

        // Reference points are scaled to the kReferenceSize square and then made relative to the
        // template's rectangle. With bounds x = 340 and width = 400, a point at 0.5 lies at 640
        // and maps to (640 - 340) / 400 = 0.75. A point at 0.25 lies at 320 and maps to -0.05,
        // outside the template, where the shader keeps the frame.
        std::vector<float> template_coordinates = FaceTextureCoordinates();
        for (size_t i = 0; i + 1 < template_coordinates.size(); i += 2) {
            template_coordinates[i] =
                (template_coordinates[i] * kReferenceSize - texture_bounds_.x) / texture_bounds_.width;
            template_coordinates[i + 1] =
                (template_coordinates[i + 1] * kReferenceSize - texture_bounds_.y) / texture_bounds_.height;
        }
        glEnableVertexAttribArray(texture_coordinate_attribute_);
        glVertexAttribPointer(texture_coordinate_attribute_, 2, GL_FLOAT, GL_FALSE, 0,
                              template_coordinates.data());

        program_->SetUniformValue("intensity", blend_level_);
        program_->SetUniformValue("blendMode", 15);
        program_->SetUniformValue("tintColor", tint_color_[0], tint_color_[1], tint_color_[2],
                                  tint_color_[3]);
        program_->SetUniformValue("tintGain", tint_gain_);

        glActiveTexture(GL_TEXTURE0);
        // The shader mixes against the input texture rather than the framebuffer it writes to, so
        // overlapping triangles do not darken a pixel twice.
        glBindTexture(GL_TEXTURE_2D, frame_texture);
        program_->SetUniformValue("inputImageTexture", 0);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, image_texture_->GetFramebuffer()->GetTexture());
        program_->SetUniformValue("inputImageTexture2", 3);

        // The indices are read from client memory, so the vector has to live until the draw call
        // returns. Their values must stay below 111, the number of vertices supplied.
        const std::vector<uint32_t> indices = GetFaceIndexs();
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT,
                       indices.data());
        // Client-side arrays of this draw die with it; no later draw may read through them.
        glDisableVertexAttribArray(texture_coordinate_attribute_);
    }
    framebuffer_->Deactivate();
    // Filter::DoRender is bypassed on purpose: it would draw its full quad over the finished
    // picture.
    return Source::DoRender(update_sinks);
}

} // namespace glgraph
