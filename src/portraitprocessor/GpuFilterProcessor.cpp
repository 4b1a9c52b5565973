/*
 * Applies a colour preset, a 3D colour table, smoothing and whitening to a picture in an offscreen
 * OpenGL context and returns the result as a QImage. `apply` and `applyFrame` describe their
 * source as `InputPixels` and share `render`, which makes the context current, prepares table,
 * framebuffer and input texture, draws, and reads back. Textures, buffers and output images are
 * kept between calls and remade when size or layout changes. Once primed, the readback delivers
 * the picture drawn by the previous call, so the output trails the input by one call.
 */
#include "portraitprocessor/GpuFilterProcessor.h"

#include "app/Logger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLVersionFunctionsFactory>
#include <QScreen>
#include <QThread>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxPerfLines = 30;

// Per entry point: the perf lines written since performance logging was last switched on.
std::atomic<int> g_applyPerfLines{0};
std::atomic<int> g_applyFramePerfLines{0};

// Vertices 0 to 3 land on (-1,-1), (1,-1), (-1,1) and (1,1). The first uploaded row lies at v = 0,
// the bottom of the target, and glReadPixels also returns the bottom row first, so the picture
// comes back upright without a flip.
const char *const kVertexShader = R"(#version 330 core
out vec2 vUv;
void main()
{
    // Four vertices as a triangle strip over the whole target, without any vertex data.
    vec2 corner = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0);
    vUv = corner * 0.5 + 0.5;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

const char *const kFragmentShader = R"(#version 330 core
in vec2 vUv;
out vec4 fragColor;

uniform sampler2D uTex;
uniform sampler3D uLut3d;
uniform int uPreset;
uniform float uPresetIntensity;
uniform float uSmooth;
uniform float uWhiten;
uniform int uHasLut;
uniform float uLutIntensity;
uniform float uLutGamma;
uniform int uLutSize;

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

vec3 applyPreset(vec3 c)
{
    if (uPreset <= 0 || uPresetIntensity < 0.001)
        return c;
    vec3 o = c;
    if (uPreset == 1) {
        o = vec3(c.r * 1.06, c.g, c.b * 0.94);
    } else if (uPreset == 2) {
        o = vec3(c.r * 0.94, c.g, c.b * 1.06);
    } else if (uPreset == 3) {
        o = vec3(luma(c));
    } else if (uPreset == 4) {
        o = c * vec3(0.92, 0.95, 1.05) + vec3(0.02, 0.02, 0.03);
    } else if (uPreset == 5) {
        o = c * 1.08 - 0.04;
        o = mix(o, luma(o) * vec3(1.0, 1.02, 1.05), 0.15);
    } else if (uPreset == 6) {
        o = c * vec3(1.0, 1.12, 1.0);
        o = mix(o, o * 1.05, 0.20);
    } else if (uPreset == 7) {
        o = c * 0.78 + 0.06;
    } else if (uPreset == 8) {
        o = c * 1.12 - 0.05;
        o = mix(o, vec3(luma(o) * 0.92), 0.12);
    }
    o = clamp(o, 0.0, 1.0);
    return mix(c, o, uPresetIntensity);
}

vec3 applyLut(vec3 c)
{
    if (uHasLut == 0)
        return c;
    // The floor only keeps pow defined at black; it must stay far below one level, since a log
    // table's gamma of 0.45 lifts 0.00001 to half a percent, 19 levels through a steep table.
    vec3 v = pow(max(c, vec3(1e-20)), vec3(uLutGamma));
    // Entry i sits at the centre of texel i, (i + 0.5) / N; the colour scaled to 0..N-1 entries
    // and moved to those centres makes the linear filter interpolate between neighbouring
    // entries, as the CPU stage does. Read at the colour itself, the table would be stretched
    // around its middle and the two paths would give different looks.
    float size = float(max(uLutSize, 1));
    vec3 coord = clamp(v, 0.0, 1.0) * ((size - 1.0) / size) + 0.5 / size;
    vec3 looked = texture(uLut3d, coord).rgb;
    return mix(c, looked, clamp(uLutIntensity, 0.0, 1.0));
}

