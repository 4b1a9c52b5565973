#include "CommandFixture.h"

#include "app/TranslationManager.h"
#include "ipc/CameraIpcServer.h"
#include "ipc/PluginSettingsFile.h"
#include "support/MessageCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <gtest/gtest.h>

// These cases share the settings file beside the test program, so they never run at once.

using namespace ipctest;

// Each parameter of another JSON type than its own takes its default.
TEST_F(CommandTest, ParametersOfTheWrongTypeTakeTheirDefaults)
{
    startWithScene();
    const char *wrong[] = {"null", "\"12\"", "2.5", "1099511627776", "{\"v\":1}", "[1]", "true"};
    for (const char *w : wrong) {
        const auto withParam = [w](const char *name, const char *rest) {
            return QJsonDocument::fromJson(QStringLiteral("{\"%1\":%2%3}").arg(QLatin1String(name), QLatin1String(w),
                                                                            QLatin1String(rest)).toUtf8())
                .object();
        };
        SCOPED_TRACE(w);
        // "value" → 0
        EXPECT_EQ(dataOf(client->request(QStringLiteral("setProperty"), withParam("value", R"(,"pluginID":"gain")")))
                      .value(QStringLiteral("value"))
                      .toInt(-1),
                  0);
        // "delta" → 0: the value stays where it was set
        EXPECT_EQ(dataOf(client->request(QStringLiteral("adjustProperty"), withParam("delta", R"(,"pluginID":"gain")")))
                      .value(QStringLiteral("value"))
                      .toInt(-1),
                  0);
        // "index" → -1
        EXPECT_EQ(msgOf(client->request(QStringLiteral("goToPreset"), withParam("index", ""))),
                  QStringLiteral("preset index must be 0-3"));
        if (w[0] != '"') {
            // "pluginID" → empty, which resets every entry and answers without data
            EXPECT_EQ(client->request(QStringLiteral("resetProperty"), withParam("pluginID", "")),
                      obj(R"({"status":"ok"})"));
            // "key" → empty
            EXPECT_EQ(msgOf(client->request(QStringLiteral("loadPluginSettings"), withParam("key", ""))),
                      QStringLiteral("missing key"));
        }
        if (w[0] != '{') {
            // "settings" → {}
            EXPECT_EQ(client->request(QStringLiteral("savePluginSettings"), withParam("settings", R"(,"key":"k")")),
                      obj(R"({"status":"ok"})"));
            EXPECT_EQ(client->request(QStringLiteral("loadPluginSettings"), obj(R"({"key":"k"})")),
                      obj(R"({"status":"ok","data":{}})"));
        }
    }
    // "on" is true only as a JSON true: anything else asks for the virtual camera off.
    for (const char *w : {"1", "\"true\"", "null"}) {
        a().get(A::m_virtualCameraOn) = true;
        client->request(QStringLiteral("toggleVirtualCamera"),
                        QJsonDocument::fromJson(QStringLiteral("{\"on\":%1}").arg(QLatin1String(w)).toUtf8()).object());
        EXPECT_FALSE(a().get(A::m_virtualCameraOn)) << w;
    }
}


TEST_F(CommandTest, PluginSettingsRoundTripPerKey)
{
    startWithScene();
    EXPECT_EQ(send(QStringLiteral("savePluginSettings"), R"({"key":"a","settings":{"x":1,"y":"文字"}})"),
              obj(R"({"status":"ok"})"));
    EXPECT_EQ(send(QStringLiteral("savePluginSettings"), R"({"key":"b","settings":{"z":[1,2]}})"),
              obj(R"({"status":"ok"})"));
    EXPECT_EQ(send(QStringLiteral("savePluginSettings"), R"({"key":"a","settings":{"x":2}})"), obj(R"({"status":"ok"})"));
    EXPECT_EQ(dataOf(send(QStringLiteral("loadPluginSettings"), R"({"key":"a"})")), obj(R"({"x":2})"));
    EXPECT_EQ(dataOf(send(QStringLiteral("loadPluginSettings"), R"({"key":"b"})")), obj(R"({"z":[1,2]})"));
    EXPECT_EQ(send(QStringLiteral("loadPluginSettings"), R"({"key":"never"})"), obj(R"({"status":"ok","data":{}})"));

    QFile file(CameraIpcServer::pluginSettingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, QByteArray(R"({"a":{"x":2},"b":{"z":[1,2]}})"));
}

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray fileBytes()
{
    return readAll(CameraIpcServer::pluginSettingsFilePath());
}

