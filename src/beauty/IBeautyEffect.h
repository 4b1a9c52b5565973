#pragma once

#include "beauty/BeautyTypes.h"

namespace beauty {

class BeautyBackend;

class IBeautyEffect {
public:
    virtual ~IBeautyEffect() = default;
    virtual int id() const = 0;
    virtual const char *name() const = 0;
    virtual bool usesBackend() const = 0;
    virtual void setParams(const EffectParams &params) = 0;
    virtual EffectParams params() const = 0;
    virtual bool isActive() const = 0;
    virtual void applyToBackend(BeautyBackend &backend) = 0;
    // CPU pass: true with an 8-bit BGR image in `out` when the effect produced a result.
    virtual bool process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out) = 0;
    virtual void onStandaloneChanged(bool standalone) = 0;
};

} // namespace beauty