vec3 colourOf(vec2 uv)
{
    return applyLut(applyPreset(texture(uTex, uv).rgb));
}

void main()
{
    vec3 colour = colourOf(vUv);

    if (uSmooth > 0.001) {
        float s = clamp(uSmooth, 0.0, 1.0);
        vec2 stepUv = (1.0 / vec2(textureSize(uTex, 0))) * (1.5 + 8.5 * s);
        vec3 sum = vec3(0.0);
        for (int y = -3; y <= 3; ++y)
            for (int x = -3; x <= 3; ++x)
                sum += colourOf(vUv + vec2(float(x), float(y)) * stepUv);
        colour = mix(colour, sum / 49.0, 1.0 - pow(1.0 - s, 1.15));
    }

    float weight = smoothstep(0.18, 0.72, luma(colour)) * clamp(uWhiten, 0.0, 1.0);
    colour = mix(colour, colour * vec3(1.06, 1.04, 1.03) + 0.035, weight);

    fragColor = vec4(colour, 1.0);
}
)";

void writePerfLine(const QString &line)
{
    qDebug().noquote() << line;
    appendPerfLog(line);
}

// Starts the timer while performance logging is on; while it is off, the entry's count of lines
// starts again, so that switching logging on gives a fresh set.
bool startPerfTiming(QElapsedTimer &timer, std::atomic<int> &written)
{
    if (!isPerfEnabled()) {
        written.store(0);
        return false;
    }
    timer.start();
    return true;
}

// Counts the line against the entry's cap; false once the cap is reached.
bool takePerfLine(std::atomic<int> &written)
{
    if (written.load() >= kMaxPerfLines)
        return false;
    written.fetch_add(1);
    return true;
}

// The timing part both entries' perf lines share, in milliseconds.
QString stepTimes(qint64 end, const std::array<qint64, 4> &marks)
{
    // The marks are nanoseconds since the timer started, taken after table, framebuffer, upload
    // and draw, so each step is the difference from the mark before it: marks of 1000000 and
    // 1500000 print prep=1.000 and fbo=0.500. GL may run commands later than they are issued, so
    // waiting for the drawing can show up under readback.
    const auto ms = [](qint64 ns) { return QString::number(ns / 1e6, 'f', 3); };
    return QStringLiteral("total=%1 prep=%2 fbo=%3 upload=%4 draw=%5 readback=%6")
        .arg(ms(end), ms(marks[0]), ms(marks[1] - marks[0]), ms(marks[2] - marks[1]), ms(marks[3] - marks[2]),
             ms(end - marks[3]));
}

} // namespace

// No GL object exists after construction; the first `apply` or `applyFrame` creates the context
// through `initialize`.
GpuFilterProcessor::GpuFilterProcessor() = default;

GpuFilterProcessor::~GpuFilterProcessor()
{
    // GL names belong to the context; they can only be freed where it can be made current.
    if (context && context->thread() == QThread::currentThread() && surface && context->makeCurrent(surface)) {
        if (gl) {
            if (lutTexture)
                gl->glDeleteTextures(1, &lutTexture);
            if (placeholderLutTexture)
                gl->glDeleteTextures(1, &placeholderLutTexture);
            if (inputTexture)
                gl->glDeleteTextures(1, &inputTexture);
            for (unsigned &buffer : pixelBuffers) {
                if (buffer)
                    gl->glDeleteBuffers(1, &buffer);
                buffer = 0;
            }
            if (vertexArray)
                gl->glDeleteVertexArrays(1, &vertexArray);
        }
        // The wrappers free their GL names in their destructors, so they go while the context is
        // current. Setting them to null turns the later deletes into no-ops.
        delete framebuffer;
        framebuffer = nullptr;
        delete filterProgram;
        filterProgram = nullptr;
        context->doneCurrent();
    }
    // Elsewhere only the context itself can go; its names go with it, and the Qt wrappers deleted
    // after it no longer touch GL.
    delete context;
    delete framebuffer;
    delete filterProgram;
    delete surface;
}

