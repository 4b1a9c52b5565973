/*
 * Keeps inputs in a map keyed by texture index, where an existing slot is a reserved index and a
 * slot holding a framebuffer is a delivered input.
 */
#include "gpufilter/Sink.h"

#include "gpufilter/GlGraphFramebuffer.h"

namespace glgraph {

Sink::Sink(int input_count) : input_count_(input_count) {}

Sink::~Sink() = default;

void Sink::SetInputFramebuffer(std::shared_ptr<GlGraphFramebuffer> framebuffer,
                               RotationMode rotation, int texture_index)
{
    SinkInput &slot = inputs_[texture_index];
    slot.framebuffer = std::move(framebuffer);
    slot.rotation = rotation;
    slot.texture_index = texture_index;
}

bool Sink::IsReady()
{
    int set = 0;
    for (const auto &entry : inputs_) {
        if (entry.second.framebuffer)
            ++set;
    }
    return set >= input_count_;
}

void Sink::ResetAndClean()
{
    for (auto &entry : inputs_)
        entry.second.framebuffer.reset();
}

void Sink::Render() {}

int Sink::NextAvailableTextureIndex()
{
    for (int i = 0; i < input_count_; ++i) {
        if (inputs_.find(i) == inputs_.end())
            return i;
    }
    // With every index taken the last one is shared, so a two-input sink answers 1 and the
    // newcomer's framebuffer replaces the one there.
    return input_count_ - 1;
}

} // namespace glgraph
