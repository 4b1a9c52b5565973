/*
 * Checks how the manager treats the extension-unit entries in the settings file: which defaults it
 * writes back and how it narrows numbers. Each test prepares the file, creates a manager and then
 * looks at its accessors, the file or both.
 */
#include "ManagerFixture.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

using ManagerSettings = cameratest::ManagerFixture;

TEST_F(ManagerSettings, MissingCountWritesZerosAndNoEntryKeys)
{
    auto manager = makeManager();
    // Opened after the manager has been created, so that it sees the defaults written by then.
    QSettings file(m_ini, QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("CameraConfig/GUID_Num")).toString(), QStringLiteral("0"));
    EXPECT_EQ(file.value(QStringLiteral("CameraConfig/GUID_Auto_Index")).toString(), QStringLiteral("0"));
    EXPECT_FALSE(file.contains(QStringLiteral("CameraConfig/GUID_1")));
    EXPECT_FALSE(file.contains(QStringLiteral("CameraConfig/NodeID_1")));
    EXPECT_EQ(manager->guidNum(), 0);
    EXPECT_TRUE(manager->guids().isEmpty());
}

TEST_F(ManagerSettings, EntriesGetTheirDefaultsWritten)
{
    setSetting(QStringLiteral("CameraConfig/GUID_Num"), 2);
    auto manager = makeManager();
    QSettings file(m_ini, QSettings::IniFormat);
    for (int i = 1; i <= 2; ++i) {
        // A missing key would also read as an empty string below, so its presence is checked
        // separately.
        EXPECT_TRUE(file.contains(QStringLiteral("CameraConfig/GUID_%1").arg(i))) << i;
        EXPECT_EQ(file.value(QStringLiteral("CameraConfig/GUID_%1").arg(i)).toString(), QString()) << i;
        EXPECT_EQ(file.value(QStringLiteral("CameraConfig/NodeID_%1").arg(i)).toString(), QStringLiteral("0")) << i;
    }
    EXPECT_FALSE(file.contains(QStringLiteral("CameraConfig/GUID_3")));
    EXPECT_EQ(manager->guids(), QStringList({QString(), QString()}));
    EXPECT_EQ(manager->nodeIds(), QList<std::uint8_t>({0, 0}));
}

TEST_F(ManagerSettings, ValuesKeepTheirLowEightBits)
{
    setSetting(QStringLiteral("CameraConfig/GUID_Num"), 257); // one entry
    // 300 - 256 leaves 44. In the same way a count of 257 becomes 1 and a node of -1 becomes 255.
    setSetting(QStringLiteral("CameraConfig/GUID_Auto_Index"), 300);
    setSetting(QStringLiteral("CameraConfig/GUID_1"), QString::fromLatin1(cameratest::kXuGuidText));
    setSetting(QStringLiteral("CameraConfig/NodeID_1"), -1);
    auto manager = makeManager();
    EXPECT_EQ(manager->guidNum(), 1);
    EXPECT_EQ(manager->guidAutoIndex(), 44);
    EXPECT_EQ(manager->guids(), QStringList({QString::fromLatin1(cameratest::kXuGuidText)}));
    EXPECT_EQ(manager->nodeIds(), QList<std::uint8_t>({255}));
}

} // namespace
