/*
 * Compiles, links and binds shader programs and sets their uniforms. Creation and uniform calls
 * use GL directly and belong on the render thread; only the destructor goes there by itself.
 * Uniform setters first make their program current through the context, because GL writes a
 * uniform into whichever program is bound. A list of live objects lets the destructor see whether
 * another one still holds the same GL name.
 */
#include "gpufilter/GlGraphProgram.h"

#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphLog.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <new>

namespace glgraph {

// Holds plain pointers without owning them; the constructor adds an object and the destructor
// takes it out.
std::vector<GlGraphProgram *> GlGraphProgram::programs_;

namespace {

// GL's info logs end in a line break and may hold several lines; a log entry must stay one line.
std::string OneLine(const char *log)
{
    // Line breaks become spaces and trailing spaces are cut, so "a\nb\n" ends up as "a b".
    std::string text(log);
    for (char &c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Compiles one stage; on failure logs the start of GL's info log and returns 0.
GLuint CompileShader(GLenum kind, const std::string &text, const char *what)
{
    GLuint shader = glCreateShader(kind);
    const char *source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE)
        return shader;
    // GL cuts its log to fit the buffer and ends it with a null, so at most 255 characters are
    // logged.
    char log[256] = {};
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    // The caller's text serves as the log template, so it needs a "{}" for GL's message to appear.
    LogError(what, OneLine(log));
    glDeleteShader(shader);
    return 0;
}

} // namespace

GlGraphProgram::GlGraphProgram()
{
    programs_.push_back(this);
}

GlGraphProgram::~GlGraphProgram()
{
    GlGraphContext *context = GlGraphContext::GetInstance();
    auto release = [this, context] {
        // The object leaves the list before the sharing test below; otherwise it would find itself
        // there and the GL program would never be deleted.
        auto it = std::find(programs_.begin(), programs_.end(), this);
        if (it != programs_.end())
            programs_.erase(it);
        if (context)
            context->ForgetGlProgram(this);
        // The list and the context's record are already cleaned up here, so an object that never
        // got a GL name can stop.
        if (program_ == kNoName || !context || !context->IsUsable())
            return;
        const bool shared = std::any_of(programs_.begin(), programs_.end(),
                                        [this](GlGraphProgram *p) { return p->program_ == program_; });
        if (!shared)
            glDeleteProgram(program_);
        program_ = kNoName;
    };
    // Deleting the GL program needs the render thread, and the call waits, so the members used by
    // the lambda are still alive.
    if (context)
        context->SyncRunWithContext(release);
    else
        release();
}

GlGraphProgram *GlGraphProgram::CreateWithShaderString(const std::string &vertex,
                                                       const std::string &fragment)
{
    GlGraphProgram *program = new (std::nothrow) GlGraphProgram();
    if (!program)
        return nullptr;
    if (!program->InitWithShaderString(vertex, fragment)) {
        // The destructor also frees the GL name that a failed build may have left behind.
        delete program;
        return nullptr;
    }
    return program;
}

bool GlGraphProgram::InitWithShaderString(const std::string &vertex, const std::string &fragment)
{
    GlGraphContext *context = GlGraphContext::GetInstance();
    if (!context || !context->IsUsable())
        return false;
    // A second call replaces the earlier program. Uniform and attribute locations fetched before
    // it no longer apply.
    if (program_ != kNoName) {
        glDeleteProgram(program_);
        program_ = kNoName;
    }
    program_ = glCreateProgram();

    const GLuint vs = CompileShader(GL_VERTEX_SHADER, vertex,
                                    "GL ERROR GlGraphProgram::InitWithShaderString vertex shader {}");
    // The new program name stays in program_ on this and the later failures; the destructor or the
    // next call deletes it.
    if (!vs)
        return false;
    const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragment,
                                    "GL ERROR GlGraphProgram::InitWithShaderString frag shader {}");
    if (!fs) {
        // The vertex shader is not attached yet, so nothing else would free it.
        glDeleteShader(vs);
        return false;
    }
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    // Deleting an attached shader only marks it; GL frees it once the program goes, so this is
    // right even if the link failed.
    glDeleteShader(vs);
    glDeleteShader(fs);

