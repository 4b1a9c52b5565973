/*
 * Declares a filter group that averages over a square by running two one-dimensional passes,
 * steered together through one set of setters.
 */
#pragma once

#include "gpufilter/BoxMonoBlurFilter.h"
#include "gpufilter/FilterGroup.h"

#include <memory>

namespace glgraph {

// The two-dimensional box mean: a horizontal pass feeding a vertical one.
class BoxBlurFilter : public FilterGroup {
public:
    // Returns an empty pointer if either pass cannot be created.
    static std::shared_ptr<BoxBlurFilter> Create(int radius, float sigma);

    bool Init(int radius, float sigma);
    void SetRadius(int radius);
    void SetTexelSpacingMultiplier(float multiplier);
    void setSigma(float sigma);

    std::shared_ptr<BoxMonoBlurFilter> GetHorizontalPass() const { return horizontal_blur_filter_; }
    std::shared_ptr<BoxMonoBlurFilter> GetVerticalPass() const { return vertical_blur_filter_; }

protected:
    BoxBlurFilter() = default;

    // Both passes are empty until Init has run, which is why the setters test them first.
    std::shared_ptr<BoxMonoBlurFilter> horizontal_blur_filter_;
    std::shared_ptr<BoxMonoBlurFilter> vertical_blur_filter_;
};

} // namespace glgraph
