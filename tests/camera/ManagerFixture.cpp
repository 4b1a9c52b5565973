/*
 * Prepares the simulated surroundings of a manager test: a rig that starts without cameras,
 * platform services that lead to it, and a settings file in a temporary directory. Tests add
 * cameras and settings first and then call makeManager. Settings are written to the file and
 * Configer is then reset to it.
 */
#include "ManagerFixture.h"

#include "app/Configer.h"

#include <QSettings>

using namespace platform::sim;

namespace cameratest {

const char *const kXuGuidText = "4A3F8C21-6B7D-4E59-9A12-3C5D7E8F9A0B";

void ManagerFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_ini = m_dir.filePath(QStringLiteral("CameraConfig.ini"));
    Configer::instance()->resetForTesting(m_ini);
    m_rig = SimRig::create();
    // The services and the media source are made from the rig, so the rig has to exist first.
    m_services.emplace(m_rig->services());
    m_source = SimVideoInputSource::forRig(m_rig);
}

void ManagerFixture::TearDown()
{
    // The rig is not reset here. As a base-class member it outlives the members of derived
    // fixtures, such as a manager.
    m_source.reset();
    m_services.reset();
}

int ManagerFixture::addCamera(Profile profile, const QString &instanceId)
{
    return m_rig->addCamera(kestrovaCamera(profile, instanceId));
}

int ManagerFixture::addOtherCamera(const QString &name)
{
    SimCamera camera = kestrovaCamera(Profile::Plain, QStringLiteral("7&11aa22b&0&0000"));
    camera.friendlyName = name;
    assignUsbIdentity(camera, 0x046d, 0x0825, QStringLiteral("7&11aa22b&0&0000"));
    return m_rig->addCamera(camera);
}

void ManagerFixture::configureExtensionUnit(int autoIndex, int entries)
{
    setSetting(QStringLiteral("CameraConfig/GUID_Num"), entries);
    setSetting(QStringLiteral("CameraConfig/GUID_Auto_Index"), autoIndex);
    // Keys count from 1. autoIndex is written unchecked, so (2, 1) gives an index without an
    // entry.
    for (int i = 1; i <= entries; ++i) {
        setSetting(QStringLiteral("CameraConfig/GUID_%1").arg(i), QString::fromLatin1(kXuGuidText));
        setSetting(QStringLiteral("CameraConfig/NodeID_%1").arg(i), int(kKestrovaXuNode));
    }
}

void ManagerFixture::setSetting(const QString &key, const QVariant &value)
{
    {
        // The inner scope ends before Configer is reset, because the QSettings destructor writes
        // pending changes to the file.
        QSettings settings(m_ini, QSettings::IniFormat);
        settings.setValue(key, value);
    }
    Configer::instance()->resetForTesting(m_ini);
}

std::unique_ptr<UvcCameraManager> ManagerFixture::makeManager(int reopenMs, int checkMs, int debounceMs)
{
    auto manager = std::make_unique<UvcCameraManager>();
    UvcCameraManager::Delays delays;
    delays.controlReopenDelayMs = reopenMs;
    delays.streamCheckDelayMs = checkMs;
    delays.refreshDebounceMs = debounceMs;
    manager->setDelays(delays);
    return manager;
}

platform::CameraReference ManagerFixture::reference(int rigIndex) const
{
    const QByteArray id = m_rig->camera(rigIndex).qtId.toUtf8();
    for (const platform::CameraReference &ref : m_source->videoInputs()) {
        if (ref.id == id)
            return ref;
    }
    // An unknown camera gives a default-constructed reference.
    return {};
}

} // namespace cameratest
