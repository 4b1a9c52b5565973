#pragma once

#include "beauty/StrengthEffect.h"

#include <memory>

namespace beauty {

// Edge-keeping skin smoothing on the luma, blended through the feathered skin mask.
class SmoothEffect : public StrengthEffect {
public:
    SmoothEffect();
    ~SmoothEffect() override;

    int id() const override { return Smooth; }
    const char *name() const override { return "Smooth"; }
    bool usesBackend() const override { return !m_standalone; }
    void applyToBackend(BeautyBackend &backend) override;
    bool process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out) override;
    void onStandaloneChanged(bool standalone) override;

    void setStandalone(bool standalone);
    bool standalone() const { return m_standalone; }

    struct TierSettings {
        int radius;
        int subsample;
        float eps;
    };
    static TierSettings tierSettings(int tier);
    // Feathering kernel of the skin mask for a frame of `frameHeight` rows.
    static int featherKernel(int frameHeight);
    // Factor applied to one detail value (luma minus base, 0..1 scale).
    static float detailGain(float detail, float strength);

private:
    struct Cache;
    bool m_standalone = false;
    std::unique_ptr<Cache> m_cache;
};

} // namespace beauty