void writeFileBytes(const QByteArray &bytes)
{
    QFile file(CameraIpcServer::pluginSettingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// A file cut short is not answered as if nothing had been saved, and the save that replaces it
// first keeps it beside: the other plug-ins' settings are still there for the user.
TEST_F(CommandTest, DamagedSettingsFileIsReportedAndKeptBesideWhenReplaced)
{
    startWithScene();
    const QString path = CameraIpcServer::pluginSettingsFilePath();
    const QString copy = path + QStringLiteral(".bak");
    const QString second = path + QStringLiteral(".bak.2");
    for (const QString &old : {copy, second})
        QFile::remove(old);

    QJsonObject ten;
    for (int i = 0; i < 10; ++i)
        ten.insert(QStringLiteral("plugin%1").arg(i), QJsonObject{{QStringLiteral("v"), i}});
    const QByteArray whole = QJsonDocument(ten).toJson(QJsonDocument::Compact);
    const QByteArray cut = whole.left(whole.size() - 20);
    writeFileBytes(cut);

    test::MessageCapture capture;
    const QJsonObject loaded = send(QStringLiteral("loadPluginSettings"), R"({"key":"plugin3"})");
    EXPECT_EQ(loaded.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    EXPECT_TRUE(msgOf(loaded).startsWith(QStringLiteral("settings file is damaged: "))) << msgOf(loaded).toStdString();
    EXPECT_EQ(fileBytes(), cut) << "a load changes nothing";

    EXPECT_EQ(send(QStringLiteral("savePluginSettings"), R"({"key":"new","settings":{"v":1}})"), obj(R"({"status":"ok"})"));
    EXPECT_EQ(fileBytes(), QByteArray(R"({"new":{"v":1}})"));
    EXPECT_EQ(readAll(copy), cut) << "the damaged file is kept as it was";
    const auto warnings = capture.matching(QStringLiteral("改写前已备份"));
    ASSERT_EQ(warnings.size(), 1u) << capture.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(warnings[0].type, QtWarningMsg);
    EXPECT_TRUE(warnings[0].text.contains(path + QLatin1Char('"')) && warnings[0].text.contains(copy))
        << warnings[0].text.toStdString();
    EXPECT_EQ(dataOf(send(QStringLiteral("loadPluginSettings"), R"({"key":"new"})")), obj(R"({"v":1})"));

    // Damaged once more: the first copy stays as it is and the second goes beside it.
    writeFileBytes("[1,2,3]");
    const QJsonObject again = send(QStringLiteral("loadPluginSettings"), R"({"key":"new"})");
    EXPECT_EQ(msgOf(again), QStringLiteral("settings file is damaged: it holds an array, not an object"));
    EXPECT_EQ(send(QStringLiteral("savePluginSettings"), R"({"key":"b","settings":{}})"), obj(R"({"status":"ok"})"));
    EXPECT_EQ(readAll(copy), cut);
    EXPECT_EQ(readAll(second), QByteArray("[1,2,3]"));

    // Something in the file's place that cannot be read as a file: nothing is written and the
    // plug-in hears so.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(send(QStringLiteral("savePluginSettings"), R"({"key":"a","settings":{"v":2}})"),
              obj(R"({"status":"error","msg":"save failed"})"));
    EXPECT_EQ(send(QStringLiteral("loadPluginSettings"), R"({"key":"a"})").value(QStringLiteral("status")).toString(),
              QStringLiteral("error"));
    EXPECT_TRUE(QFileInfo(path).isDir());
    QDir(path).removeRecursively();
    for (const QString &old : {copy, second})
        QFile::remove(old);
}

// The file is rewritten whole on every save: past its limits a save is refused and the file is
// left exactly as it was, while what stays within them (a key already there) is still saved.
TEST_F(CommandTest, SettingsPastTheKeyOrSizeLimitAreRefusedAndTheFileIsUnchanged)
{
    startWithScene();
    QJsonObject full;
    for (int i = 0; i < PluginSettingsFile::kMaxKeys; ++i)
        full.insert(QStringLiteral("k%1").arg(i), QJsonObject{{QStringLiteral("v"), i}});
    writeFileBytes(QJsonDocument(full).toJson(QJsonDocument::Compact));
    const QByteArray atKeyLimit = fileBytes();

    EXPECT_EQ(send(QStringLiteral("savePluginSettings"), R"({"key":"one more","settings":{"v":1}})"),
              obj(R"({"status":"error","msg":"too many keys"})"));
    EXPECT_EQ(fileBytes(), atKeyLimit);
    EXPECT_EQ(send(QStringLiteral("loadPluginSettings"), R"({"key":"one more"})"), obj(R"({"status":"ok","data":{}})"));
    EXPECT_EQ(send(QStringLiteral("savePluginSettings"), R"({"key":"k3","settings":{"v":"new"}})"),
              obj(R"({"status":"ok"})"));
    EXPECT_EQ(dataOf(send(QStringLiteral("loadPluginSettings"), R"({"key":"k3"})")), obj(R"({"v":"new"})"));

    // A file close to its size limit, and a save that would take it past.
    const qint64 room = 1000;
    const QString filler(int(PluginSettingsFile::kMaxFileBytes - room - 32), QLatin1Char('f'));
    writeFileBytes(QJsonDocument(QJsonObject{{QStringLiteral("big"), QJsonObject{{QStringLiteral("s"), filler}}}})
                       .toJson(QJsonDocument::Compact));
    const QByteArray nearSizeLimit = fileBytes();
    ASSERT_LE(nearSizeLimit.size(), PluginSettingsFile::kMaxFileBytes - room);
    const QString past(int(room + 100), QLatin1Char('p'));
    EXPECT_EQ(client->request(QStringLiteral("savePluginSettings"),
                              QJsonObject{{QStringLiteral("key"), QStringLiteral("more")},
                                          {QStringLiteral("settings"), QJsonObject{{QStringLiteral("s"), past}}}}),
              obj(R"({"status":"error","msg":"settings too large"})"));
    EXPECT_EQ(fileBytes(), nearSizeLimit);
    EXPECT_EQ(send(QStringLiteral("savePluginSettings"), R"({"key":"small","settings":{"s":"x"}})"),
              obj(R"({"status":"ok"})"));
}

namespace {

class PluginSettingsLanguageTest : public CommandTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam())));
    }
    void TearDown() override
    {
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
        CommandTest::TearDown();
    }
    static QString copyName(int i)
    {
        return CameraIpcServer::pluginSettingsFilePath() + (i == 1 ? QStringLiteral(".bak") : QStringLiteral(".bak.%1").arg(i));
    }
    static void removeCopies()
    {
        for (int i = 1; i <= PluginSettingsFile::kMaxCopies + 1; ++i)
            QFile::remove(copyName(i));
    }
};

} // namespace

