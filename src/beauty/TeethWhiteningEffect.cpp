#include "beauty/TeethWhiteningEffect.h"

#include "beauty/EffectSupport.h"

namespace beauty {

struct TeethWhiteningEffect::Cache {
};

TeethWhiteningEffect::TeethWhiteningEffect() = default;
TeethWhiteningEffect::~TeethWhiteningEffect() = default;

void TeethWhiteningEffect::setParams(const EffectParams &params)
{
    m_params = params;
    m_params.strength = clamp01(params.strength);
}

bool TeethWhiteningEffect::isActive() const { return m_params.strength > 0.001f; }

void TeethWhiteningEffect::onStandaloneChanged(bool) { m_cache.reset(); }

bool TeethWhiteningEffect::process(const EffectContext &, const cv::Mat &, cv::Mat &) { return false; }

} // namespace beauty
