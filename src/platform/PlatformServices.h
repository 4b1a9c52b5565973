#pragma once

#include "platform/ComRuntime.h"
#include "platform/SetupApi.h"
#include "platform/devices/KernelAccess.h"

#include <memory>
#include <string>

namespace platform {

namespace sim {
class SimRig;
}

// The operating-system facilities the device code reaches, one object for the process. `main`
// installs them once before any other thread starts; tests swap them with ScopedServices. They
// must not be swapped while another thread is using them.
struct Services {
    std::shared_ptr<ComRuntime> com;
    std::shared_ptr<SetupApi> setupApi;
    // Set when the services are those of the simulated camera rig, so that the media side can
    // list the same cameras.
    std::shared_ptr<sim::SimRig> rig;
    // The kernel the Linux device code talks to; when unset, the machine's own.
    std::shared_ptr<KernelAccess> kernel;
};

const Services &services();
ComRuntime &com();
SetupApi &setupApi();
KernelAccess &kernel();

// The answers of a PC without a camera or microphone, whatever the machine has.
Services defaultServices();
// The cameras, USB devices and sound cards of a Linux machine, reached through `kernel`, with
// sysfs at `sysfsRoot`.
Services linuxDeviceServices(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot = "/sys");
// What this machine offers: its own devices, or the simulated rig when the environment variable
// MAROVEL_SIMULATED_CAMERA is "1".
Services servicesFromEnvironment();
// Installs servicesFromEnvironment() for the whole process, and as the process's SoftcamSystem the
// rig's virtual-camera filter when the rig is in use, else the loopback module's (unless a system
// was installed before); returns true when the rig is in use.
bool installServicesFromEnvironment();
void installServices(Services services);

class ScopedServices {
public:
    explicit ScopedServices(Services replacement);
    ~ScopedServices();
    ScopedServices(const ScopedServices &) = delete;
    ScopedServices &operator=(const ScopedServices &) = delete;

private:
    Services m_previous;
};

} // namespace platform
