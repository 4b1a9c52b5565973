#pragma once

#include "beauty/StrengthEffect.h"

#include <QString>
#include <memory>

namespace beauty {

// Hides small spots on the skin: pixels that stand out from their blurred neighbourhood, both
// against the local texture and in absolute terms, are replaced by a strongly blurred copy.
class BlemishEffect : public StrengthEffect {
public:
    BlemishEffect();
    ~BlemishEffect() override;

    int id() const override { return Blemish; }
    const char *name() const override { return "Blemish"; }
    bool usesBackend() const override { return false; }
    void applyToBackend(BeautyBackend &) override {}
    bool process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out) override;
    void onStandaloneChanged(bool standalone) override;

    // Why the last call returned false ("" after a result).
    const QString &lastSkipReason() const { return m_lastSkip; }

    struct Settings {
        int radius;
        int margin;
        float factor;
        int absThreshold;
        int spotScale; // K: the spot dilation and feathering grow with the frame height
    };
    static Settings settingsFor(float strength, int frameHeight);

private:
    bool skip(const char *reason, const EffectContext &ctx);

    struct Cache;
    std::unique_ptr<Cache> m_cache;
    QString m_lastSkip;
};

} // namespace beauty
