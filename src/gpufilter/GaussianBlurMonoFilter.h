#pragma once

#include "gpufilter/Filter.h"

#include <string>

namespace glgraph {

// One separable blur pass, along x or y. Subclasses supply the shader generators for a radius;
// this class keeps the pass direction, the texel step and the sigma-to-radius rule.
class GaussianBlurMonoFilter : public Filter {
public:
    enum Type { HORIZONTAL = 0, VERTICAL = 1 };

    // Both texel spacings; a spacing of k makes each tap k texels further out.
    void SetTexelSpacingMultiplier(float multiplier);
    // Rounds sigma to an integer, derives the radius from it and rebuilds the program.
    void setSigma(float sigma);

    Type GetType() const { return type_; }
    int GetRadius() const { return radius_; }
    float GetSigma() const { return sigma_; }

    virtual std::string GenerateOptimizedVertexShaderString(int radius, float sigma);
    virtual std::string GenerateOptimizedFragmentShaderString(int radius, float sigma);

    bool DoRender(bool update_sinks = true) override;

    // The radius setSigma derives from an already rounded sigma.
    static int RadiusForSigma(float rounded_sigma);

protected:
    explicit GaussianBlurMonoFilter(Type type);
    // Replaces the program with one generated for (radius, sigma); on the render thread.
    bool RebuildProgram(int radius, float sigma);

    Type type_;
    int radius_ = 4;
    float sigma_ = 2.0f;
    float vertical_texel_spacing_ = 1.0f;
    float horizontal_texel_spacing_ = 1.0f;
};

} // namespace glgraph
