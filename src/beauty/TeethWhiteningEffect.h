#pragma once

#include "beauty/StrengthEffect.h"

#include <memory>

namespace beauty {

// Whitens visible teeth: finds the open mouth, keeps bright, unsaturated, non-red pixels, steadies
// that mask against the previous frame, then lowers saturation and raises brightness there.
class TeethWhiteningEffect : public StrengthEffect {
public:
    TeethWhiteningEffect();
    ~TeethWhiteningEffect() override;

    int id() const override { return TeethWhitening; }
    const char *name() const override { return "TeethWhitening"; }
    bool usesBackend() const override { return false; }
    void applyToBackend(BeautyBackend &) override {}
    bool process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out) override;
    void onStandaloneChanged(bool standalone) override;

    // Side of the erosion that pulls the mask off the lips, from the mouth crop's height.
    static int shrinkKernel(int cropHeight);
    // Frames refused in a row since the last one that reached the colour step.
    int lostFrames() const;

private:
    bool skip(const char *reason, const EffectContext &ctx, int teethPx, int lmCount);

    struct Cache;
    std::unique_ptr<Cache> m_cache;
};

} // namespace beauty
