#pragma once

#include "gpufilter/Sink.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace glgraph {

class GlGraphFramebuffer;

// The end of a chain over pixels in memory: keeps the last filter's framebuffer and, on request,
// reads it back into an RGBA buffer, first row first. Reading that framebuffer directly gives the
// same pixels as drawing it into one of our own first, without the extra whole-frame pass.
class SinkRawData : public Sink {
public:
    // Empty when the graph has no usable GL context.
    static std::shared_ptr<SinkRawData> Create();
    ~SinkRawData() override;

    void Render() override;

    // Reads the last frame back (on the render thread) and returns the buffer, which stays
    // valid until the next read-back; its pointer until the input size changes. Null before the
    // first frame.
    const uint8_t *GetRgbaBuffer();
    // Reads back only the given rectangles of the last frame, in one trip to the render thread:
    // each rectangle's rows in turn, width * 4 bytes each, first row first; valid until the next
    // read-back. Null before the first frame or when any rectangle lies outside the frame.
    const uint8_t *GetRgbaRegions(const std::vector<FrameRect> &rects);
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    // Frames drawn so far. A push that leaves it unchanged never reached this sink: a filter on
    // the way stopped, and the buffer still holds an older frame.
    uint64_t GetRenderedFrames() const { return rendered_frames_; }

private:
    SinkRawData();
    int RenderToOutput();

    // The framebuffer the last frame arrived in.
    std::shared_ptr<GlGraphFramebuffer> framebuffer_;
    std::vector<uint8_t> region_buffer_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> rgba_buffer_;
    uint64_t rendered_frames_ = 0;
};

} // namespace glgraph
