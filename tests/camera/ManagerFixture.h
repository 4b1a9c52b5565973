#pragma once

#include "camera/UvcCameraManager.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"
#include "platform/sim/SimVideoInputSource.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace cameratest {

// The unit GUID of the simulated camera's vendor extension unit, as the settings file writes it.
extern const char *const kXuGuidText;

// A rig with the simulated cameras, its media source, the platform services swapped to it, and a
// settings file of the test's own.
class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a Kestrova camera of the profile; returns its rig index.
    int addCamera(platform::sim::Profile profile = platform::sim::Profile::Full,
                  const QString &instanceId = QStringLiteral("6&2b5c6c8&0&0000"));
    // A second USB camera with a name of its own.
    int addOtherCamera(const QString &name = QStringLiteral("Other Camera"));
    // Points the settings at the camera's extension unit, entry 1 of `entries`.
    void configureExtensionUnit(int autoIndex = 1, int entries = 1);
    void setSetting(const QString &key, const QVariant &value);

    // A manager with short delays (the channel is bound again after `reopenMs`).
    std::unique_ptr<UvcCameraManager> makeManager(int reopenMs = 20, int checkMs = 20, int debounceMs = 250);

    platform::CameraReference reference(int rigIndex) const;

    QTemporaryDir m_dir;
    QString m_ini;
    std::shared_ptr<platform::sim::SimRig> m_rig;
    std::optional<platform::ScopedServices> m_services;
    std::shared_ptr<platform::sim::SimVideoInputSource> m_source;
};

} // namespace cameratest
