#pragma once

#include "gpufilter/Filter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace glgraph {

class GlGraphProgram;

// The head of a chain over pixels in memory: uploads an RGBA image into its output framebuffer
// (drawing it there only when it must be turned) and pushes it down the chain, so one
// ProcessData call runs the whole chain.
class SourceRawData : public Filter {
public:
    // Empty when the graph has no usable GL context.
    static std::shared_ptr<SourceRawData> Create();
    ~SourceRawData() override;

    // Runs the chain on the render thread and returns when it has finished. The image width is
    // stride / 4 (rows must be tightly packed); `width` is not consulted. Only RGBA is uploaded:
    // another type redraws the previous upload.
    void ProcessData(const uint8_t *pixels, int width, int height, int stride,
                     GLGRAPH_FRAME_TYPE type);
    // Runs the chain over part of a width x height frame: `pixels` holds only the rectangle
    // `upload` of it (RGBA, tightly packed rows, first row first), and the chain runs once per
    // rectangle of `draws`, every filter drawing only inside it, over the one upload. What the
    // frame holds outside `upload` is left from earlier frames, so the chain's result inside a
    // drawing rectangle is right as long as no filter there reads outside `upload`. Upright
    // sources only; each drawing rectangle lies within `upload`. Nothing is drawn when any
    // rectangle is refused.
    void ProcessRegion(const uint8_t *pixels, int width, int height, const FrameRect &upload,
                       const std::vector<FrameRect> &draws);
    void SetRotation(RotationMode rotation) { rotation_ = rotation; }

private:
    SourceRawData() = default;
    bool Init();
    int GenerateTextureWithPixels(const uint8_t *pixels, int width, int height, int stride,
                                  GLGRAPH_FRAME_TYPE type);

    GlGraphProgram *raw_program_ = nullptr;
    uint32_t raw_position_attribute_ = 0xFFFFFFFFu;
    uint32_t raw_texture_coordinate_attribute_ = 0xFFFFFFFFu;
    uint32_t input_texture_ = 0;
    int uploaded_width_ = 0;
    int uploaded_height_ = 0;
    RotationMode rotation_ = Upright;
    std::shared_ptr<GlGraphFramebuffer> output_framebuffer_;
};

} // namespace glgraph