bool GpuFilterProcessor::initialize()
{
    // Only success sets this flag, so a failed attempt is repeated on the next call.
    if (initialized)
        return true;
    // Creating a context in a process without a GUI application takes the whole process down.
    if (!QCoreApplication::instance() || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;

    QSurfaceFormat format;
    // The only geometry is one flat strip over the target, which needs neither depth nor stencil.
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSamples(0);
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CoreProfile);
    // The shaders declare version 330 core and the functions object is the 3.3 core one, so the
    // context has to match both.
    format.setVersion(3, 3);

    context = new QOpenGLContext();
    context->setFormat(format);
    if (!context->create()) {
        delete context;
        context = nullptr;
        return false;
    }

    surface = new QOffscreenSurface(QGuiApplication::primaryScreen());
    // The context may have been granted another format than the one requested; the surface takes
    // the granted one so that the two fit together.
    surface->setFormat(context->format());
    surface->create();
    if (!surface->isValid()) {
        delete surface;
        surface = nullptr;
        delete context;
        context = nullptr;
        return false;
    }

    // The program goes first, while its context may still be current, then the context, then the
    // surface it was current on. Everything is null afterwards, so another `initialize` starts
    // from nothing. `gl` is only cleared because the functions object belongs to the context.
    auto fail = [this] {
        delete filterProgram;
        filterProgram = nullptr;
        if (context)
            context->doneCurrent();
        delete context;
        context = nullptr;
        delete surface;
        surface = nullptr;
        gl = nullptr;
        return false;
    };

    if (!context->makeCurrent(surface))
        return fail();
    // This yields null when the context cannot offer 3.3 core functions, whatever version was
    // asked for.
    gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context);
    if (!gl || !gl->initializeOpenGLFunctions())
        return fail();

    filterProgram = new QOpenGLShaderProgram();
    if (!filterProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader)
        || !filterProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader)
        || !filterProgram->link())
        return fail();

    ensurePlaceholderLut();
    // The context is current only inside a call; `render` takes it again for each picture.
    context->doneCurrent();
    initialized = true;
    return true;
}

// Needs the current context. With `lutTexture` back at 0, the next wanted table is uploaded even
// if its version is the one seen last.
void GpuFilterProcessor::deleteLutTexture()
{
    if (lutTexture)
        gl->glDeleteTextures(1, &lutTexture);
    lutTexture = 0;
    uploadedLutSize = 0;
    uploadedLutVersion = -1;
}

// Gives the shader's 3D sampler a complete texture to be bound to when no table is in use. Its
// grey never reaches the picture, because `applyLut` returns early while uHasLut is 0.
void GpuFilterProcessor::ensurePlaceholderLut()
{
    if (placeholderLutTexture)
        return;
    // 2 x 2 x 2 entries of three channels make 24 floats.
    const std::vector<float> grey(2 * 2 * 2 * 3, 0.5f);
    gl->glGenTextures(1, &placeholderLutTexture);
    gl->glBindTexture(GL_TEXTURE_3D, placeholderLutTexture);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB32F, 2, 2, 2, 0, GL_RGB, GL_FLOAT, grey.data());
    gl->glBindTexture(GL_TEXTURE_3D, 0);
}

