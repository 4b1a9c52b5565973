#include "beauty/EyeBrightenEffect.h"

#include "beauty/EffectSupport.h"

namespace beauty {

struct EyeBrightenEffect::Cache {
};

EyeBrightenEffect::EyeBrightenEffect() = default;
EyeBrightenEffect::~EyeBrightenEffect() = default;

void EyeBrightenEffect::setParams(const EffectParams &params)
{
    m_params = params;
    m_params.strength = clamp01(params.strength);
}

bool EyeBrightenEffect::isActive() const { return m_params.strength > 0.001f; }

void EyeBrightenEffect::onStandaloneChanged(bool) { m_cache.reset(); }

bool EyeBrightenEffect::process(const EffectContext &, const cv::Mat &, cv::Mat &) { return false; }

} // namespace beauty
