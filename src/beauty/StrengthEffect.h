#pragma once

#include "beauty/EffectSupport.h"
#include "beauty/IBeautyEffect.h"

namespace beauty {

// The parameter handling shared by the effects driven by one strength: the strength is kept in
// 0..1 and anything at or below 0.001 counts as off.
class StrengthEffect : public IBeautyEffect {
public:
    void setParams(const EffectParams &params) override
    {
        m_params = params;
        m_params.strength = clamp01(params.strength);
    }
    EffectParams params() const override { return m_params; }
    bool isActive() const override { return m_params.strength > 0.001f; }

protected:
    EffectParams m_params;
};

} // namespace beauty
