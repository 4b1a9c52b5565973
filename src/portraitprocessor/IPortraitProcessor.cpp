/*
 * Makes portrait processors through one process-wide slot that create() reads and setFactory()
 * fills.
 */
#include "portraitprocessor/IPortraitProcessor.h"

#include "portraitprocessor/FactorySlot.h"
#include "portraitprocessor/PortraitProcessor.h"

namespace {

FactorySlot<IPortraitProcessor> &slot()
{
    static FactorySlot<IPortraitProcessor> s;
    return s;
}

} // namespace

std::unique_ptr<IPortraitProcessor> IPortraitProcessor::create()
{
    // PortraitProcessor is the type made while no factory is set.
    return slot().make<PortraitProcessor>();
}

void IPortraitProcessor::setFactory(Factory factory)
{
    slot().set(std::move(factory));
}
