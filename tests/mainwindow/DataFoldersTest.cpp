#include "SceneTestSupport.h"

#include "app/JsonHandler.h"
#include "mainwindow/DataFolders.h"
#include "mainwindow/SceneStore.h"
#include "support/MessageCapture.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The same names `main` sets, with the per-user data below a temporary XDG_DATA_HOME.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_work.isValid());
        qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("QWV"));
        QCoreApplication::setApplicationName(QStringLiteral("Marovel"));
    }

    QString appData() const { return m_home.path() + QStringLiteral("/QWV/Marovel"); }
    QString work(const QString &relative) const { return m_work.filePath(relative); }

    QTemporaryDir m_home;
    QTemporaryDir m_work;
};

TEST_F(DataFolderTest, UserFolderIsCreatedOnceUnderAppData)
{
    const QString expected = appData() + QStringLiteral("/json_517/");
    test::MessageCapture capture;
    EXPECT_EQ(DataFolders::userJsonDir(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(capture.count(QStringLiteral("Created JSON dir: ") + expected), 1);

    EXPECT_EQ(DataFolders::userJsonFilePath(QStringLiteral("CameraSceneConfig.json")),
              expected + QStringLiteral("CameraSceneConfig.json"));
    EXPECT_EQ(capture.count(QStringLiteral("Created JSON dir:")), 1);
}

TEST_F(DataFolderTest, PicturesAndRecordingsAreAbsoluteSiblings)
{
    const QString user = DataFolders::userJsonDir();
    EXPECT_EQ(DataFolders::picturesDir(user), appData() + QStringLiteral("/pictures"));
    EXPECT_EQ(DataFolders::recordingsDir(user), appData() + QStringLiteral("/recordings"));
    EXPECT_TRUE(QDir::isAbsolutePath(DataFolders::picturesDir(QStringLiteral("rel/json_517/"))));
}

TEST_F(DataFolderTest, ShippedFilesAreCopiedWithoutOverwriting)
{
    const QString src = work(QStringLiteral("json_init"));
    const QString user = work(QStringLiteral("user/"));
    ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/x.json")));
    ASSERT_TRUE(QDir().mkpath(user));
    scenetest::writeFile(src + QStringLiteral("/new.json"), "{\"a\": 1}");
    scenetest::writeFile(src + QStringLiteral("/kept.json"), "{\"shipped\": true}");
    scenetest::writeFile(src + QStringLiteral("/notes.txt"), "text");
    scenetest::writeFile(src + QStringLiteral("/readonly.json"), "{}");
    ASSERT_TRUE(QFile::setPermissions(src + QStringLiteral("/readonly.json"),
                                      QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    scenetest::writeFile(user + QStringLiteral("kept.json"), "{\"edited\": true}");

    test::MessageCapture capture;
    DataFolders::initJsonFiles(src, user);

    EXPECT_EQ(scenetest::readFile(user + QStringLiteral("new.json")), "{\"a\": 1}");
    EXPECT_EQ(scenetest::readFile(user + QStringLiteral("kept.json")), "{\"edited\": true}");
    EXPECT_FALSE(QFileInfo::exists(user + QStringLiteral("x.json")));
    EXPECT_FALSE(QFileInfo::exists(user + QStringLiteral("notes.txt")));
    EXPECT_TRUE(QFile::permissions(user + QStringLiteral("readonly.json")) & QFileDevice::WriteOwner);

    EXPECT_EQ(capture.count(QStringLiteral("JSON file already exists, skip copy: ") + user
                            + QStringLiteral("kept.json")), 1);
    EXPECT_EQ(capture.count(QStringLiteral("Copied initial JSON: ") + src + QStringLiteral("/new.json -> ")
                            + user + QStringLiteral("new.json")), 1);
    EXPECT_EQ(capture.count(QStringLiteral("Copied initial JSON: ")), 2);
}

TEST_F(DataFolderTest, CopyFailureIsLoggedAndTheRestContinues)
{
    const QString src = work(QStringLiteral("json_init"));
    ASSERT_TRUE(QDir().mkpath(src));
    scenetest::writeFile(src + QStringLiteral("/a.json"), "{}");
    test::MessageCapture capture;
    DataFolders::initJsonFiles(src, work(QStringLiteral("no/such/folder/")));
    EXPECT_EQ(capture.count(QStringLiteral("Failed to copy: ") + src + QStringLiteral("/a.json")), 1);
}

TEST_F(DataFolderTest, MissingShippedFolderCopiesNothing)
{
    const QString user = work(QStringLiteral("user/"));
    ASSERT_TRUE(QDir().mkpath(user));
    test::MessageCapture capture;
    DataFolders::initJsonFiles(work(QStringLiteral("absent")), user);
    EXPECT_EQ(capture.count(QStringLiteral("initJsonFiles failed: srcDir not exist - ") + work(QStringLiteral("absent"))), 1);
    EXPECT_TRUE(QDir(user).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(DataFolderTest, ShippedFolderPathIsCanonicalWhenItExists)
{
    ASSERT_TRUE(QDir().mkpath(work(QStringLiteral("prog/json_init"))));
    ASSERT_TRUE(QDir().mkpath(work(QStringLiteral("other"))));
    scenetest::writeFile(work(QStringLiteral("prog/json_init/CameraSceneConfig.json")), "{}");
    const QString canonical = QFileInfo(work(QStringLiteral("prog/json_init"))).canonicalFilePath();

    test::MessageCapture capture;
    EXPECT_EQ(DataFolders::initJsonDir(work(QStringLiteral("other/../prog"))), canonical);
    EXPECT_EQ(capture.count(QStringLiteral("Found initJsonDir: ") + canonical), 1);
    EXPECT_EQ(capture.count(QStringLiteral("Files in json_init: CameraSceneConfig.json")), 1);
}

TEST_F(DataFolderTest, ShippedFolderPathIsCleanedWhenItIsMissing)
{
    test::MessageCapture capture;
    const QString cleaned = m_work.path() + QStringLiteral("/nowhere/json_init");
    EXPECT_EQ(DataFolders::initJsonDir(m_work.path() + QStringLiteral("/./x/..//nowhere")), cleaned);
    EXPECT_EQ(capture.count(QStringLiteral("Warning: json_init dir NOT exist! Path: ") + cleaned), 1);
}

// The build puts json_init beside the executable; a first start copies it and reads no scenes.
TEST_F(DataFolderTest, FirstStartWithTheShippedFiles)
{
    const QString shipped = DataFolders::initJsonDir();
    EXPECT_EQ(shipped, QFileInfo(test::executableDir() + QStringLiteral("/json_init")).canonicalFilePath());
    EXPECT_TRUE(JsonHandler::instance()->loadJson(shipped + QStringLiteral("/CameraSceneConfig.json"))
                    == nlohmann::ordered_json::object());

    DataFolders::initJsonFiles(shipped, DataFolders::userJsonDir());
    const QString file = DataFolders::userJsonFilePath(SceneStore::kSceneFileName);
    ASSERT_TRUE(QFileInfo::exists(file));

    QList<SceneData> scenes;
    QList<SceneData> saved;
    SceneStore::loadSceneDataFromJson(file, 10, scenes, saved);
    ASSERT_EQ(saved.size(), 10);
    for (const SceneData &s : saved)
        EXPECT_FALSE(s.valid);

    scenes[0].valid = true;
    EXPECT_TRUE(SceneStore::saveSceneToJson(file, 0, scenes));
    SceneStore::loadSceneDataFromJson(file, 10, scenes, saved);
    EXPECT_TRUE(saved[0].valid);
}

// A save killed half-way leaves the atomic save's temporary file beside the scene file; the next
// start clears those and nothing else, however much a user's own file resembles one.
TEST_F(DataFolderTest, StartRemovesTheLeftoversOfKilledSavesOnly)
{
    const QString user = DataFolders::userJsonDir();
    const QByteArray scenes("\xEF\xBB\xBF{\n    \"scene_1\": {}\n}");
    const QStringList leftovers = {QStringLiteral("CameraSceneConfig.json.aBcDeF"),
                                   QStringLiteral("CameraSceneConfig.json.QwErTy")};
    scenetest::writeFile(user + leftovers[0], scenes.left(9));
    scenetest::writeFile(user + leftovers[1], QByteArray());
    const QStringList kept = {
        QStringLiteral("CameraSceneConfig.json"),
        QStringLiteral("notes.txt"),
        QStringLiteral("CameraSceneConfig.json.bak"),     // too short
        QStringLiteral("CameraSceneConfig.json.old123"),  // digits
        QStringLiteral("CameraSceneConfig.json.AbCdEfG"), // too long
        QStringLiteral("picture.png.AbCdEf"),             // not a JSON file's
        QStringLiteral("CameraSceneConfig.json.Backup"),  // not what a save writes
    };
    for (const QString &name : kept)
        scenetest::writeFile(user + name, name == QStringLiteral("CameraSceneConfig.json.Backup") ? "my notes" : scenes);
    ASSERT_TRUE(QDir().mkpath(user + QStringLiteral("folder.json.ZyXwVu")));

    test::MessageCapture capture;
    DataFolders::initJsonFiles(DataFolders::initJsonDir(), user);

    QStringList expected = kept;
    expected << QStringLiteral("folder.json.ZyXwVu");
    expected.sort();
    QStringList present = QDir(user).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    present.sort();
    EXPECT_EQ(present, expected);
    EXPECT_EQ(scenetest::readFile(user + kept[0]), scenes) << "the user's scenes are never replaced";
    for (const QString &name : leftovers)
        EXPECT_EQ(capture.count(QStringLiteral("Removed leftover temporary file: ") + user + name), 1);
}

} // namespace
