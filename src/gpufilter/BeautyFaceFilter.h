#pragma once

#include "gpufilter/BeautyFaceUnitFilter.h"
#include "gpufilter/BoxBlurFilter.h"
#include "gpufilter/BoxHighPassFilter.h"
#include "gpufilter/FilterGroup.h"

#include <memory>

namespace glgraph {

// Skin smoothing and whitening of the GPU beauty chain: the frame, its box mean and its detail
// map meet in the unit filter, which is the group's output.
class BeautyFaceFilter : public FilterGroup {
public:
    static std::shared_ptr<BeautyFaceFilter> Create();
    ~BeautyFaceFilter() override;

    bool Init();
    void SetBlurAlpha(float value);
    void SetWhite(float value);
    void SetSharpen(float value);
    void SetHighPassDelta(float delta);
    void SetRadius(float radius);

    std::shared_ptr<BoxBlurFilter> GetBoxBlur() const { return box_blur_filter_; }
    std::shared_ptr<BoxHighPassFilter> GetHighPass() const { return box_high_pass_filter_; }
    std::shared_ptr<BeautyFaceUnitFilter> GetUnit() const { return beauty_unit_filter_; }

protected:
    BeautyFaceFilter() = default;

    std::shared_ptr<BoxBlurFilter> box_blur_filter_;
    std::shared_ptr<BoxHighPassFilter> box_high_pass_filter_;
    std::shared_ptr<BeautyFaceUnitFilter> beauty_unit_filter_;
};

} // namespace glgraph
