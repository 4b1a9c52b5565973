/*
 * Chains two one-dimensional box passes into a two-dimensional mean, which takes far fewer samples
 * than averaging a full square. The horizontal pass feeds the vertical one, and the setters
 * forward to both so that they keep the same radius, spacing and sigma.
 */
#include "gpufilter/BoxBlurFilter.h"

#include "gpufilter/GlGraphContext.h"

namespace glgraph {

std::shared_ptr<BoxBlurFilter> BoxBlurFilter::Create(int radius, float sigma)
{
    std::shared_ptr<BoxBlurFilter> filter(new BoxBlurFilter());
    if (!GlGraphContext::InitOnRenderThread([&] { return filter->Init(radius, sigma); }))
        return {};
    return filter;
}

bool BoxBlurFilter::Init(int, float)
{
    FilterGroup::Init();
    // Both passes start at radius 4 and sigma 0; SetRadius changes the radius later.
    horizontal_blur_filter_ = BoxMonoBlurFilter::Create(GaussianBlurMonoFilter::HORIZONTAL, 4, 0.0f);
    vertical_blur_filter_ = BoxMonoBlurFilter::Create(GaussianBlurMonoFilter::VERTICAL, 4, 0.0f);
    // Without both passes the group would hand on an unblurred or missing frame.
    if (!horizontal_blur_filter_ || !vertical_blur_filter_)
        return false;
    horizontal_blur_filter_->AddSink(vertical_blur_filter_);
    // Only the first pass takes the group's input; the second follows from it and ends the group.
    AddFilter(horizontal_blur_filter_);

    // The callbacks capture a bare this, so they must not outlive the filter.
    RegisterProperty("radius", 4, "", [this](int &radius) { SetRadius(radius); });
    RegisterProperty("sigma", 0.0f, "", [this](float &sigma) { setSigma(sigma); });
    return true;
}

// Each pass rounds to an even radius and rebuilds its shader only when that value changes.
void BoxBlurFilter::SetRadius(int radius)
{
    if (horizontal_blur_filter_)
        horizontal_blur_filter_->SetRadius(radius);
    if (vertical_blur_filter_)
        vertical_blur_filter_->SetRadius(radius);
}

void BoxBlurFilter::SetTexelSpacingMultiplier(float multiplier)
{
    if (horizontal_blur_filter_)
        horizontal_blur_filter_->SetTexelSpacingMultiplier(multiplier);
    if (vertical_blur_filter_)
        vertical_blur_filter_->SetTexelSpacingMultiplier(multiplier);
}

void BoxBlurFilter::setSigma(float sigma)
{
    if (horizontal_blur_filter_)
        horizontal_blur_filter_->setSigma(sigma);
    if (vertical_blur_filter_)
        vertical_blur_filter_->setSigma(sigma);
}

} // namespace glgraph
