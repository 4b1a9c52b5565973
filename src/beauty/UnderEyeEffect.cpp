#include "beauty/UnderEyeEffect.h"

#include "beauty/EffectSupport.h"

namespace beauty {

struct UnderEyeEffect::Cache {
};

UnderEyeEffect::UnderEyeEffect() = default;
UnderEyeEffect::~UnderEyeEffect() = default;

void UnderEyeEffect::setParams(const EffectParams &params)
{
    m_params = params;
    m_params.strength = clamp01(params.strength);
}

bool UnderEyeEffect::isActive() const { return m_params.strength > 0.001f; }

void UnderEyeEffect::onStandaloneChanged(bool) { m_cache.reset(); }

bool UnderEyeEffect::process(const EffectContext &, const cv::Mat &, cv::Mat &) { return false; }

} // namespace beauty
