/*
 * Pushes a framebuffer through a graph of sinks. DoRender hands the stored framebuffer and
 * rotation to one sink after another, and a sink whose inputs have all arrived renders before the
 * next is served. SetFramebuffer therefore has to come before DoRender, since the sinks get
 * whatever is stored at that moment.
 */
#include "gpufilter/Source.h"

#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/Sink.h"

namespace glgraph {

Source::Source() = default;

Source::~Source()
{
    sinks_.clear();
    framebuffer_.reset();
}

std::shared_ptr<Source> Source::AddSink(std::shared_ptr<Sink> sink, int texture_index)
{
    if (!sink)
        return {};
    // A sink that is already connected keeps its first index, even when a different one is asked
    // for.
    if (sinks_.find(sink) == sinks_.end()) {
        sinks_[sink] = texture_index;
        // Even a null framebuffer creates the slot, which is what makes the sink's next free index
        // move on.
        sink->SetInputFramebuffer(framebuffer_, Upright, texture_index);
    }
    return std::dynamic_pointer_cast<Source>(sink);
}

std::shared_ptr<Source> Source::AddSink(std::shared_ptr<Sink> sink)
{
    if (!sink)
        return {};
    const int index = sink->NextAvailableTextureIndex();
    return AddSink(sink, index);
}

void Source::RemoveSink(std::shared_ptr<Sink> sink)
{
    sinks_.erase(sink);
}

void Source::RemoveAllSinks()
{
    sinks_.clear();
}

bool Source::HasSink(std::shared_ptr<Sink> sink)
{
    return sinks_.find(sink) != sinks_.end();
}

std::map<std::shared_ptr<Sink>, int> &Source::GetSinks()
{
    return sinks_;
}

void Source::SetFramebuffer(std::shared_ptr<GlGraphFramebuffer> framebuffer, RotationMode rotation)
{
    framebuffer_ = std::move(framebuffer);
    output_rotation_ = rotation;
}

std::shared_ptr<GlGraphFramebuffer> Source::GetFramebuffer()
{
    return framebuffer_;
}

void Source::ReleaseFramebuffer(bool) {}

bool Source::DoRender(bool update_sinks)
{
    if (update_sinks)
        DoUpdateSinks();
    return true;
}

void Source::DoUpdateSinks()
{
    // A sink rendering inside this loop may rewire the graph; walk a copy so the loop stays valid.
    const auto sinks = sinks_;
    for (const auto &entry : sinks) {
        const std::shared_ptr<Sink> &sink = entry.first;
        sink->SetInputFramebuffer(framebuffer_, output_rotation_, entry.second);
        if (sink->IsReady()) {
            sink->Render();
            // Emptying the slots makes a two-input sink wait for both new inputs next time,
            // instead of rendering when the first arrives beside a stale second.
            sink->ResetAndClean();
        }
    }
}

int Source::GetRotatedFramebufferWidth()
{
    if (!framebuffer_)
        return 0;
    // A 640 x 480 framebuffer turned by RotateCw gives 480 here.
    return RotationSwapsSize(output_rotation_) ? framebuffer_->GetHeight() : framebuffer_->GetWidth();
}

int Source::GetRotatedFramebufferHeight()
{
    if (!framebuffer_)
        return 0;
    return RotationSwapsSize(output_rotation_) ? framebuffer_->GetWidth() : framebuffer_->GetHeight();
}

} // namespace glgraph