    // An unlinked program draws nothing; reporting it as built would pass black frames on as
    // processed ones.
    GLint linked = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char log[256] = {};
        glGetProgramInfoLog(program_, sizeof(log), nullptr, log);
        LogError("GL ERROR GlGraphProgram::InitWithShaderString link {}", OneLine(log));
        return false;
    }
    return true;
}

void GlGraphProgram::UseProgram()
{
    glUseProgram(program_);
}

uint32_t GlGraphProgram::GetAttribLocation(const std::string &name)
{
    // An unknown name gives -1 from GL, which becomes 0xFFFFFFFF here. The uniform lookup below
    // behaves the same way.
    return static_cast<uint32_t>(glGetAttribLocation(program_, name.c_str()));
}

uint32_t GlGraphProgram::GetUniformLocation(const std::string &name)
{
    return static_cast<uint32_t>(glGetUniformLocation(program_, name.c_str()));
}

void GlGraphProgram::MakeActive()
{
    // The context skips the bind when this program is already current, so calling this before each
    // uniform is cheap.
    if (GlGraphContext *context = GlGraphContext::GetInstance())
        context->SetActiveGlProgram(this);
}

// Finds the uniform by name and leaves this program bound, so the caller can set the value at
// once. The name is looked up on each call; setters that take a location avoid that.
int GlGraphProgram::LocateForUse(const std::string &name)
{
    MakeActive();
    const GLint location = glGetUniformLocation(program_, name.c_str());
    MakeActive();
    return location;
}

void GlGraphProgram::SetUniformValue(const std::string &name, int value)
{
    // A name the linked program does not use gives location -1, which GL ignores without an error,
    // so shaders may leave out uniforms that a filter sets.
    glUniform1i(LocateForUse(name), value);
}

void GlGraphProgram::SetUniformValue(const std::string &name, float value)
{
    glUniform1f(LocateForUse(name), value);
}

void GlGraphProgram::SetUniformValue(const std::string &name, float x, float y, float z, float w)
{
    glUniform4f(LocateForUse(name), x, y, z, w);
}

void GlGraphProgram::SetUniformValue(const std::string &name, const float *values, int count)
{
    // The count is the number of floats, and the uniform must be a float array, or a single float
    // when the count is 1.
    glUniform1fv(LocateForUse(name), count, values);
}

void GlGraphProgram::SetUniformValue(const std::string &name, const Matrix3 &value)
{
    // GL_FALSE means no transposing: the values are read column by column, so m[0] to m[2] form
    // the first column.
    glUniformMatrix3fv(LocateForUse(name), 1, GL_FALSE, value.m);
}

void GlGraphProgram::SetUniformValue(const std::string &name, const Matrix4 &value)
{
    glUniformMatrix4fv(LocateForUse(name), 1, GL_FALSE, value.m);
}

void GlGraphProgram::SetUniformValue(const std::string &name, const Vector2 &value)
{
    glUniform2f(LocateForUse(name), value.x, value.y);
}

// The location must come from this program's current link, since the same number can mean another
// uniform elsewhere.
void GlGraphProgram::SetUniformValue(int location, int value)
{
    MakeActive();
    glUniform1i(location, value);
}

void GlGraphProgram::SetUniformValue(int location, float value)
{
    MakeActive();
    glUniform1f(location, value);
}

void GlGraphProgram::SetUniformValue(int location, float x, float y, float z, float w)
{
    MakeActive();
    glUniform4f(location, x, y, z, w);
}

void GlGraphProgram::SetUniformValue(int location, const float *values, int count)
{
    MakeActive();
    // GL copies the values during the call, so the caller's array need not outlive it.
    glUniform1fv(location, count, values);
}

void GlGraphProgram::SetUniformValue(int location, const Matrix3 &value)
{
    MakeActive();
    glUniformMatrix3fv(location, 1, GL_FALSE, value.m);
}

void GlGraphProgram::SetUniformValue(int location, const Matrix4 &value)
{
    MakeActive();
    // Reads sixteen floats column by column, so a translation sits in m[12] to m[14] when the
    // shader multiplies matrix by column vector.
    glUniformMatrix4fv(location, 1, GL_FALSE, value.m);
}

void GlGraphProgram::SetUniformValue(int location, const Vector2 &value)
{
    MakeActive();
    glUniform2f(location, value.x, value.y);
}

} // namespace glgraph