void GpuFilterProcessor::uploadLut(const GpuFilterParams &params, const float *lutData)
{
    // A table that is switched off frees its texture here, and that counts as success;
    // `prepareTable` tells this case apart from a wanted table that could not be uploaded.
    const bool wanted = params.lutSize > 0 && params.lutIntensity > 0.001f && lutData;
    if (!wanted) {
        if (lutTexture)
            deleteLutTexture();
        return;
    }
    if (params.lutSize < 2 || params.lutSize > 256) {
        // Without a texture the draw refuses, and the caller renders the table on the CPU.
        deleteLutTexture();
        return;
    }
    // The contents are not compared: a changed table under the same version and size would keep
    // the old texture.
    if (lutTexture && uploadedLutVersion == params.lutVersion && uploadedLutSize == params.lutSize)
        return;

    if (!lutTexture)
        gl->glGenTextures(1, &lutTexture);
    gl->glBindTexture(GL_TEXTURE_3D, lutTexture);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    // An entry is three floats, 12 bytes, so every row is a multiple of 4 bytes and has no
    // padding.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // `lutData` must hold lutSize cubed times 3 floats, 107811 for a size of 33. Red varies
    // fastest, since the shader uses the red channel as the first texture coordinate.
    gl->glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB32F, params.lutSize, params.lutSize, params.lutSize, 0, GL_RGB,
                     GL_FLOAT, lutData);
    gl->glBindTexture(GL_TEXTURE_3D, 0);
    uploadedLutVersion = params.lutVersion;
    uploadedLutSize = params.lutSize;
}

// The program must already be bound, because the values go to the program in use; `draw` binds it
// first.
void GpuFilterProcessor::setFilterUniforms(QOpenGLShaderProgram *program, const GpuFilterParams &params,
                                           bool lutUsed)
{
    program->setUniformValue("uPreset", params.preset);
    program->setUniformValue("uPresetIntensity", params.presetIntensity);
    program->setUniformValue("uSmooth", params.smooth);
    program->setUniformValue("uWhiten", params.whiten);
    program->setUniformValue("uHasLut", lutUsed ? 1 : 0);
    program->setUniformValue("uLutIntensity", params.lutIntensity);
    program->setUniformValue("uLutGamma", params.lutGamma);
    // The size may be 0 without a table; the shader raises it to at least 1 before dividing.
    program->setUniformValue("uLutSize", std::max(params.lutSize, 0));
}

bool GpuFilterProcessor::prepareTable(const GpuFilterParams &params, const float *lutData, bool &lutUsed)
{
    uploadLut(params, lutData);
    // This is the test from `uploadLut` without the data pointer. A size of 33 at intensity 0.8
    // with null data therefore counts as used but has no texture, and the call fails instead of
    // returning a picture without its table.
    lutUsed = params.lutSize > 0 && params.lutIntensity > 0.001f;
    if (lutUsed && (!lutTexture || !lutData))
        return false;
    ensurePlaceholderLut();
    return true;
}

bool GpuFilterProcessor::ensureFramebuffer(int width, int height)
{
    if (framebuffer && fboWidth == width && fboHeight == height)
        return true;
    // Needs the current context, since the old framebuffer frees its GL names here.
    delete framebuffer;
    // Four 8-bit channels match the RGBA bytes that `readback` fetches, so a pixel takes 4 bytes
    // throughout.
    framebuffer = new QOpenGLFramebufferObject(width, height, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D,
                                               GL_RGBA8);
    if (!framebuffer->isValid()) {
        delete framebuffer;
        framebuffer = nullptr;
        // Zero sizes match no accepted picture, so the next call tries again.
        fboWidth = fboHeight = 0;
        return false;
    }
    fboWidth = width;
    fboHeight = height;
    // The pixel buffers keep their storage when only the shape changes (640 x 480 to 480 x 640),
    // but what they hold is a picture of the old shape.
    pixelBuffersFresh = true;
    return true;
}

