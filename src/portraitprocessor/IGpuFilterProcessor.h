#pragma once

#include "portraitprocessor/GpuFilterParams.h"

#include <functional>
#include <memory>

class QImage;
class QVideoFrame;

// The colour filter's GPU road as the frame worker uses it. Tests put a stand-in behind this seam
// through the factory.
class IGpuFilterProcessor {
public:
    // Makes the filter a new frame worker uses. An empty factory restores the real one.
    using Factory = std::function<std::unique_ptr<IGpuFilterProcessor>()>;
    static std::unique_ptr<IGpuFilterProcessor> create();
    static void setFactory(Factory factory);

    virtual ~IGpuFilterProcessor() = default;

    // `lutData` holds lutSize³ (red, green, blue) float triples, red fastest, or is null.
    // True when `image` was replaced by the filtered picture; on false it is untouched.
    virtual bool apply(QImage &image, const GpuFilterParams &params, const float *lutData) = 0;
    // The same from a mapped video frame, without converting it first.
    virtual bool applyFrame(const QVideoFrame &frame, const GpuFilterParams &params, const float *lutData,
                            QImage &out) = 0;
};
