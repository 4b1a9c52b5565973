/*
 * Feeds frames from memory into the filter chain. Both entry points move to the render thread,
 * make the output framebuffer match the frame's size, upload, and let Source::DoRender push the
 * result to the sinks. An upright frame is written straight into the framebuffer's texture; a
 * turned one goes into a separate input texture and is drawn across with the shaders below. The
 * framebuffer is kept between calls, which is what lets ProcessRegion replace only part of a
 * picture.
 */
#include "gpufilter/SourceRawData.h"

#include "gpufilter/FramebufferFactory.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphProgram.h"

#include <epoxy/gl.h>

namespace glgraph {

namespace {

// Positions pass through unchanged, so any turning comes from the texture coordinates supplied
// with the draw.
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
    "uniform sampler2D inputImageTexture;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);\n"
    "}\n";

} // namespace

std::shared_ptr<SourceRawData> SourceRawData::Create()
{
    std::shared_ptr<SourceRawData> source(new SourceRawData());
    if (!GlGraphContext::InitOnRenderThread([&] { return source->Init(); }))
        return {};
    return source;
}

SourceRawData::~SourceRawData()
{
    if (input_texture_ != 0) {
        GlGraphContext *context = GlGraphContext::GetInstance();
        // Deleting a texture needs its context current, so the work goes to the render thread and
        // is skipped when no usable context remains.
        if (context && context->IsUsable())
            context->SyncRunWithContext([this] { glDeleteTextures(1, &input_texture_); });
        input_texture_ = 0;
    }
    delete raw_program_;
    raw_program_ = nullptr;
    output_framebuffer_.reset();
}

bool SourceRawData::Init()
{
    raw_program_ = GlGraphProgram::CreateWithShaderString(kVertexShader, kFragmentShader);
    if (!raw_program_)
        return false;
    GlGraphContext::GetInstance()->SetActiveGlProgram(raw_program_);
    // Attribute locations are fixed once a program is linked, so one lookup here serves every
    // later draw.
    raw_position_attribute_ = raw_program_->GetAttribLocation("position");
    raw_texture_coordinate_attribute_ = raw_program_->GetAttribLocation("inputTextureCoordinate");

    if (input_texture_ == 0)
        glGenTextures(1, &input_texture_);
    glBindTexture(GL_TEXTURE_2D, input_texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // 33071 is 0x812F, clamp to edge: linear filtering at a border then repeats the edge pixel
    // instead of blending in the opposite side.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 33071.0f);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 33071.0f);
    // Rows of any width arrive tightly packed; this holds for every later upload of the graph.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return true;
}

void SourceRawData::ProcessData(const uint8_t *pixels, int width, int height, int stride,
                                GLGRAPH_FRAME_TYPE type)
{
    GlGraphContext *context = GlGraphContext::GetInstance();
    if (!context || !context->IsUsable())
        return;
    // The lambda borrows the arguments by reference, which works because this call waits for it;
    // the caller's pixels need to last no longer than that.
    context->SyncRunWithContext(
        [&] { GenerateTextureWithPixels(pixels, width, height, stride, type); });
}

void SourceRawData::ProcessRegion(const uint8_t *pixels, int width, int height, const FrameRect &upload,
                                  const std::vector<FrameRect> &draws)
{
    // A shared edge counts as inside: in an area starting at x 100 and 50 wide, a rectangle at x
    // 140 may be 10 wide but not 11.
    auto inside = [](const FrameRect &r, int x, int y, int w, int h) {
        return r.width > 0 && r.height > 0 && r.x >= x && r.y >= y && r.x + r.width <= x + w &&
               r.y + r.height <= y + h;
    };
    GlGraphContext *context = GlGraphContext::GetInstance();
    if (!context || !context->IsUsable() || !pixels || rotation_ != Upright || width <= 0 || height <= 0 ||
        !inside(upload, 0, 0, width, height) || draws.empty())
        return;
    // All rectangles are checked before any GL work, so a refused call leaves the framebuffer and
    // the sinks untouched.
    for (const FrameRect &draw : draws) {
        if (!inside(draw, upload.x, upload.y, upload.width, upload.height))
            return;
    }
    context->SyncRunWithContext([&] {
        if (!output_framebuffer_ || output_framebuffer_->GetWidth() != width ||
            output_framebuffer_->GetHeight() != height) {
            // A change of size brings in another framebuffer, so the earlier frames' pixels
            // outside the upload do not carry over. A caller that relies on them has to send the
            // whole frame first.
            output_framebuffer_ = GlGraphContext::GetInstance()->GetFramebufferFactory()->CreateFramebuffer(
                width, height, false, kDefaultTextureAttributes);
            if (!output_framebuffer_)
                return;
        }
        SetFramebuffer(output_framebuffer_, Upright);
        glBindTexture(GL_TEXTURE_2D, output_framebuffer_->GetTexture());
        glTexSubImage2D(GL_TEXTURE_2D, 0, upload.x, upload.y, upload.width, upload.height, GL_RGBA,
                        GL_UNSIGNED_BYTE, pixels);
        // Texture rows and framebuffer rows both count from the first image row, so a drawing
        // rectangle is the same rectangle in every framebuffer of the chain. Every pass draws the
        // same whole-frame quad, so a pixel comes out the same whichever rectangle draws it.
        glEnable(GL_SCISSOR_TEST);
        // The destructor turns the test off however the lambda ends; left on, it would clip later
        // whole-frame draws to the last rectangle.
        struct ScissorOff {
            ~ScissorOff() { glDisable(GL_SCISSOR_TEST); }
        } off;
        for (const FrameRect &draw : draws) {
            glScissor(draw.x, draw.y, draw.width, draw.height);
            // Each pass hands the framebuffer over again, because the sinks drop their inputs
            // after rendering.
            Source::DoRender(true);
        }
    });
}

int SourceRawData::GenerateTextureWithPixels(const uint8_t *pixels, int, int height, int stride,
                                             GLGRAPH_FRAME_TYPE type)
{
    // The width comes from the row's byte count: a stride of 2560 gives 640 pixels. Padding would
    // count as picture, so a stride of 2600 gives 650 columns.
    const int w = stride / 4;
    if (w <= 0 || height <= 0)
        return 0;
    if (!output_framebuffer_ || output_framebuffer_->GetWidth() != w ||
        output_framebuffer_->GetHeight() != height) {
        output_framebuffer_ = GlGraphContext::GetInstance()->GetFramebufferFactory()->CreateFramebuffer(
            w, height, false, kDefaultTextureAttributes);
        if (!output_framebuffer_)
            return 0;
    }
    SetFramebuffer(output_framebuffer_, Upright);

    if (rotation_ == Upright) {
        // Drawing the upload into the framebuffer unturned copies it texel for texel; uploading
        // into the framebuffer's own texture gives the first filter the same picture without a
        // whole-frame pass.
        if (type == GLGRAPH_FRAME_TYPE_RGBA && pixels) {
            glBindTexture(GL_TEXTURE_2D, output_framebuffer_->GetTexture());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        }
        Source::DoRender(true);
        return 0;
    }

    glBindTexture(GL_TEXTURE_2D, input_texture_);
    if (type == GLGRAPH_FRAME_TYPE_RGBA && pixels) {
        // Re-specifying the texture every frame makes the driver reallocate it; while the size
        // holds, replacing the contents is enough.
        if (w == uploaded_width_ && height == uploaded_height_) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        } else {
            // The recorded size starts at 0 x 0, so the first upload takes this branch and
            // allocates the storage that glTexSubImage2D needs later.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            uploaded_width_ = w;
            uploaded_height_ = height;
        }
    }

    GlGraphContext::GetInstance()->SetActiveGlProgram(raw_program_);
    output_framebuffer_->Activate();

    glEnableVertexAttribArray(raw_position_attribute_);
    glVertexAttribPointer(raw_position_attribute_, 2, GL_FLOAT, GL_FALSE, 0, GetQuadVertices());
    glEnableVertexAttribArray(raw_texture_coordinate_attribute_);
    glVertexAttribPointer(raw_texture_coordinate_attribute_, 2, GL_FLOAT, GL_FALSE, 0,
                          GetTextureCoordinate(rotation_));

    glActiveTexture(GL_TEXTURE0);
    // Bound again after choosing unit 0, since the earlier bind went to whichever unit was active
    // then.
    glBindTexture(GL_TEXTURE_2D, input_texture_);
    // The 0 is the texture unit selected above, not a texture name.
    raw_program_->SetUniformValue("inputImageTexture", 0);

    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    output_framebuffer_->Deactivate();

    // The push follows the draw because the sinks receive the framebuffer that the draw has just
    // filled.
    Source::DoRender(true);
    return 0;
}

} // namespace glgraph
