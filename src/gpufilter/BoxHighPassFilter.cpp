/*
 * Blurs the incoming frame and subtracts the blurred copy from it, leaving a map of fine detail.
 * The frame goes both to the blur and straight to the difference filter, whose output is the
 * group's output.
 */
#include "gpufilter/BoxHighPassFilter.h"

#include "gpufilter/GlGraphContext.h"

namespace glgraph {

std::shared_ptr<BoxHighPassFilter> BoxHighPassFilter::Create()
{
    std::shared_ptr<BoxHighPassFilter> filter(new BoxHighPassFilter());
    if (!GlGraphContext::InitOnRenderThread([&] { return filter->Init(); }))
        return {};
    return filter;
}

bool BoxHighPassFilter::Init()
{
    FilterGroup::Init();
    box_blur_filter_ = BoxBlurFilter::Create(4, 2.0f);
    box_difference_filter_ = BoxDifferenceFilter::Create();
    // A failure here makes Create return an empty pointer.
    if (!box_blur_filter_ || !box_difference_filter_)
        return false;
    AddFilter(box_blur_filter_);
    AddFilter(box_difference_filter_);
    // Input 0 of the difference is the group's own input, the unblurred frame.
    box_blur_filter_->AddSink(box_difference_filter_, 1);
    SetTerminalFilter(box_difference_filter_);
    box_blur_filter_->SetTexelSpacingMultiplier(4.0f);
    return true;
}

void BoxHighPassFilter::SetDelta(float delta)
{
    if (box_difference_filter_)
        box_difference_filter_->SetDelta(delta);
}

void BoxHighPassFilter::SetRadius(float radius)
{
    // The cast cuts the fraction off, so 4.9 counts as 4.
    if (box_blur_filter_)
        box_blur_filter_->SetRadius(static_cast<int>(radius));
}

} // namespace glgraph
