#pragma once

#include "gpufilter/FaceMakeupFilter.h"

#include <memory>

namespace glgraph {

// Lip colour from the "mouth.png" template.
class LipstickFilter : public FaceMakeupFilter {
public:
    static std::shared_ptr<LipstickFilter> Create();
    bool Init() override;

protected:
    LipstickFilter() = default;
};

} // namespace glgraph
