/*
 * Wires a box blur, a high-pass group and a unit filter into one group, so that a frame reaches
 * the unit pass together with its mean and its detail map. Create runs Init through GlGraphContext
 * and returns the group only if all three parts exist. The setters forward to those parts, and the
 * two registered properties lead to the same setters.
 */
#include "gpufilter/BeautyFaceFilter.h"

#include "gpufilter/GlGraphContext.h"

namespace glgraph {

std::shared_ptr<BeautyFaceFilter> BeautyFaceFilter::Create()
{
    std::shared_ptr<BeautyFaceFilter> filter(new BeautyFaceFilter());
    if (!GlGraphContext::InitOnRenderThread([&] { return filter->Init(); }))
        return {};
    return filter;
}

BeautyFaceFilter::~BeautyFaceFilter() = default;

bool BeautyFaceFilter::Init()
{
    FilterGroup::Init();
    box_blur_filter_ = BoxBlurFilter::Create(4, 2.0f);
    box_high_pass_filter_ = BoxHighPassFilter::Create();
    beauty_unit_filter_ = BeautyFaceUnitFilter::Create();
    // The unit pass samples all three; drawing with one missing would crash or hand on garbage.
    if (!box_blur_filter_ || !box_high_pass_filter_ || !beauty_unit_filter_)
        return false;
    AddFilter(box_blur_filter_);
    AddFilter(box_high_pass_filter_);
    AddFilter(beauty_unit_filter_);
    // Slot 0 of the unit pass is left for the group's own input; the mean goes to 1 and the detail
    // map to 2, the slots its shader reads them from.
    box_blur_filter_->AddSink(beauty_unit_filter_, 1);
    box_high_pass_filter_->AddSink(beauty_unit_filter_, 2);
    SetTerminalFilter(beauty_unit_filter_);

    box_blur_filter_->SetTexelSpacingMultiplier(4.0f);
    box_blur_filter_->SetRadius(4);
    box_high_pass_filter_->SetRadius(4.0f);

    RegisterProperty("whiteness", 0.0f, "The whiteness of filter with range between -1 and 1.",
                     [this](float &value) { SetWhite(value); });
    RegisterProperty("skin_smoothing", 0.0f, "The smoothing of filter with range between -1 and 1.",
                     [this](float &value) { SetBlurAlpha(value); });
    return true;
}

void BeautyFaceFilter::SetBlurAlpha(float value)
{
    if (beauty_unit_filter_)
        beauty_unit_filter_->SetBlurAlpha(value);
}

void BeautyFaceFilter::SetWhite(float value)
{
    if (beauty_unit_filter_)
        beauty_unit_filter_->SetWhite(value);
}

void BeautyFaceFilter::SetSharpen(float value)
{
    if (beauty_unit_filter_)
        beauty_unit_filter_->SetSharpen(value);
}

void BeautyFaceFilter::SetHighPassDelta(float delta)
{
    if (box_high_pass_filter_)
        box_high_pass_filter_->SetDelta(delta);
}

void BeautyFaceFilter::SetRadius(float radius)
{
    // Both parts cut the fraction off, and the blur passes then round to an even radius, so 5.9
    // becomes 5 and then 6.
    if (box_blur_filter_)
        box_blur_filter_->SetRadius(static_cast<int>(radius));
    if (box_high_pass_filter_)
        box_high_pass_filter_->SetRadius(radius);
}

} // namespace glgraph
