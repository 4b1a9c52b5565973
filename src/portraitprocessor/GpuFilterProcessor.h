#pragma once

#include "portraitprocessor/GpuFilterParams.h"
#include "portraitprocessor/IGpuFilterProcessor.h"

#include <QImage>
#include <array>
#include <cstdint>

class QElapsedTimer;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QVideoFrame;
class QOpenGLFunctions_3_3_Core;

// The colour filter's GPU road for frames that need only colour work (preset, table, whitening):
// the frame goes into a texture, is drawn once through one fragment program into a framebuffer and
// comes back as an RGBA image. It has its own OpenGL 3.3 core context on an offscreen surface.
//
// One thread only: everything is created by the first call and used on that thread afterwards.
// The read-back runs through a ring of pixel-pack buffers so the CPU reads the previous draw
// instead of waiting for the current one: from the second call on, each call hands back the
// picture of the call before it.
class GpuFilterProcessor : public IGpuFilterProcessor {
public:
    GpuFilterProcessor();
    ~GpuFilterProcessor() override;
    GpuFilterProcessor(const GpuFilterProcessor &) = delete;
    GpuFilterProcessor &operator=(const GpuFilterProcessor &) = delete;

    // `lutData` holds lutSize³ (red, green, blue) float triples, red fastest, or is null.
    // True when `image` was replaced by the filtered picture; on false it is untouched.
    bool apply(QImage &image, const GpuFilterParams &params, const float *lutData) override;
    // The same from a mapped BGRA/BGRX/RGBA/RGBX video frame, without converting it first.
    bool applyFrame(const QVideoFrame &frame, const GpuFilterParams &params, const float *lutData,
                    QImage &out) override;

private:
    bool initialize();
    void uploadLut(const GpuFilterParams &params, const float *lutData);
    void deleteLutTexture();
    void ensurePlaceholderLut();
    void setFilterUniforms(QOpenGLShaderProgram *program, const GpuFilterParams &params, bool lutUsed);
    bool readback(QOpenGLFramebufferObject *fbo, QImage &out);

    // An entry's pixels and how the texture takes them.
    struct InputPixels {
        const void *bits = nullptr;
        int width = 0;
        int height = 0;
        bool rgba = true;        // layout of the texture: RGBA or RGB
        unsigned dataFormat = 0; // GL_RGBA, GL_RGB or GL_BGRA
        int alignment = 4;
        int rowLength = 0;       // pixels per row in memory; 0 = the width
    };
    // Nanoseconds since the entry began when the table, framebuffer, upload and draw were done.
    using StepMarks = std::array<qint64, 4>;

    // What both entries do once their input is checked: table, framebuffer, upload, draw and
    // read-back, with the context current only in between. `timer` is null without perf logging.
    bool render(const InputPixels &input, const GpuFilterParams &params, const float *lutData,
                const QElapsedTimer *timer, StepMarks &marks, QImage &result);
    bool prepareTable(const GpuFilterParams &params, const float *lutData, bool &lutUsed);
    bool ensureFramebuffer(int width, int height);
    void ensureInputTexture();
    void uploadInput(const InputPixels &input);
    void draw(const GpuFilterParams &params, bool lutUsed);

    QOpenGLContext *context = nullptr;
    QOffscreenSurface *surface = nullptr;
    QOpenGLShaderProgram *filterProgram = nullptr;
    QOpenGLFramebufferObject *framebuffer = nullptr;
    unsigned lutTexture = 0;
    unsigned placeholderLutTexture = 0;
    int uploadedLutVersion = -1;
    int uploadedLutSize = 0;
    int fboWidth = 0;
    int fboHeight = 0;
    unsigned vertexArray = 0;
    unsigned inputTexture = 0;
    int inputWidth = 0;
    int inputHeight = 0;
    bool inputIsRgba = true;
    std::array<QImage, 3> outputImages;
    int outputCounter = 0;
    std::array<unsigned, 3> pixelBuffers{{0, 0, 0}};
    int pixelBufferCounter = 0;
    int64_t pixelBufferBytes = 0;
    bool initialized = false;

    // Set when the frame size changed or the pixel buffers were (re)allocated: none of them holds
    // a picture of this size yet, so the next read-back takes the buffer it has just filled.
    bool pixelBuffersFresh = false;
    QOpenGLFunctions_3_3_Core *gl = nullptr;
};
