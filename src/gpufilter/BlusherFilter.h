#pragma once

#include "gpufilter/FaceMakeupFilter.h"

#include <memory>

namespace glgraph {

// Cheek colour from the "blusher.png" template.
class BlusherFilter : public FaceMakeupFilter {
public:
    static std::shared_ptr<BlusherFilter> Create();
    bool Init() override;

protected:
    BlusherFilter() = default;
};

} // namespace glgraph
