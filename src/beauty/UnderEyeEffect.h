#pragma once

#include "beauty/StrengthEffect.h"

#include <memory>

namespace beauty {

// Lightens the dark band below each eye, more where the skin there is darker than the face's
// average, by pulling it toward a blurred, slightly brighter copy of itself.
class UnderEyeEffect : public StrengthEffect {
public:
    UnderEyeEffect();
    ~UnderEyeEffect() override;

    int id() const override { return UnderEye; }
    const char *name() const override { return "UnderEye"; }
    bool usesBackend() const override { return false; }
    void applyToBackend(BeautyBackend &) override {}
    bool process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out) override;
    void onStandaloneChanged(bool standalone) override;

    // Band and kernel sizes follow the face width (pixels between the face edges).
    struct Sizes {
        int bandHeight;   // K
        int sideMargin;   // P
        int featherKernel;
        int smoothKernel;
        int smoothSigma;
    };
    static Sizes sizesFor(float faceWidth);

private:
    bool skip(const char *reason, const EffectContext &ctx);

    struct Cache;
    std::unique_ptr<Cache> m_cache;
};

} // namespace beauty
