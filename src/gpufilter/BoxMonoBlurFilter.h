#pragma once

#include "gpufilter/GaussianBlurMonoFilter.h"

#include <memory>

namespace glgraph {

// One pass of a box mean whose taps are generated for the radius: each linearly filtered read
// stands for two neighbouring texels of equal weight.
class BoxMonoBlurFilter : public GaussianBlurMonoFilter {
public:
    static std::shared_ptr<BoxMonoBlurFilter> Create(Type type, int radius, float sigma);

    bool Init(int radius, float sigma);
    // Rounds to an even radius; rebuilds the program only when that differs from the current one.
    void SetRadius(int radius);

    std::string GenerateOptimizedVertexShaderString(int radius, float sigma) override;
    std::string GenerateOptimizedFragmentShaderString(int radius, float sigma) override;

protected:
    explicit BoxMonoBlurFilter(Type type) : GaussianBlurMonoFilter(type) {}
};

} // namespace glgraph
