#pragma once

#include "beauty/StrengthEffect.h"

#include <memory>

namespace beauty {

// Brightens and slightly sharpens the whites of the eyes and, when the eye outlines come from
// landmarks, adds a soft catch light to each eye.
class EyeBrightenEffect : public StrengthEffect {
public:
    EyeBrightenEffect();
    ~EyeBrightenEffect() override;

    int id() const override { return EyeBrighten; }
    const char *name() const override { return "EyeBrighten"; }
    bool usesBackend() const override { return false; }
    void applyToBackend(BeautyBackend &) override {}
    bool process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out) override;
    void onStandaloneChanged(bool standalone) override;

    // Kernel sizes follow the height of the rectangle around both eyes.
    struct Sizes {
        int blurKernel;
        int margin;
        int erosion;
    };
    static Sizes sizesFor(int eyesHeight);

private:
    bool skip(const char *reason, const EffectContext &ctx, int extra);

    struct Cache;
    std::unique_ptr<Cache> m_cache;
};

} // namespace beauty
