#include "platform/PlatformServices.h"

#include "platform/LinuxComRuntime.h"
#include "platform/LinuxSetupApi.h"
#include "platform/SoftcamSystem.h"
#include "platform/devices/LinuxDeviceComRuntime.h"
#include "platform/devices/LoopbackSoftcamSystem.h"
#include "platform/devices/SysfsSetupApi.h"
#include "platform/devices/SystemKernelAccess.h"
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

KernelAccess &kernel()
{
    static SystemKernelAccess s_system;
    KernelAccess *k = current().kernel.get();
    return k ? *k : s_system;
}

Services defaultServices()
{
    Services s;
    s.com = std::make_shared<LinuxComRuntime>();
    s.setupApi = std::make_shared<LinuxSetupApi>();
    return s;
}

Services linuxDeviceServices(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot)
{
    Services s;
    s.com = std::make_shared<LinuxDeviceComRuntime>(kernel, sysfsRoot);
    s.setupApi = std::make_shared<SysfsSetupApi>(kernel, std::move(sysfsRoot));
    s.kernel = std::move(kernel);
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
    return linuxDeviceServices(std::make_shared<SystemKernelAccess>());
}

bool installServicesFromEnvironment()
{
    Services s = servicesFromEnvironment();
    const bool simulated = s.rig != nullptr;
    // The installed services keep the rig, and with it its filter, alive for the process. Off the
    // rig the machine's loopback module is the virtual camera, unless a test program installed a
    // system of its own earlier; the filter of a rig these services are about to let go goes too.
    static SoftcamSystem *s_rigFilter = nullptr;
    if (simulated) {
        // The application on the rig: its virtual camera is the rig's stand-in, with no DLL to register.
        s.rig->softcam()->setStandIn(true);
        s_rigFilter = s.rig->softcam().get();
        setSoftcamSystem(s_rigFilter);
    } else {
        if (s_rigFilter && softcamSystem() == s_rigFilter)
            setSoftcamSystem(nullptr);
        s_rigFilter = nullptr;
        static LoopbackSoftcamSystem *s_loopback = new LoopbackSoftcamSystem; // lives as long as the process
        if (!softcamSystemInstalled())
            setSoftcamSystem(s_loopback);
    }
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
