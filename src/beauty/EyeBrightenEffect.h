#pragma once

#include "beauty/IBeautyEffect.h"

#include <memory>

namespace beauty {

// Brightens and slightly sharpens the whites of the eyes and, when the eye outlines come from
// landmarks, adds a soft catch light to each eye.
class EyeBrightenEffect : public IBeautyEffect {
public:
    EyeBrightenEffect();
    ~EyeBrightenEffect() override;

    int id() const override { return EyeBrighten; }
    const char *name() const override { return "EyeBrighten"; }
    bool usesBackend() const override { return false; }
    void setParams(const EffectParams &params) override;
    EffectParams params() const override { return m_params; }
    bool isActive() const override;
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
    EffectParams m_params;
    std::unique_ptr<Cache> m_cache;
};

} // namespace beauty
