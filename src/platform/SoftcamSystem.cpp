#include "platform/SoftcamSystem.h"

#include "platform/ComPtr.h"
#include "platform/PlatformServices.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <atomic>

// Linux has no softcam filter: no virtual camera can be created, so sends and deletes never see a
// handle of ours.
SoftcamSystem::Camera SoftcamSystem::scCreateCamera(int, int, float)
{
    return nullptr;
}

void SoftcamSystem::scSendFrame(Camera, const void *) {}

void SoftcamSystem::scDeleteCamera(Camera) {}

QString SoftcamSystem::scTakeSendFailure(Camera)
{
    return QString();
}

SoftcamSystem::DeviceState SoftcamSystem::virtualCameraState(const QString &)
{
    return DeviceState::Missing;
}

bool SoftcamSystem::reclaimVirtualCamera(const QString &)
{
    return false;
}

bool SoftcamSystem::videoInputFriendlyNames(const std::function<bool(const QString &name)> &visit)
{
    using namespace platform;
    ComRuntime &runtime = com();
    const HRESULT init = runtime.CoInitializeEx(COINIT_APARTMENTTHREADED);
    bool listed = false;
    {
        ComPtr<ICreateDevEnum> devices;
        ComPtr<IEnumMoniker> inputs;
        if (SUCCEEDED(runtime.CoCreateInstance(CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                               devices.putVoid()))
            && devices && devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, inputs.put(), 0) == S_OK
            && inputs) {
            listed = true;
            for (;;) {
                ComPtr<IMoniker> moniker;
                ULONG fetched = 0;
                if (inputs->Next(1, moniker.put(), &fetched) != S_OK || !moniker)
                    break;
                ComPtr<IPropertyBag> bag;
                if (FAILED(moniker->BindToStorage(IID_IPropertyBag, bag.putVoid())) || !bag)
                    continue;
                VARIANT name{};
                if (FAILED(bag->Read(QStringLiteral("FriendlyName"), &name)) || name.vt != VT_BSTR)
                    continue;
                if (visit(name.bstrVal))
                    break;
            }
        }
    } // every object is released before the apartment may go
    if (init == S_OK)
        runtime.CoUninitialize();
    return listed;
}

QString SoftcamSystem::applicationDirPath()
{
    return QCoreApplication::applicationDirPath();
}

// Linux has no Windows system folders and no regsvr32: the folder calls fail as unsupported and a
// start finds no program, so a registration fails as on a PC whose system folder is broken.
namespace {
constexpr quint32 kErrorFileNotFound = 2;
constexpr quint32 kErrorNotSupported = 50;
} // namespace

SoftcamSystem::Folder SoftcamSystem::systemDirectory(quint32)
{
    return {QString(), 0, kErrorNotSupported};
}

SoftcamSystem::Folder SoftcamSystem::systemWow64Directory(quint32)
{
    return {QString(), 0, kErrorNotSupported};
}

SoftcamSystem::Start SoftcamSystem::shellExecute(const QString &, const QString &, const QString &, int)
{
    return {false, nullptr, kErrorFileNotFound};
}

SoftcamSystem::Wait SoftcamSystem::waitForProcess(Process, quint32)
{
    return {};
}

void SoftcamSystem::closeProcess(Process) {}

SoftcamSystem::Registration SoftcamSystem::registration() const
{
    return Registration::FilterDll;
}

bool SoftcamSystem::programOnSearchPath(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

SoftcamSystem::ModuleState SoftcamSystem::loopbackModuleState()
{
    return ModuleState::Unknown;
}

// The filter's registration never runs a program this way; only the loopback module's does.
SoftcamSystem::Run SoftcamSystem::runProgram(const QString &, const QStringList &, int)
{
    return {};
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

bool softcamSystemInstalled()
{
    return g_installed.load() != nullptr;
}

ScopedSoftcamSystem::ScopedSoftcamSystem(SoftcamSystem *system) : m_previous(g_installed.exchange(system)) {}

ScopedSoftcamSystem::~ScopedSoftcamSystem()
{
    g_installed.store(m_previous);
}
