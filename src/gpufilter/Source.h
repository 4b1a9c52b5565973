#pragma once

#include "gpufilter/GlGraphTypes.h"

#include <map>
#include <memory>

namespace glgraph {

class GlGraphFramebuffer;
class Sink;

// The head of a push graph: after drawing into its framebuffer it hands it to each sink and
// makes every sink that has all its inputs render, so one call at the head runs the whole chain.
// Render thread only.
class Source {
public:
    Source();
    virtual ~Source();

    // Connects `sink` at `texture_index` (reserving that slot now) and returns the sink as a
    // source for chaining: empty when the sink is not also a source.
    virtual std::shared_ptr<Source> AddSink(std::shared_ptr<Sink> sink, int texture_index);
    virtual std::shared_ptr<Source> AddSink(std::shared_ptr<Sink> sink);
    virtual void RemoveSink(std::shared_ptr<Sink> sink);
    virtual void RemoveAllSinks();
    virtual bool HasSink(std::shared_ptr<Sink> sink);
    virtual std::map<std::shared_ptr<Sink>, int> &GetSinks();
    virtual void SetFramebuffer(std::shared_ptr<GlGraphFramebuffer> framebuffer,
                                RotationMode rotation = Upright);
    virtual std::shared_ptr<GlGraphFramebuffer> GetFramebuffer();
    virtual void ReleaseFramebuffer(bool);
    virtual bool DoRender(bool update_sinks = true);
    virtual void DoUpdateSinks();

    int GetRotatedFramebufferWidth();
    int GetRotatedFramebufferHeight();
    void SetFramebufferScale(float scale) { framebuffer_scale_ = scale; }
    float GetFramebufferScale() const { return framebuffer_scale_; }
    RotationMode GetOutputRotation() const { return output_rotation_; }

protected:
    std::shared_ptr<GlGraphFramebuffer> framebuffer_;
    RotationMode output_rotation_ = Upright;
    std::map<std::shared_ptr<Sink>, int> sinks_;
    float framebuffer_scale_ = 1.0f;
};

} // namespace glgraph
