#pragma once

#include "gpufilter/Source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace glgraph {

// An image file or RGBA buffer as a texture (the source's texture-only framebuffer), with a copy
// of its pixels in memory. Filters bind its texture themselves.
class SourceImage : public Source {
public:
    // Decodes a PNG (or any format stb_image reads) as RGBA, first row first. Empty, with an
    // error line, when the file is missing or cannot be decoded, or without a usable context.
    static std::shared_ptr<SourceImage> Create(const std::string &path);
    // `pixels` holds width × height RGBA pixels; the caller keeps them.
    static std::shared_ptr<SourceImage> CreateFromBuffer(int width, int height, int channel_count,
                                                         const uint8_t *pixels);
    ~SourceImage() override;

    int GetWidth();
    int GetHeight();
    const uint8_t *GetRgbaImageBuffer() const { return pixels_.data(); }

private:
    SourceImage() = default;
    bool Init(int width, int height, int channel_count, const uint8_t *pixels);

    std::vector<uint8_t> pixels_;
};

} // namespace glgraph
