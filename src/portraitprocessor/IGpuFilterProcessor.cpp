/*
 * Makes colour filters through one process-wide slot, so setFactory() affects later create()
 * calls.
 */
#include "portraitprocessor/IGpuFilterProcessor.h"

#include "portraitprocessor/FactorySlot.h"
#include "portraitprocessor/GpuFilterProcessor.h"

namespace {

FactorySlot<IGpuFilterProcessor> &slot()
{
    // Built on first use, whatever the static initialisation order.
    static FactorySlot<IGpuFilterProcessor> s;
    return s;
}

} // namespace

std::unique_ptr<IGpuFilterProcessor> IGpuFilterProcessor::create()
{
    return slot().make<GpuFilterProcessor>();
}

void IGpuFilterProcessor::setFactory(Factory factory)
{
    slot().set(std::move(factory));
}