void GpuFilterProcessor::ensureInputTexture()
{
    if (inputTexture)
        return;
    gl->glGenTextures(1, &inputTexture);
    gl->glBindTexture(GL_TEXTURE_2D, inputTexture);
    // Linear filtering matters for smoothing, whose sample points usually fall between texels;
    // clamping makes samples beyond the border repeat the edge pixel.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

void GpuFilterProcessor::uploadInput(const InputPixels &input)
{
    ensureInputTexture();
    gl->glBindTexture(GL_TEXTURE_2D, inputTexture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, input.alignment);
    // The row length counts pixels, not bytes, and 0 means the rows are as long as the picture is
    // wide.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, input.rowLength);
    // Re-specifying reallocates the texture; while size and layout stay, replacing the contents
    // is enough.
    if (inputWidth == input.width && inputHeight == input.height && inputIsRgba == input.rgba) {
        // The order of the source channels is not part of the comparison: BGRA and RGBA input both
        // fill an RGBA texture, so switching between them reuses it.
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, input.width, input.height, input.dataFormat, GL_UNSIGNED_BYTE,
                            input.bits);
    } else {
        gl->glTexImage2D(GL_TEXTURE_2D, 0, input.rgba ? GL_RGBA : GL_RGB, input.width, input.height, 0,
                         input.dataFormat, GL_UNSIGNED_BYTE, input.bits);
        inputWidth = input.width;
        inputHeight = input.height;
        inputIsRgba = input.rgba;
    }
    // Pixel-store settings stay with the context, so a leftover row length would skew a later
    // upload that does not set its own.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

void GpuFilterProcessor::draw(const GpuFilterParams &params, bool lutUsed)
{
    framebuffer->bind();
    // The viewport covers the whole framebuffer, which `ensureFramebuffer` has made the size of
    // the input, so one output pixel corresponds to one input texel.
    gl->glViewport(0, 0, fboWidth, fboHeight);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_BLEND);
    gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);

    filterProgram->bind();
    // Samplers take texture unit numbers, not texture names: 0 for the picture, 1 for the table.
    // They must agree with the units activated below.
    filterProgram->setUniformValue("uTex", 0);
    setFilterUniforms(filterProgram, params, lutUsed);
    filterProgram->setUniformValue("uLut3d", 1);

    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, inputTexture);
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_3D, lutUsed ? lutTexture : placeholderLutTexture);

    // A core profile refuses to draw without a bound vertex array, even though this one stays
    // empty and the shader works from gl_VertexID alone.
    if (!vertexArray)
        gl->glGenVertexArrays(1, &vertexArray);
    gl->glBindVertexArray(vertexArray);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    gl->glBindVertexArray(0);
    gl->glBindTexture(GL_TEXTURE_3D, 0);
    // Makes unit 0 active again, since the upload code binds its textures without choosing a unit.
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    filterProgram->release();
    framebuffer->release();
}

