#include "ipc/PluginSettingsFile.h"
#include "support/FifoSwap.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Makes a folder refuse new files, for root too (which ignores the mode bits); undone on leaving.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &path) : m_path(path)
    {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (probeWritable()) {
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
        }
        m_readOnly = !probeWritable();
    }
    ~ReadOnlyFolder()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool readOnly() const { return m_readOnly; }

private:
    bool probeWritable() const
    {
        QFile probe(m_path + QStringLiteral("/.probe"));
        const bool ok = probe.open(QIODevice::WriteOnly);
        if (ok) {
            probe.close();
            probe.remove();
        }
        return ok;
    }
    QString m_path;
    bool m_immutable = false;
    bool m_readOnly = false;
};

} // namespace

TEST(PluginSettingsFileTest, FailedSaveInAReadOnlyFolderKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("plugin_instance_settings.json"));
    const PluginSettingsFile file(path);
    ASSERT_EQ(file.save(QStringLiteral("a"), QJsonObject{{QStringLiteral("v"), 1}}), PluginSettingsFile::SaveResult::Saved);
    const QByteArray before = readAll(path);
    {
        ReadOnlyFolder guard(dir.path());
        if (!guard.readOnly())
            GTEST_SKIP() << "this file system cannot make a folder read-only for this user";
        EXPECT_EQ(file.save(QStringLiteral("b"), QJsonObject{{QStringLiteral("v"), 2}}), PluginSettingsFile::SaveResult::Failed);
        EXPECT_EQ(readAll(path), before);
    }
    EXPECT_EQ(file.load(QStringLiteral("a")), (QJsonObject{{QStringLiteral("v"), 1}}));
    EXPECT_TRUE(file.load(QStringLiteral("b")).isEmpty());
}

TEST(PluginSettingsFileTest, MembersThatAreNoObjectLoadAsEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.json"));
    writeAll(path, R"({"n":5,"s":"x","o":{"k":true}})");
    const PluginSettingsFile file(path);
    EXPECT_TRUE(file.load(QStringLiteral("n")).isEmpty());
    EXPECT_TRUE(file.load(QStringLiteral("s")).isEmpty());
    EXPECT_EQ(file.load(QStringLiteral("o")), (QJsonObject{{QStringLiteral("k"), true}}));
    // A save keeps the other members as they were, whatever their type.
    ASSERT_EQ(file.save(QStringLiteral("o"), QJsonObject()), PluginSettingsFile::SaveResult::Saved);
    EXPECT_EQ(readAll(path), QByteArray(R"({"n":5,"o":{},"s":"x"})"));
}

// Another program puts a FIFO in the file's place after the file was looked at, just before it is
// opened, as happened after 125 loads from a plug-in: the load and the save turn it down at once,
// as they turn down one that is there from the start, and leave it in place.
TEST(PluginSettingsFileTest, FifoSwappedInAfterTheLookIsNeverWaitedOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("plugin_instance_settings.json"));
    QFile seed(path);
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(R"({"a":{"v":1}})");
    seed.close();
    const PluginSettingsFile file(path);
    test::FifoSwap swap(path);

    QString problem;
    PluginSettingsFile::SaveResult saved = PluginSettingsFile::SaveResult::Saved;
    const bool inTime = test::finishesWithin(15000, path, [&] {
        EXPECT_TRUE(file.load(QStringLiteral("a"), &problem).isEmpty());
        saved = file.save(QStringLiteral("b"), QJsonObject{{QStringLiteral("v"), 2}});
    });
    EXPECT_TRUE(inTime) << "the GUI thread waited on the FIFO";
    EXPECT_EQ(swap.swaps(), 1);
    EXPECT_TRUE(problem.startsWith(QStringLiteral("settings file cannot be read"))) << problem.toStdString();
    EXPECT_EQ(saved, PluginSettingsFile::SaveResult::Failed);
    EXPECT_TRUE(test::isFifo(path));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".bak")));
}

// A FIFO in the file's place would hold the GUI thread in the read for good: it is refused at
// once, said to be so, and left in place.
TEST(PluginSettingsFileTest, FifoInPlaceIsNeverOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("plugin_instance_settings.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const PluginSettingsFile file(path);
    QString problem;
    EXPECT_TRUE(file.load(QStringLiteral("a"), &problem).isEmpty());
    EXPECT_TRUE(problem.startsWith(QStringLiteral("settings file cannot be read"))) << problem.toStdString();
    EXPECT_EQ(file.save(QStringLiteral("a"), QJsonObject{{QStringLiteral("v"), 1}}), PluginSettingsFile::SaveResult::Failed);
    EXPECT_FALSE(QFileInfo(path).isFile());
    EXPECT_TRUE(QFileInfo::exists(path));
}
