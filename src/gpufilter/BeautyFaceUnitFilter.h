#pragma once

#include "gpufilter/Filter.h"

#include <memory>
#include <string>

namespace glgraph {

class SourceImage;

// Skin smoothing, sharpening and whitening in one pass over three inputs: the frame (0), its
// box mean (1) and its detail map (2). Whitening reads four look-up images from the resource
// root.
class BeautyFaceUnitFilter : public Filter {
public:
    static std::shared_ptr<BeautyFaceUnitFilter> Create();

    bool Init();
    void SetBlurAlpha(float value) { blur_alpha_ = value; }
    void SetSharpen(float value) { sharpen_ = value; }
    void SetWhite(float value) { white_ = value; }
    float GetBlurAlpha() const { return blur_alpha_; }
    float GetSharpen() const { return sharpen_; }
    float GetWhite() const { return white_; }

    bool DoRender(bool update_sinks = true) override;

protected:
    BeautyFaceUnitFilter();

    std::shared_ptr<SourceImage> gray_image_;
    std::shared_ptr<SourceImage> origin_image_;
    std::shared_ptr<SourceImage> skin_image_;
    std::shared_ptr<SourceImage> custom_image_;
    float sharpen_ = 0.0f;
    float blur_alpha_ = 0.0f;
    float white_ = 0.0f;

private:
    uint32_t texture_coordinate_attribute_ = 0xFFFFFFFFu;
};

} // namespace glgraph
