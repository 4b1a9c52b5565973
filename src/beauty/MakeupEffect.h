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

    // Head roll from the outer eye corners and yaw from the nose against the face edges, and the
    // short semi-axes of the two cheek ellipses that follow from them.
    struct Pose {
        float rollDeg = 0.0f;
        float yaw = 0.0f;
        int leftAxis = 0;
        int rightAxis = 0;
    };
    static Pose cheekPose(cv::Point2f eyeA, cv::Point2f eyeB, float leftX, float rightX, float noseX, int shortAxis);

private:
    struct Cache;
    EffectParams m_params;
    bool m_standalone = true;
    std::unique_ptr<Cache> m_cache;
};

} // namespace beauty