// A plug-in matches the replies about the settings file: they read the same in either interface
// language. Once as many damaged files are kept as are ever kept, a save says so and what the user
// has to do, and writes nothing.
TEST_P(PluginSettingsLanguageTest, DamageRepliesAreTheSameInEveryLanguageAndSayWhenTheCopiesAreFull)
{
    startWithScene();
    removeCopies();
    const QByteArray cut = R"({"a":{"x":1},"b":{"y":)";
    writeFileBytes(cut);
    QJsonParseError parse;
    QJsonDocument::fromJson(cut, &parse);
    ASSERT_EQ(parse.error, QJsonParseError::UnterminatedObject);
    EXPECT_EQ(msgOf(send(QStringLiteral("loadPluginSettings"), R"({"key":"a"})")),
              QStringLiteral("settings file is damaged: unterminated object at offset %1").arg(parse.offset));

    for (int i = 1; i <= PluginSettingsFile::kMaxCopies; ++i) {
        QFile copy(copyName(i));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("{}");
    }
    test::MessageCapture capture;
    EXPECT_EQ(msgOf(send(QStringLiteral("savePluginSettings"), R"({"key":"c","settings":{"z":3}})")),
              QStringLiteral("save failed: the settings file is damaged and 20 copies of damaged ones are kept beside it "
                             "(plugin_instance_settings.json.bak to plugin_instance_settings.json.bak.20); remove them "
                             "first"));
    EXPECT_EQ(fileBytes(), cut) << "nothing is written";
    EXPECT_FALSE(QFileInfo::exists(copyName(PluginSettingsFile::kMaxCopies + 1)));
    const auto warnings = capture.matching(QStringLiteral("20 份损坏文件的备份"));
    ASSERT_EQ(warnings.size(), 1u) << capture.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("请先删除或移走这些备份"))) << warnings[0].text.toStdString();

    // With one copy cleared away, the save goes through and keeps the damaged file in its place.
    ASSERT_TRUE(QFile::remove(copyName(7)));
    EXPECT_EQ(send(QStringLiteral("savePluginSettings"), R"({"key":"c","settings":{"z":3}})"), obj(R"({"status":"ok"})"));
    EXPECT_EQ(readAll(copyName(7)), cut);
    EXPECT_EQ(fileBytes(), QByteArray(R"({"c":{"z":3}})"));
    removeCopies();
}

INSTANTIATE_TEST_SUITE_P(Languages, PluginSettingsLanguageTest, ::testing::Values("zh", "en"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });
