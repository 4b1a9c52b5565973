#include "platform/PlatformServices.h"

#include "platform/LinuxComRuntime.h"
#include "platform/LinuxSetupApi.h"
#include "platform/SoftcamSystem.h"
#include "platform/sim/SimRig.h"
#include "platform/sim/SimSoftcamSystem.h"

#include <QtGlobal>

#include <utility>

namespace platform {

namespace {
Services &current()
{
    static Services s = defaultServices();
    return s;
}
} // namespace

const Services &services()
{
    return current();
}

ComRuntime &com()
{
    return *current().com;
}

SetupApi &setupApi()
{
    return *current().setupApi;
}

Services defaultServices()
{
    Services s;
    s.com = std::make_shared<LinuxComRuntime>();
    s.setupApi = std::make_shared<LinuxSetupApi>();
    return s;
}

Services servicesFromEnvironment()
{
    if (qEnvironmentVariable("MAROVEL_SIMULATED_CAMERA") == QLatin1String("1")) {
        // The application may run for hours: released objects are freed, not kept for checks.
        auto rig = sim::SimRig::create(sim::SimRig::Tracking::FreeReleased);
        rig->applyProfile(sim::Profile::Full);
        return rig->services();
    }
    return defaultServices();
}

bool installServicesFromEnvironment()
{
    Services s = servicesFromEnvironment();
    const bool simulated = s.rig != nullptr;
    // The installed services keep the rig, and with it its filter, alive for the process. Without
    // the rig the system installed before (the machine's own, or a start-up probe's scripted one)
    // stays in place.
    if (simulated)
        setSoftcamSystem(s.rig->softcam().get());
    installServices(std::move(s));
    return simulated;
}

void installServices(Services replacement)
{
    current() = std::move(replacement);
}

ScopedServices::ScopedServices(Services replacement)
    : m_previous(std::exchange(current(), std::move(replacement)))
{
}

ScopedServices::~ScopedServices()
{
    current() = std::move(m_previous);
}

} // namespace platform
