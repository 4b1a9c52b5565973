#pragma once

#include "gpufilter/Sink.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace glgraph {

class GlGraphFramebuffer;
class GlGraphProgram;

// The end of a chain over pixels in memory: draws its input into a framebuffer of its own and,
// on request, reads it back into an RGBA buffer, first row first.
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
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    // Frames drawn so far. A push that leaves it unchanged never reached this sink: a filter on
    // the way stopped, and the buffer still holds an older frame.
    uint64_t GetRenderedFrames() const { return rendered_frames_; }

private:
    SinkRawData();
    bool InitWithShaderString(const std::string &vertex, const std::string &fragment);
    int RenderToOutput();

    GlGraphProgram *program_ = nullptr;
    uint32_t position_attribute_ = 0xFFFFFFFFu;
    uint32_t texture_coordinate_attribute_ = 0xFFFFFFFFu;
    std::shared_ptr<GlGraphFramebuffer> framebuffer_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> rgba_buffer_;
    uint64_t rendered_frames_ = 0;
};

} // namespace glgraph
