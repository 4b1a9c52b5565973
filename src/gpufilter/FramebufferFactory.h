#pragma once

#include "gpufilter/GlGraphTypes.h"

#include <memory>
#include <string>

namespace glgraph {

class GlGraphFramebuffer;

// Makes a new framebuffer for every request; users keep theirs while the size they need holds.
class FramebufferFactory {
public:
    // Render thread. Empty without a usable GL context.
    std::shared_ptr<GlGraphFramebuffer> CreateFramebuffer(int width, int height, bool only_texture,
                                                          TextureAttributes attributes);

    // The name of a framebuffer kind, e.g. "1280x720-9729:9729:33071:33071:6408:6408:5121".
    static std::string GenerateUuid(int width, int height, bool only_texture,
                                    TextureAttributes attributes);
};

} // namespace glgraph
