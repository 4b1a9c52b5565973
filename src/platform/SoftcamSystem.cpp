#include "platform/SoftcamSystem.h"

#include <atomic>

// Linux has no softcam filter: no virtual camera can be created, so sends and deletes never see a
// handle of ours.
SoftcamSystem::Camera SoftcamSystem::scCreateCamera(int, int, float)
{
    return nullptr;
}

void SoftcamSystem::scSendFrame(Camera, const void *) {}

void SoftcamSystem::scDeleteCamera(Camera) {}

// Linux has neither DirectShow video inputs nor regsvr32: no device is listed and every
// registration fails, so the application behaves as on a PC where the filter cannot be registered.
bool SoftcamSystem::videoInputFriendlyNames(QStringList &names)
{
    names.clear();
    return true;
}

bool SoftcamSystem::runRegistrationTool(const QString &, bool, bool)
{
    return false;
}

namespace {
SoftcamSystem *defaultSystem()
{
    static SoftcamSystem *s_default = new SoftcamSystem; // never freed, like every process-wide seam
    return s_default;
}

std::atomic<SoftcamSystem *> g_installed{nullptr};
} // namespace

SoftcamSystem *softcamSystem()
{
    SoftcamSystem *installed = g_installed.load();
    return installed ? installed : defaultSystem();
}

void setSoftcamSystem(SoftcamSystem *system)
{
    g_installed.store(system);
}

ScopedSoftcamSystem::ScopedSoftcamSystem(SoftcamSystem *system) : m_previous(g_installed.exchange(system)) {}

ScopedSoftcamSystem::~ScopedSoftcamSystem()
{
    g_installed.store(m_previous);
}
