/*
 * Keeps two clamped strengths and passes them to the backend as the slim and eye levels; either
 * one above 0.001 makes the whole effect active.
 */
#include "beauty/ReshapeEffect.h"

#include "beauty/BeautyBackend.h"
#include "beauty/EffectSupport.h"

namespace beauty {

void ReshapeEffect::setParams(const EffectParams &params)
{
    m_params = params;
    m_params.strength = clamp01(params.strength);
    m_params.strength2 = clamp01(params.strength2);
}

bool ReshapeEffect::isActive() const { return m_params.strength > 0.001f || m_params.strength2 > 0.001f; }

void ReshapeEffect::applyToBackend(BeautyBackend &backend)
{
    backend.setSlim(m_params.strength);
    backend.setEye(m_params.strength2);
}

} // namespace beauty
