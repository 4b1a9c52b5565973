#include "beauty/MakeupEffect.h"

#include "beauty/BeautyBackend.h"
#include "beauty/EffectSupport.h"

namespace beauty {

struct MakeupEffect::Cache {
};

MakeupEffect::MakeupEffect() = default;
MakeupEffect::~MakeupEffect() = default;

void MakeupEffect::setParams(const EffectParams &params) { m_params = clampedParams(params); }

bool MakeupEffect::isActive() const { return m_params.strength > 0.001f || m_params.strength2 > 0.001f; }

void MakeupEffect::applyToBackend(BeautyBackend &backend)
{
    if (m_standalone) {
        backend.setLipStrength(0.0f);
        backend.setBlusherStrength(0.0f);
        return;
    }
    backend.setLipColor(m_params.lipColor.r, m_params.lipColor.g, m_params.lipColor.b);
    backend.setLipStrength(m_params.strength);
    backend.setBlusherColor(m_params.blusherColor.r, m_params.blusherColor.g, m_params.blusherColor.b);
    backend.setBlusherStrength(m_params.strength2);
}

void MakeupEffect::onStandaloneChanged(bool) { m_cache.reset(); }

void MakeupEffect::setStandalone(bool standalone)
{
    if (standalone == m_standalone)
        return;
    m_standalone = standalone;
    onStandaloneChanged(standalone);
}

bool MakeupEffect::process(const EffectContext &, const cv::Mat &, cv::Mat &) { return false; }

} // namespace beauty
