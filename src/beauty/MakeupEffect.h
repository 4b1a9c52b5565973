#pragma once

#include "beauty/IBeautyEffect.h"

#include <memory>

namespace beauty {

// Lipstick (strength, lipColor) and blusher (strength2, blusherColor) on the CPU.
class MakeupEffect : public IBeautyEffect {
public:
    MakeupEffect();
    ~MakeupEffect() override;

    int id() const override { return Makeup; }
    const char *name() const override { return "Makeup"; }
    bool usesBackend() const override { return !m_standalone; }
    void setParams(const EffectParams &params) override;
    EffectParams params() const override { return m_params; }
    bool isActive() const override;
    void applyToBackend(BeautyBackend &backend) override;
    bool process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out) override;
    void onStandaloneChanged(bool standalone) override;

    void setStandalone(bool standalone);
    bool standalone() const { return m_standalone; }

private:
    struct Cache;
    EffectParams m_params;
    bool m_standalone = true;
    std::unique_ptr<Cache> m_cache;
};

} // namespace beauty
