#include "gpufilter/FilterGroup.h"

#include <algorithm>

namespace glgraph {

void FilterGroup::AddFilter(std::shared_ptr<Filter> filter)
{
    if (!filter || HasFilter(filter))
        return;
    filters_.push_back(filter);
    terminal_filter_ = PredictTerminalFilter(filter);
}

bool FilterGroup::HasFilter(const std::shared_ptr<Filter> &filter) const
{
    return std::find(filters_.begin(), filters_.end(), filter) != filters_.end();
}

void FilterGroup::RemoveAllFilters()
{
    filters_.clear();
}

void FilterGroup::SetTerminalFilter(std::shared_ptr<Filter> filter)
{
    terminal_filter_ = std::move(filter);
}

std::shared_ptr<Filter> FilterGroup::PredictTerminalFilter(std::shared_ptr<Filter> filter)
{
    // Walk first sinks; a sink that is not a filter ends the walk (and a cycle cannot loop us).
    std::shared_ptr<Filter> current = std::move(filter);
    for (int guard = 0; current && guard < 1024; ++guard) {
        auto &sinks = current->GetSinks();
        if (sinks.empty())
            break;
        auto next = std::dynamic_pointer_cast<Filter>(sinks.begin()->first);
        if (!next)
            break;
        current = next;
    }
    return current;
}

std::shared_ptr<Source> FilterGroup::AddSink(std::shared_ptr<Sink> sink, int texture_index)
{
    return terminal_filter_ ? terminal_filter_->AddSink(std::move(sink), texture_index) : nullptr;
}

std::shared_ptr<Source> FilterGroup::AddSink(std::shared_ptr<Sink> sink)
{
    return terminal_filter_ ? terminal_filter_->AddSink(std::move(sink)) : nullptr;
}

void FilterGroup::RemoveSink(std::shared_ptr<Sink> sink)
{
    if (terminal_filter_)
        terminal_filter_->RemoveSink(std::move(sink));
}

void FilterGroup::RemoveAllSinks()
{
    if (terminal_filter_)
        terminal_filter_->RemoveAllSinks();
}

bool FilterGroup::HasSink(std::shared_ptr<Sink> sink)
{
    return terminal_filter_ ? terminal_filter_->HasSink(std::move(sink)) : false;
}

std::map<std::shared_ptr<Sink>, int> &FilterGroup::GetSinks()
{
    // Without a terminal filter the group's own (always empty) map stands in.
    return terminal_filter_ ? terminal_filter_->GetSinks() : sinks_;
}

void FilterGroup::SetFramebuffer(std::shared_ptr<GlGraphFramebuffer>, RotationMode) {}

std::shared_ptr<GlGraphFramebuffer> FilterGroup::GetFramebuffer()
{
    return {};
}

bool FilterGroup::DoRender(bool)
{
    return true;
}

void FilterGroup::DoUpdateSinks()
{
    if (terminal_filter_)
        terminal_filter_->DoUpdateSinks();
}

void FilterGroup::SetInputFramebuffer(std::shared_ptr<GlGraphFramebuffer> framebuffer,
                                      RotationMode rotation, int texture_index)
{
    for (const auto &filter : filters_)
        filter->SetInputFramebuffer(framebuffer, rotation, texture_index);
}

bool FilterGroup::IsReady()
{
    return true;
}

void FilterGroup::ResetAndClean() {}

void FilterGroup::Render()
{
    DoRender(true);
    for (const auto &filter : filters_) {
        // A member that already rendered inside another member's push has cleaned its slots and
        // is not ready again, so each member draws once per frame.
        if (filter->IsReady()) {
            filter->Render();
            filter->ResetAndClean();
        }
    }
}

} // namespace glgraph
