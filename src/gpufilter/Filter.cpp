/*
 * Draws a full-frame quad through a shader program, reading from the connected inputs and writing
 * to a framebuffer of its own. Render sizes that framebuffer from the first input and calls the
 * virtual DoRender, which binds textures and coordinates, draws, and hands over to
 * Source::DoRender. A subclass first has to create the program through one of the Init functions;
 * until then DoRender returns false. Input numbers tie the parts together, since the same number
 * selects the texture unit, the sampler name and the coordinate attribute. Separate maps by value
 * type hold the named properties with their setters.
 */
#include "gpufilter/Filter.h"

#include "gpufilter/FramebufferFactory.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphProgram.h"
#include "gpufilter/Util.h"

#include <epoxy/gl.h>

namespace glgraph {

namespace {

// Triangle strip order: bottom left, bottom right, top left, top right. The rows of
// kTextureCoordinates list their pairs in the same order.
const float kQuadVertices[8] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};

// GetTextureCoordinate uses the RotationMode value as the row index, so the rows must stay in the
// order of that enum. In the RotateCcw row, for example, the bottom left corner of the output
// samples (1, 0) and the bottom right samples (1, 1).
const float kTextureCoordinates[8][8] = {
    {0, 0, 1, 0, 0, 1, 1, 1}, // Upright
    {1, 0, 1, 1, 0, 0, 0, 1}, // RotateCcw
    {0, 1, 0, 0, 1, 1, 1, 0}, // RotateCw
    {0, 1, 1, 1, 0, 0, 1, 0}, // FlipRows
    {1, 0, 0, 0, 1, 1, 0, 1}, // FlipColumns
    {0, 0, 0, 1, 1, 0, 1, 1}, // Transpose
    {1, 1, 1, 0, 0, 1, 0, 0}, // Transverse
    {1, 1, 0, 1, 1, 0, 0, 0}, // Rotate180
};

const char kDefaultVertexShader[] =
    "attribute vec4 position;\n"
    "attribute vec4 inputTextureCoordinate;\n"
    "varying vec2 textureCoordinate;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = position;\n"
    "    textureCoordinate = inputTextureCoordinate.xy;\n"
    "}\n";

} // namespace

// One input is assumed until InitWithShaderString sets the real count.
Filter::Filter() : Sink(1) {}

Filter::~Filter()
{
    DeleteProgram();
}

void Filter::DeleteProgram()
{
    delete program_;
    program_ = nullptr;
}

// Can be called again to replace the program: the old one is deleted before the new one is built.
// After a failure program_ is null, so DoRender refuses to draw instead of using the earlier
// shader.
bool Filter::InitWithShaderString(const std::string &vertex, const std::string &fragment,
                                  int input_count)
{
    SetInputCount(input_count);
    DeleteProgram();
    program_ = GlGraphProgram::CreateWithShaderString(vertex, fragment);
    if (!program_)
        return false;
    position_attribute_ = program_->GetAttribLocation("position");
    GlGraphContext::GetInstance()->SetActiveGlProgram(program_);
    // 0xFFFFFFFF is GL's -1 for an attribute the program does not have; enabling it would raise a
    // GL error.
    if (position_attribute_ != 0xFFFFFFFFu)
        glEnableVertexAttribArray(position_attribute_);
    return true;
}

bool Filter::InitWithFragmentShaderString(const std::string &fragment, int input_count)
{
    return InitWithShaderString(GetVertexShaderString(input_count), fragment, input_count);
}

// Input 0 has no number in its names and later inputs do, so a count of 3 yields
// inputTextureCoordinate, inputTextureCoordinate1 and inputTextureCoordinate2. DoRender looks the
// attributes up by these names, and fragment shaders must declare the matching varyings.
std::string Filter::GetVertexShaderString(int input_count)
{
    if (input_count <= 1)
        return kDefaultVertexShader;
    std::string text = "attribute vec4 position;\n"
                       "attribute vec4 inputTextureCoordinate;\n"
                       "varying vec2 textureCoordinate;\n";
    for (int i = 1; i < input_count; ++i) {
        text += Util::StringFormat("attribute vec4 inputTextureCoordinate%d;\n"
                                   "varying vec2 textureCoordinate%d;\n",
                                   i, i);
    }
    text += "void main()\n"
            "{\n"
            "    gl_Position = position;\n"
            "    textureCoordinate = inputTextureCoordinate.xy;\n";
    for (int i = 1; i < input_count; ++i)
        text += Util::StringFormat("    textureCoordinate%d = inputTextureCoordinate%d.xy;\n", i, i);
    text += "}\n";
    return text;
}

const float *Filter::GetTextureCoordinate(RotationMode rotation)
{
    // A value outside the table falls back to row 0, Upright.
    const int index = static_cast<int>(rotation);
    return kTextureCoordinates[(index >= 0 && index < 8) ? index : 0];
}

const float *Filter::GetQuadVertices()
{
    return kQuadVertices;
}

void Filter::SetBackgroundColor(float r, float g, float b, float a)
{
    background_color_[0] = r;
    background_color_[1] = g;
    background_color_[2] = b;
    background_color_[3] = a;
}