// Copies the framebuffer through a ring of three pixel buffers into a ring of three images.
// Reading into one buffer while mapping the one filled a call earlier spares the wait for the
// drawing just issued. Needs the current context, and returns false without setting `out` when no
// image is free or a mapping fails.
bool GpuFilterProcessor::readback(QOpenGLFramebufferObject *fbo, QImage &out)
{
    if (!fbo || !context || !context->isValid())
        return false;
    const int width = fbo->width();
    const int height = fbo->height();
    if (width <= 1 || height <= 1)
        return false;

    // A ring image still held by the consumer must not be written under its feet.
    QImage *target = nullptr;
    for (int attempt = 0; attempt < 3 && !target; ++attempt) {
        QImage &candidate = outputImages[outputCounter % 3];
        outputCounter = (outputCounter + 1) % 3;
        if (candidate.isNull() || candidate.size() != QSize(width, height)
            || candidate.format() != QImage::Format_RGBA8888) {
            // This replaces only the ring's handle; a consumer holding the old image keeps its
            // pixels.
            candidate = QImage(width, height, QImage::Format_RGBA8888);
            if (candidate.isNull())
                return false;
        }
        // Detached means that the ring holds the only reference. If consumers hold all three
        // images, the call fails rather than wait or allocate a fourth.
        if (candidate.isDetached())
            target = &candidate;
    }
    if (!target)
        return false;

    // 640 x 480 and 480 x 640 both need 1228800 bytes, so turning the picture keeps the storage.
    const int64_t bytes = int64_t(width) * height * 4;
    const bool resized = bytes != pixelBufferBytes;
    for (unsigned &buffer : pixelBuffers) {
        if (buffer && !resized)
            continue;
        if (!buffer)
            gl->glGenBuffers(1, &buffer);
        gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        // Null data only reserves the storage; glReadPixels fills it later.
        gl->glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_READ);
    }
    if (resized) {
        pixelBufferBytes = bytes;
        pixelBuffersFresh = true;
    }

    // Starting fresh at n = 0, the call maps buffer 0, which it has just filled. The next, n = 1,
    // maps (1 + 2) % 3 = 0 again and returns the first picture a second time; n = 2 then maps
    // buffer 1 and n = 0 maps buffer 2.
    const int n = pixelBufferCounter;
    pixelBufferCounter = (pixelBufferCounter + 1) % 3;
    fbo->bind();
    gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffers[n % 3]);
    // With a pack buffer bound, the null pointer is an offset of 0 into it, and the call need not
    // wait for the GPU to finish.
    gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    fbo->release();

    // The buffer the previous call filled, unless no earlier call filled one of this size.
    const int source = pixelBuffersFresh ? n % 3 : (n + 2) % 3;
    pixelBuffersFresh = false;
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffers[source]);
    // Mapping waits until the read into this buffer is complete, which takes longest in the fresh
    // case, where it was issued just above.
    const auto *pixels =
        static_cast<const uchar *>(gl->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(bytes), GL_MAP_READ_BIT));
    if (!pixels) {
        gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return false;
    }
    const int rowBytes = width * 4;
    // The image may use its own row stride, so rows are copied one by one. Because the image is
    // detached, `scanLine` writes in place and makes no copy.
    for (int y = 0; y < height; ++y)
        std::memcpy(target->scanLine(y), pixels + int64_t(y) * rowBytes, size_t(rowBytes));
    // The buffer must be unmapped before a later call can read pixels into it again.
    gl->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    // The pixels are shared, not copied; this extra reference is what the `isDetached` test sees
    // on later calls.
    out = *target;
    return true;
}

// Runs one picture through the steps in their required order; a failed step skips the rest.
// `input.bits` must stay valid until this returns. A null timer leaves the marks at 0.
bool GpuFilterProcessor::render(const InputPixels &input, const GpuFilterParams &params, const float *lutData,
                                const QElapsedTimer *timer, StepMarks &marks, QImage &result)
{
    if (!context->makeCurrent(surface))
        return false;
    const auto mark = [timer] { return timer ? timer->nsecsElapsed() : qint64(0); };
    bool lutUsed = false;
    bool ok = prepareTable(params, lutData, lutUsed);
    marks[0] = mark();
    ok = ok && ensureFramebuffer(input.width, input.height);
    marks[1] = mark();
    if (ok) {
        uploadInput(input);
        marks[2] = mark();
        draw(params, lutUsed);
        marks[3] = mark();
        ok = readback(framebuffer, result);
    }
    // Reached on success and failure alike, so no call leaves the context current on this thread.
    context->doneCurrent();
    return ok;
}

