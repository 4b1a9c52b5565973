#include "../camera/ManagerFixture.h"

#include "app/JsonHandler.h"
#include "mainwindow/SceneData.h"
#include "mainwindow/SceneStore.h"

#include <QDateTime>
#include <QList>

#include <gtest/gtest.h>

// The scene file takes the identity of the camera that is really open, through the manager.
class SceneStamping : public cameratest::ManagerFixture {
protected:
    QString scenePath() const { return m_dir.filePath(SceneStore::kSceneFileName); }
    bool save(UvcCameraManager &manager)
    {
        const SceneStore::VidPidSource source = [&manager](quint16 &vid, quint16 &pid) {
            std::uint16_t v = 0;
            std::uint16_t p = 0;
            const bool ok = manager.getCurrentVidPid(v, p);
            vid = v;
            pid = p;
            return ok;
        };
        return bool(SceneStore::saveSceneToJson(scenePath(), 0, m_scenes, source,
                                                [] { return QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9)); }));
    }
    nlohmann::ordered_json slot() const { return JsonHandler::instance()->loadJson(scenePath())["scene_1"]; }

    QList<SceneData> m_scenes = QList<SceneData>(10);
};

TEST_F(SceneStamping, OpenSimulatedCameraStampsFileAndLiveRecord)
{
    addCamera();
    auto manager = makeManager();
    ASSERT_TRUE(manager->openCamera());
    m_scenes[0].deviceVid = 0;
    m_scenes[0].devicePid = 0;

    ASSERT_TRUE(save(*manager));
    EXPECT_EQ(slot()["scene_device_vid"], 7531);
    EXPECT_EQ(slot()["scene_device_pid"], 258);
    EXPECT_EQ(m_scenes[0].deviceVid, 7531);
    EXPECT_EQ(m_scenes[0].devicePid, 258);
}

TEST_F(SceneStamping, WithNoCameraOpenTheRecordsOwnIdentityIsWritten)
{
    auto manager = makeManager();
    m_scenes[0].deviceVid = 0x1234;
    m_scenes[0].devicePid = 0x5678;

    ASSERT_TRUE(save(*manager));
    EXPECT_EQ(slot()["scene_device_vid"], 0x1234);
    EXPECT_EQ(slot()["scene_device_pid"], 0x5678);
    EXPECT_EQ(m_scenes[0].deviceVid, 0x1234);
}
