#pragma once

#include "gpufilter/Filter.h"

#include <memory>
#include <vector>

namespace glgraph {

// Several filters packed into one node: the group's input goes to every member at the caller's
// texture index, and its output (sinks, framebuffer) is that of the terminal filter. Members
// link to each other themselves; concrete groups wire them in their Init.
class FilterGroup : public Filter {
public:
    void AddFilter(std::shared_ptr<Filter> filter);
    bool HasFilter(const std::shared_ptr<Filter> &filter) const;
    void RemoveAllFilters();
    void SetTerminalFilter(std::shared_ptr<Filter> filter);
    std::shared_ptr<Filter> GetTerminalFilter() const { return terminal_filter_; }
    const std::vector<std::shared_ptr<Filter>> &GetFilters() const { return filters_; }
    // The filter at the end of `filter`'s chain of first sinks.
    static std::shared_ptr<Filter> PredictTerminalFilter(std::shared_ptr<Filter> filter);

    std::shared_ptr<Source> AddSink(std::shared_ptr<Sink> sink, int texture_index) override;
    std::shared_ptr<Source> AddSink(std::shared_ptr<Sink> sink) override;
    void RemoveSink(std::shared_ptr<Sink> sink) override;
    void RemoveAllSinks() override;
    bool HasSink(std::shared_ptr<Sink> sink) override;
    std::map<std::shared_ptr<Sink>, int> &GetSinks() override;
    void SetFramebuffer(std::shared_ptr<GlGraphFramebuffer> framebuffer,
                        RotationMode rotation = Upright) override;
    std::shared_ptr<GlGraphFramebuffer> GetFramebuffer() override;
    bool DoRender(bool update_sinks = true) override;
    void DoUpdateSinks() override;

    void SetInputFramebuffer(std::shared_ptr<GlGraphFramebuffer> framebuffer,
                             RotationMode rotation, int texture_index) override;
    bool IsReady() override;
    void ResetAndClean() override;
    void Render() override;

protected:
    FilterGroup() = default;
    // Nothing of the group itself needs GL; concrete groups call it first in their Init.
    bool Init() { return true; }

    std::vector<std::shared_ptr<Filter>> filters_;
    std::shared_ptr<Filter> terminal_filter_;
};

} // namespace glgraph
