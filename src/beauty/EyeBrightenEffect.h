#pragma once

#include "beauty/IBeautyEffect.h"

#include <memory>

namespace beauty {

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

private:
    struct Cache;
    EffectParams m_params;
    std::unique_ptr<Cache> m_cache;
};

} // namespace beauty
