/*
 * Switches languages on the shared TranslationManager and checks the texts that come back, the
 * announcements and the log. The manager and whatever translator it has installed outlive a single
 * test, so each test first loads the language it starts from and does not rely on test order. A
 * failed load is recognised by the Chinese source texts returning.
 */
#include "app/TranslationManager.h"
#include "support/MessageCapture.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

// This executable has "translations/" beside it, as the application does.
namespace {

// Translated anew at each call, so the result follows the translator installed at that moment.
QString recordText() { return QCoreApplication::translate("MainWindow", "录制"); }
QString sceneText() { return QCoreApplication::translate("MainWindow", "场景%1").arg(3); }

TEST(TranslationManagerTest, EnglishInstallsOnceAndAnnouncesIt)
{
    TranslationManager &tm = TranslationManager::instance();
    QSignalSpy spy(&tm, &TranslationManager::languageChanged);
    test::MessageCapture capture;
    EXPECT_TRUE(tm.loadLanguage(QStringLiteral("en")));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("en"));
    EXPECT_EQ(tm.language(), QStringLiteral("en"));
    EXPECT_EQ(recordText(), QStringLiteral("Record"));
    EXPECT_EQ(sceneText(), QStringLiteral("Scene 3"));
    EXPECT_TRUE(capture.texts(QtWarningMsg).isEmpty());
    // The comparison is with the path as logged, so the double slash has to stay.
    const QString expectedPath = QCoreApplication::applicationDirPath() + QStringLiteral("/translations//Paxtellino_en.qm");
    EXPECT_TRUE(capture.contains(QStringLiteral("加载翻译文件： \"%1\"").arg(expectedPath)))
        << capture.texts().join(QLatin1Char('\n')).toStdString();
}

TEST(TranslationManagerTest, ChineseLoadsAndKeepsTheSourceTexts)
{
    EXPECT_TRUE(TranslationManager::instance().loadLanguage(QStringLiteral("zh")));
    EXPECT_EQ(recordText(), QStringLiteral("录制"));
}

// Loading again must replace the one translator, not stack a second copy: a single removal
// (the failed load below removes it once) brings the source texts back.
TEST(TranslationManagerTest, ReloadThenOneRemovalRestoresSourceTexts)
{
    TranslationManager &tm = TranslationManager::instance();
    QSignalSpy spy(&tm, &TranslationManager::languageChanged);
    ASSERT_TRUE(tm.loadLanguage(QStringLiteral("en")));
    ASSERT_TRUE(tm.loadLanguage(QStringLiteral("en")));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(recordText(), QStringLiteral("Record"));

    test::MessageCapture capture;
    // The failed load removes the English translator but announces nothing: the spy stays at the
    // two signals of the two good loads.
    EXPECT_FALSE(tm.applyLanguage(QStringLiteral("fr")));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(recordText(), QStringLiteral("录制"));
    EXPECT_EQ(sceneText(), QStringLiteral("场景3"));
    ASSERT_EQ(capture.texts(QtWarningMsg).size(), 1);
    EXPECT_TRUE(capture.texts(QtWarningMsg).first().startsWith(QStringLiteral("加载翻译文件失败：")));
}

TEST(TranslationManagerTest, MissingLanguageAfterAGoodOneFallsBackToSourceTexts)
{
    TranslationManager &tm = TranslationManager::instance();
    ASSERT_TRUE(tm.loadLanguage(QStringLiteral("en")));
    // The failure must not leave English in place, although it was loaded successfully just
    // before.
    EXPECT_FALSE(tm.loadLanguage(QStringLiteral("de")));
    EXPECT_EQ(recordText(), QStringLiteral("录制"));
}

} // namespace
