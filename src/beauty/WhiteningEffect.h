#pragma once

#include "beauty/StrengthEffect.h"

#include <memory>

namespace beauty {

// Lifts the skin's lightness towards white in Lab, more on the face's high points, and nudges
// its chroma by an amount that depends on the skin tone.
class WhiteningEffect : public StrengthEffect {
public:
    WhiteningEffect();
    ~WhiteningEffect() override;

    int id() const override { return Whitening; }
    const char *name() const override { return "Whitening"; }
    bool usesBackend() const override { return !m_standalone; }
    void applyToBackend(BeautyBackend &backend) override;
    bool process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out) override;
    void onStandaloneChanged(bool standalone) override;

    void setStandalone(bool standalone);
    bool standalone() const { return m_standalone; }

    struct Tone {
        const char *name;
        float factorL;
        float deltaA;
        float deltaB;
    };
    // Tone class from the mean 8-bit Lab L and b under the skin mask.
    static Tone classifyTone(double meanL, double meanB);

private:
    struct Cache;
    bool m_standalone = true;
    std::unique_ptr<Cache> m_cache;
};

} // namespace beauty
