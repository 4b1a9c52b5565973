#pragma once

#include "gpufilter/GlGraphTypes.h"

#include <cstdint>

namespace glgraph {

// One 2D texture and, unless texture-only, a framebuffer object that draws into it. Its size
// never changes. Construction and use on the render thread; the destructor may run anywhere and
// hands the deletion to the render thread.
class GlGraphFramebuffer {
public:
    static constexpr uint32_t kNoName = 0xFFFFFFFFu;

    GlGraphFramebuffer(int width, int height, bool only_texture, TextureAttributes attributes);
    ~GlGraphFramebuffer();
    GlGraphFramebuffer(const GlGraphFramebuffer &) = delete;
    GlGraphFramebuffer &operator=(const GlGraphFramebuffer &) = delete;

    void Activate();
    void Deactivate();

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    uint32_t GetTexture() const { return texture_; }
    uint32_t GetFramebuffer() const { return framebuffer_; }
    bool HasFramebuffer() const { return has_framebuffer_; }
    const TextureAttributes &GetTextureAttributes() const { return attributes_; }

private:
    void GenerateTexture();
    void GenerateFramebuffer();

    int width_;
    int height_;
    TextureAttributes attributes_;
    bool has_framebuffer_;
    uint32_t texture_ = kNoName;
    uint32_t framebuffer_ = kNoName;
};

} // namespace glgraph
