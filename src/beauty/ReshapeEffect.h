#pragma once

#include "beauty/IBeautyEffect.h"

namespace beauty {

// Slim face (strength) and big eyes (strength2): drawn by the GPU backend only.
class ReshapeEffect : public IBeautyEffect {
public:
    int id() const override { return Reshape; }
    const char *name() const override { return "Reshape"; }
    bool usesBackend() const override { return true; }
    void setParams(const EffectParams &params) override;
    EffectParams params() const override { return m_params; }
    bool isActive() const override;
    // Sent every frame, active or not, so that a level set back to 0 reaches the backend.
    void applyToBackend(BeautyBackend &backend) override;
    bool process(const EffectContext &, const cv::Mat &, cv::Mat &) override { return false; }
    void onStandaloneChanged(bool) override {}

private:
    EffectParams m_params;
};

} // namespace beauty
