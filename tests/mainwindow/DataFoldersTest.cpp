/*
 * Checks, on real folders, how DataFolders finds the user's JSON folder, copies the shipped files
 * into it and clears the remains of interrupted saves. Each test gets its own fixture object, so
 * the data home and the work folder start empty and are deleted afterwards. Some tests hand their
 * own source and target folders to initJsonFiles, while others go through initJsonDir and
 * userJsonDir. Results are judged by what is on disk and, where a MessageCapture is used, by the
 * logged text, so the capture has to exist before the call it observes.
 */
#include "SceneTestSupport.h"

#include "app/JsonHandler.h"
#include "mainwindow/DataFolders.h"
#include "mainwindow/SceneStore.h"
#include "support/MessageCapture.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The same names `main` sets, with the per-user data below a temporary XDG_DATA_HOME.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_work.isValid());
        // Qt builds the per-user data path from XDG_DATA_HOME, the organization name and the
        // application name. All three have to be set before the first DataFolders call, or a test
        // would work in the real user's folder.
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
    // The trailing slash is part of the result: userJsonFilePath appends the bare file name to it,
    // and other tests join names to userJsonDir() the same way.
    const QString expected = appData() + QStringLiteral("/json_517/");
    test::MessageCapture capture;
    EXPECT_EQ(DataFolders::userJsonDir(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(capture.count(QStringLiteral("Created JSON dir: ") + expected), 1);

    EXPECT_EQ(DataFolders::userJsonFilePath(QStringLiteral("CameraSceneConfig.json")),
              expected + QStringLiteral("CameraSceneConfig.json"));
    // Still one after the second call: a folder that already exists is not reported as created
    // again.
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
    // mkpath makes x.json a folder, together with json_init above it. A filter by suffix alone
    // would take it for a file to copy.
    ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/x.json")));
    ASSERT_TRUE(QDir().mkpath(user));
    scenetest::writeFile(src + QStringLiteral("/new.json"), "{\"a\": 1}");
    scenetest::writeFile(src + QStringLiteral("/kept.json"), "{\"shipped\": true}");
    scenetest::writeFile(src + QStringLiteral("/notes.txt"), "text");
    scenetest::writeFile(src + QStringLiteral("/readonly.json"), "{}");
    // QFile::copy carries the source's permissions over, so a read-only shipped file would give
    // the user a copy that cannot be saved to. The WriteOwner check below demands that the owner
    // may write it all the same.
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
    // Two, for new.json and readonly.json. count also matches part of a message, so this shorter
    // text would catch a copy of kept.json, notes.txt or the x.json folder.
    EXPECT_EQ(capture.count(QStringLiteral("Copied initial JSON: ")), 2);
}

TEST_F(DataFolderTest, CopyFailureIsLoggedAndTheRestContinues)
{
    const QString src = work(QStringLiteral("json_init"));
    ASSERT_TRUE(QDir().mkpath(src));
    scenetest::writeFile(src + QStringLiteral("/a.json"), "{}");
    test::MessageCapture capture;
    // The target folder was never made, so copying a.json has to fail; initJsonFiles must report
    // the source path and return normally.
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
    // The temporary folder may itself be reached through a symbolic link, so the expected path has
    // to be canonical too.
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
    // canonicalFilePath returns an empty string for a missing path, so the folder is named by its
    // cleaned text instead: /./x/..//nowhere loses the dot, the x/.. pair and the doubled slash,
    // and /json_init is appended. No x exists on disk, and none is needed.
    EXPECT_EQ(DataFolders::initJsonDir(m_work.path() + QStringLiteral("/./x/..//nowhere")), cleaned);
    EXPECT_EQ(capture.count(QStringLiteral("Warning: json_init dir NOT exist! Path: ") + cleaned), 1);
}

// The build puts json_init beside the executable; a first start copies it and reads no scenes.
TEST_F(DataFolderTest, FirstStartWithTheShippedFiles)
{
    const QString shipped = DataFolders::initJsonDir();
    EXPECT_EQ(shipped, QFileInfo(test::executableDir() + QStringLiteral("/json_init")).canonicalFilePath());
    // The shipped scenes file parses to an empty object, which is why the slots loaded from its
    // copy further down are all invalid.
    EXPECT_TRUE(JsonHandler::instance()->loadJson(shipped + QStringLiteral("/CameraSceneConfig.json"))
                    == nlohmann::ordered_json::object());

    DataFolders::initJsonFiles(shipped, DataFolders::userJsonDir());
    const QString file = DataFolders::userJsonFilePath(SceneStore::kSceneFileName);
    ASSERT_TRUE(QFileInfo::exists(file));

    QList<SceneData> scenes;
    QList<SceneData> saved;
    // Ten slots come back although the file holds no scene, so callers can index by slot. scenes
    // is filled as well; the write to scenes[0] below depends on that.
    SceneStore::loadSceneDataFromJson(file, 10, scenes, saved);
    ASSERT_EQ(saved.size(), 10);
    for (const SceneData &s : saved)
        EXPECT_FALSE(s.valid);

    scenes[0].valid = true;
    EXPECT_TRUE(SceneStore::saveSceneToJson(file, 0, scenes));
    // Both lists still hold the first load's entries. Loading again must replace them rather than
    // append, or saved[0] would remain the old invalid one.
    SceneStore::loadSceneDataFromJson(file, 10, scenes, saved);
    EXPECT_TRUE(saved[0].valid);
}

// A save of the scenes file killed half-way can leave the save's temporary file beside it; the
// next start clears the ones that hold nothing and says so as a warning. Everything else stays:
// above all the damaged scenes file the start notice told the user to move aside, which is the
// beginning of a scenes file cut short exactly as a killed save's would be, and any other
// program's files, whatever they are called.
TEST_F(DataFolderTest, StartRemovesOnlyEmptyTemporaryFilesOfTheScenesFile)
{
    const QString user = DataFolders::userJsonDir();
    // Eight scenes, as a save writes them, byte for byte.
    QList<SceneData> records(10);
    // Each call saves one slot, and the earlier ones survive the later saves, so the file ends up
    // with eight scenes. Slots 8 and 9 stay invalid.
    for (int slot = 0; slot < 8; ++slot) {
        records[slot].valid = true;
        records[slot].name = "会议 " + std::to_string(slot);
        ASSERT_TRUE(SceneStore::saveSceneToJson(user + QStringLiteral("CameraSceneConfig.json"), slot, records));
    }
    const QByteArray scenes = scenetest::readFile(user + QStringLiteral("CameraSceneConfig.json"));
    ASSERT_TRUE(scenes.startsWith("\xEF\xBB\xBF{"));
    // Damaged: cut off in the last scene, with the seven before it whole.
    const QByteArray damaged = scenes.left(scenes.indexOf("会议 7") + 4);

    // Name and content both have to fit before a file is removed: the scenes file's name, a dot
    // and six ASCII letters, with nothing inside or just the three bytes of the mark.
    const QStringList leftovers = {
        QStringLiteral("CameraSceneConfig.json.QwErTy"), // nothing written yet
        QStringLiteral("CameraSceneConfig.json.ZzKpLm"), // only the byte-order mark
    };
    scenetest::writeFile(user + leftovers[0], QByteArray());
    scenetest::writeFile(user + leftovers[1], scenes.left(3));

    // Each entry breaks at least one condition. broken, backup, damage and Backup have six letters
    // and so fit by name; their content is what keeps them. The cuts count bytes: each Chinese
    // character takes three in UTF-8, so + 4 stops one byte into the second character and + 2
    // stops inside the first.
    const QMap<QString, QByteArray> kept = {
        {QStringLiteral("CameraSceneConfig.json"), scenes},
        // Moved aside as the start notice advises.
        {QStringLiteral("CameraSceneConfig.json.broken"), damaged},
        {QStringLiteral("CameraSceneConfig.json.backup"), damaged},
        {QStringLiteral("CameraSceneConfig.json.damage"), damaged},
        {QStringLiteral("CameraSceneConfig.json.Backup"), scenes},
        // A save cut short holds the scenes it got to; it is kept like any other text.
        {QStringLiteral("CameraSceneConfig.json.aBcDeF"), scenes.left(scenes.indexOf("会议") + 2)},
        // Other programs' files, also when they hold nothing or only the mark.
        {QStringLiteral("MyNotes.json.backup"), QByteArray()},
        {QStringLiteral("other.json.abcdef"), scenes.left(3)},
        {QStringLiteral("plugin_instance_settings.json.AbCdEf"), QByteArray()},
        {QStringLiteral(".CameraSceneConfig.json.hidDEN"), QByteArray()},
        {QStringLiteral("CameraSceneConfig.json.bak"), QByteArray()},     // too short
        {QStringLiteral("CameraSceneConfig.json.old123"), QByteArray()},  // digits
        {QStringLiteral("CameraSceneConfig.json.AbCdEfG"), QByteArray()}, // too long
        {QStringLiteral("CameraSceneConfig.json.ÄbCdEf"), QByteArray()},  // no letter of Qt's
    };
    for (auto it = kept.begin(); it != kept.end(); ++it)
        scenetest::writeFile(user + it.key(), it.value());
    ASSERT_TRUE(QDir().mkpath(user + QStringLiteral("CameraSceneConfig.json.ZyXwVu")));

    test::MessageCapture capture;
    DataFolders::initJsonFiles(DataFolders::initJsonDir(), user);

    QStringList expected = kept.keys();
    expected << QStringLiteral("CameraSceneConfig.json.ZyXwVu");
    // Both lists go through the same sort, because entryList orders names by its own rules.
    expected.sort();
    QStringList present = QDir(user).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    present.sort();
    EXPECT_EQ(present, expected);
    for (auto it = kept.begin(); it != kept.end(); ++it)
        EXPECT_EQ(scenetest::readFile(user + it.key()), it.value()) << it.key().toStdString();
    // Counting in a QStringList compares whole strings, so each leftover needs its own warning
    // with the full path. The total after the loop then rules out a removal message for anything
    // else.
    const QStringList warnings = capture.texts(QtWarningMsg);
    for (const QString &name : leftovers)
        EXPECT_EQ(warnings.count(QStringLiteral("Removed leftover temporary file: ") + user + name), 1)
            << name.toStdString();
    EXPECT_EQ(capture.count(QStringLiteral("Removed leftover temporary file: ")), leftovers.size());

    // What was kept stays at every later start.
    DataFolders::initJsonFiles(DataFolders::initJsonDir(), user);
    present = QDir(user).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    present.sort();
    EXPECT_EQ(present, expected);
}

// A FIFO or a device link dressed as a leftover is neither waited on nor removed.
TEST_F(DataFolderTest, SpecialFilesNamedLikeLeftoversAreNotWaitedOn)
{
    const QString user = DataFolders::userJsonDir();
    // PiPeAb and ZeRoCd have six letters each, so the kind of file has to stop the cleanup, not
    // the name. Opening a FIFO for reading normally waits for a writer, and reading a zero device
    // never reaches an end.
    const QString fifo = user + QStringLiteral("CameraSceneConfig.json.PiPeAb");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = user + QStringLiteral("CameraSceneConfig.json.ZeRoCd");
    ASSERT_TRUE(scenetest::linkToZeroDevice(zero));

    // The limit of 15000 ms turns a hang into a failed check instead of stalling the whole run.
    const int result = scenetest::resultWithin(15000, 1LL << 30, [&user] {
        DataFolders::removeSaveLeftovers(user);
        return 0;
    });
    EXPECT_EQ(result, 0) << "-1: still waiting after 15 s";
    EXPECT_TRUE(QFileInfo(fifo).exists());
    EXPECT_TRUE(QFileInfo(zero).isSymLink());
}

} // namespace