void Filter::Render()
{
    if (inputs_.empty())
        return;
    const SinkInput &first = inputs_.begin()->second;
    if (!first.framebuffer)
        return;
    int width = first.framebuffer->GetWidth();
    int height = first.framebuffer->GetHeight();
    // A quarter turn exchanges the sides, so the output has to be sized after rotation: a 640 x
    // 480 input gives a 480 x 640 output.
    if (RotationSwapsSize(first.rotation))
        std::swap(width, height);
    if (framebuffer_scale_ != 1.0f) {
        // The casts truncate: a side of 5 at scale 0.5 becomes 2.
        width = static_cast<int>(static_cast<float>(width) * framebuffer_scale_);
        height = static_cast<int>(static_cast<float>(height) * framebuffer_scale_);
    }
    // The framebuffer is reused from frame to frame and replaced when the computed size changes.
    // If creation fails the pointer stays null, so nothing is drawn and the next Render tries
    // again.
    if (!framebuffer_ || framebuffer_->GetWidth() != width || framebuffer_->GetHeight() != height) {
        framebuffer_ = GlGraphContext::GetInstance()->GetFramebufferFactory()->CreateFramebuffer(
            width, height, false, kDefaultTextureAttributes);
        if (!framebuffer_)
            return;
    }
    // This call is virtual, so a subclass that overrides DoRender finds framebuffer_ already
    // sized.
    DoRender(true);
}

bool Filter::DoRender(bool update_sinks)
{
    if (!program_ || !framebuffer_)
        return false;
    GlGraphContext::GetInstance()->SetActiveGlProgram(program_);
    framebuffer_->Activate();
    // The quad covers every pixel and nothing blends, so the clear changes no pixel. It stays for
    // whole frames, where it costs little; under a scissor Mesa's software renderer spends a
    // pass of its own on it.
    if (!glIsEnabled(GL_SCISSOR_TEST)) {
        glClearColor(background_color_[0], background_color_[1], background_color_[2],
                     background_color_[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    for (const auto &entry : inputs_) {
        const int i = entry.first;
        const SinkInput &input = entry.second;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        // An input without a framebuffer gets texture 0, which also keeps a texture from an
        // earlier draw from being sampled on this unit.
        glBindTexture(GL_TEXTURE_2D, input.framebuffer ? input.framebuffer->GetTexture() : 0);
        program_->SetUniformValue(i == 0 ? std::string("inputImageTexture")
                                         : Util::StringFormat("inputImageTexture%d", i),
                                  i);
        const uint32_t coordinate = program_->GetAttribLocation(
            i == 0 ? std::string("inputTextureCoordinate")
                   : Util::StringFormat("inputTextureCoordinate%d", i));
        // Linking drops attributes the shader does not use, so a missing location is normal and
        // the input is still bound as a texture.
        if (coordinate != 0xFFFFFFFFu) {
            glEnableVertexAttribArray(coordinate);
            // GL reads this client memory at draw time; the table is static, so the pointer
            // remains valid.
            glVertexAttribPointer(coordinate, 2, GL_FLOAT, GL_FALSE, 0,
                                  GetTextureCoordinate(input.rotation));
        }
    }
    if (position_attribute_ != 0xFFFFFFFFu) {
        glEnableVertexAttribArray(position_attribute_);
        glVertexAttribPointer(position_attribute_, 2, GL_FLOAT, GL_FALSE, 0, kQuadVertices);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The framebuffer is released before Source::DoRender runs, so the output is no longer the
    // render target by then.
    framebuffer_->Deactivate();
    return Source::DoRender(update_sinks);
}

bool Filter::RegisterProperty(const std::string &name, int default_value,
                              const std::string &comment, std::function<void(int &)> setter)
{
    // A name that is already taken keeps its first registration, and false reports the refusal.
    // The setter is not called with the default, so the member behind it must hold a matching
    // initial value.
    if (HasProperty(name))
        return false;
    int_properties_[name] = Property<int>{"int", comment, default_value, std::move(setter)};
    return true;
}

bool Filter::RegisterProperty(const std::string &name, float default_value,
                              const std::string &comment, std::function<void(float &)> setter)
{
    if (HasProperty(name))
        return false;
    float_properties_[name] = Property<float>{"float", comment, default_value, std::move(setter)};
    return true;
}

bool Filter::RegisterProperty(const std::string &name, std::vector<float> default_value,
                              const std::string &comment,
                              std::function<void(std::vector<float> &)> setter)
{
    if (HasProperty(name))
        return false;
    vector_properties_[name] =
        Property<std::vector<float>>{"vector", comment, std::move(default_value), std::move(setter)};
    return true;
}

// Returns the type label stored at registration, such as "vector" for a list of floats, or an
// empty string for an unknown name.
std::string Filter::GetPropertyType(const std::string &name) const
{
    if (auto it = int_properties_.find(name); it != int_properties_.end())
        return it->second.type;
    if (auto it = float_properties_.find(name); it != float_properties_.end())
        return it->second.type;
    if (auto it = vector_properties_.find(name); it != vector_properties_.end())
        return it->second.type;
    if (auto it = string_properties_.find(name); it != string_properties_.end())
        return it->second.type;
    return {};
}

} // namespace glgraph
