#pragma once

#include "gpufilter/GlGraphTypes.h"

#include <map>
#include <memory>

namespace glgraph {

class GlGraphFramebuffer;

// One input slot of a sink.
struct SinkInput {
    std::shared_ptr<GlGraphFramebuffer> framebuffer;
    RotationMode rotation = Upright;
    int texture_index = 0;
};

// Collects input framebuffers by texture index and renders once all of them have arrived.
// Render thread only.
class Sink {
public:
    explicit Sink(int input_count = 1);
    virtual ~Sink();

    virtual void SetInputFramebuffer(std::shared_ptr<GlGraphFramebuffer> framebuffer,
                                     RotationMode rotation, int texture_index);
    virtual bool IsReady();
    // Empties every slot's framebuffer; the slots (and so their indices) stay reserved.
    virtual void ResetAndClean();
    virtual void Render();
    virtual int NextAvailableTextureIndex();

    const std::map<int, SinkInput> &GetInputs() const { return inputs_; }
    int GetInputCount() const { return input_count_; }

protected:
    void SetInputCount(int input_count) { input_count_ = input_count; }

    std::map<int, SinkInput> inputs_;
    int input_count_;
};

} // namespace glgraph
