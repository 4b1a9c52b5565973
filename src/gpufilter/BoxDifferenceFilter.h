#pragma once

#include "gpufilter/Filter.h"

#include <cstdint>
#include <memory>

namespace glgraph {

// The detail of an image against its mean: per channel min(((image - mean) * delta)^2, 1).
// Input 0 is the image, input 1 its mean.
class BoxDifferenceFilter : public Filter {
public:
    static std::shared_ptr<BoxDifferenceFilter> Create();

    bool Init();
    void SetDelta(float delta) { delta_ = delta; }
    float GetDelta() const { return delta_; }

    bool DoRender(bool update_sinks = true) override;

protected:
    BoxDifferenceFilter() : Filter() {}

    float delta_ = 7.07f;
    uint32_t texture_coordinate_attribute_ = 0xFFFFFFFFu;
    uint32_t texture_coordinate2_attribute_ = 0xFFFFFFFFu;
};

} // namespace glgraph
