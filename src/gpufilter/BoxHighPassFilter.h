#pragma once

#include "gpufilter/BoxBlurFilter.h"
#include "gpufilter/BoxDifferenceFilter.h"
#include "gpufilter/FilterGroup.h"

#include <memory>

namespace glgraph {

// The detail map of a frame: its squared, amplified difference from its box mean.
class BoxHighPassFilter : public FilterGroup {
public:
    static std::shared_ptr<BoxHighPassFilter> Create();

    bool Init();
    void SetDelta(float delta);
    void SetRadius(float radius);

    std::shared_ptr<BoxBlurFilter> GetBoxBlur() const { return box_blur_filter_; }
    std::shared_ptr<BoxDifferenceFilter> GetDifference() const { return box_difference_filter_; }

protected:
    BoxHighPassFilter() = default;

    std::shared_ptr<BoxBlurFilter> box_blur_filter_;
    std::shared_ptr<BoxDifferenceFilter> box_difference_filter_;
};

} // namespace glgraph