bool GpuFilterProcessor::apply(QImage &image, const GpuFilterParams &params, const float *lutData)
{
    if (!initialize() || image.isNull())
        return false;

    QElapsedTimer timer;
    const bool perf = startPerfTiming(timer, g_applyPerfLines);

    QImage input;
    bool rgba = true;
    if (image.format() == QImage::Format_RGBA8888) {
        // Shares the caller's pixels; nothing is copied for the two formats that can be uploaded
        // as they are.
        input = image;
    } else if (image.format() == QImage::Format_RGB888) {
        input = image;
        rgba = false;
    } else {
        input = image.convertToFormat(QImage::Format_RGBA8888);
    }
    const int width = input.width();
    const int height = input.height();
    if (width <= 1 || height <= 1)
        return false;

    InputPixels pixels;
    // `constBits` reads the shared pixels without detaching, which would copy the picture.
    pixels.bits = input.constBits();
    pixels.width = width;
    pixels.height = height;
    pixels.rgba = rgba;
    // RGB rows can carry padding: 5 pixels take 15 bytes and the row 16, which the alignment of 4
    // accounts for.
    pixels.dataFormat = rgba ? GL_RGBA : GL_RGB;
    // A QImage's rows start on 4-byte boundaries.
    pixels.alignment = 4;
    StepMarks marks{};
    QImage result;
    if (!render(pixels, params, lutData, perf ? &timer : nullptr, marks, result))
        return false;
    // The caller's image is replaced only here, so each earlier return of false leaves it as it
    // was for another path to process.
    image = result;

    if (perf && takePerfLine(g_applyPerfLines)) {
        writePerfLine(QStringLiteral("[Perf][GpuApply] %1 fmtIn=%2 isRgba=%3 size=%4x%5")
                          .arg(stepTimes(timer.nsecsElapsed(), marks))
                          .arg(int(input.format()))
                          .arg(rgba ? 1 : 0)
                          .arg(width)
                          .arg(height));
    }
    return !image.isNull();
}

bool GpuFilterProcessor::applyFrame(const QVideoFrame &frame, const GpuFilterParams &params, const float *lutData,
                                    QImage &out)
{
    if (!initialize() || !frame.isValid())
        return false;

    QElapsedTimer timer;
    const bool perf = startPerfTiming(timer, g_applyFramePerfLines);

    // Mapping changes the frame object, so a copy of the handle is mapped and the caller's const
    // frame is left alone.
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly))
        return false;
    const int width = mapped.width();
    const int height = mapped.height();
    const QVideoFrameFormat::PixelFormat pixelFormat = mapped.pixelFormat();
    GLenum uploadFormat = 0;
    switch (pixelFormat) {
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888:
        // The X formats share the path of their alpha twins, since the shader ignores the fourth
        // byte and writes alpha 1.
        uploadFormat = GL_BGRA;
        break;
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888:
        uploadFormat = GL_RGBA;
        break;
    default:
        break;
    }
    const uchar *bits = mapped.bits(0);
    const int lineBytes = mapped.bytesPerLine(0);
    // A layout not listed above, such as a YUV one, leaves `uploadFormat` at 0 and is refused. A
    // line shorter than width * 4 is refused too, because the upload would read past its end.
    if (width <= 1 || height <= 1 || !bits || lineBytes <= 0 || !uploadFormat || lineBytes < width * 4) {
        mapped.unmap();
        return false;
    }

    InputPixels pixels;
    pixels.bits = bits;
    pixels.width = width;
    pixels.height = height;
    pixels.rgba = true;
    pixels.dataFormat = uploadFormat;
    // The plane's own line length, whatever padding the source put at the end of its rows.
    pixels.alignment = 1;
    // The length is passed in pixels: 638 pixels on lines of 2560 bytes give 640, and GL skips the
    // last two of each line.
    pixels.rowLength = lineBytes / 4;
    StepMarks marks{};
    QImage result;
    const bool read = render(pixels, params, lutData, perf ? &timer : nullptr, marks, result);
    // GL copies client memory before the upload call returns, so the mapping is no longer needed,
    // whether or not `render` succeeded.
    mapped.unmap();
    if (!read)
        return false;
    // `out` is written only on success; a failed call leaves the caller's previous picture in it.
    out = result;

    if (perf && takePerfLine(g_applyFramePerfLines)) {
        writePerfLine(QStringLiteral("[Perf][GpuApplyFrame] %1 pf=%2 size=%3x%4")
                          .arg(stepTimes(timer.nsecsElapsed(), marks))
                          .arg(int(pixelFormat))
                          .arg(width)
                          .arg(height));
    }
    return !out.isNull();
}
