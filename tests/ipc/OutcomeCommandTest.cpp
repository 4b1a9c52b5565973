#include "IpcFixture.h"

#include "app/TranslationManager.h"
#include "mainwindow/DataFolders.h"
#include "mainwindow/MainWindowServices.h"
#include "support/ModalHelper.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>

using namespace ipctest;

// A plug-in told "ok" believes the photo is on the disk and the recording runs: a photo that was
// not saved and a recording that did not start are answered with an error that says why.

namespace {

QJsonObject on(bool value)
{
    return QJsonObject{{QStringLiteral("on"), value}};
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file where a folder should be: nobody, root included, can create anything in it.
::testing::AssertionResult blockFolder(const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(QFileInfo(folder).path());
    QFile blocker(folder);
    if (!blocker.open(QIODevice::WriteOnly))
        return ::testing::AssertionFailure() << "cannot put a file at " << folder.toStdString();
    return ::testing::AssertionSuccess();
}

class OutcomeCommandTest : public IpcFixture {
protected:
    void TearDown() override
    {
        IpcFixture::TearDown();
        MainWindow::setServices(MainWindowServices::defaults());
    }
    // The box a failure raises does not hold the reply; it is closed once it shows.
    static void closeBoxStartingWith(const QString &text)
    {
        EXPECT_TRUE(waitUntil([text] { return test::closeAllOnceShown(text) > 0; })) << "no box " << text.toStdString();
    }
    QString picturesDir() const { return DataFolders::picturesDir(DataFolders::userJsonDir()); }
    // Everything in the photos' folder, hidden files included.
    QStringList picturesFolderEntries() const
    {
        return QDir(picturesDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

enum class PhotoFault { None, DiskFull, ReadOnlyFolder, NoFolder };

struct PhotoCase {
    const char *name;
    PhotoFault fault;
    // The cause after the photo's path; "%1" stands for the system's text of `error`.
    const char *cause;
    int error;
};

void PrintTo(const PhotoCase &c, std::ostream *os)
{
    *os << c.name;
}

class CapturePhotoReplyTest : public OutcomeCommandTest, public ::testing::WithParamInterface<PhotoCase> {};

} // namespace

TEST_P(CapturePhotoReplyTest, TheReplySaysWhetherThePhotoWasSaved)
{
    const PhotoCase &c = GetParam();
    const QDateTime held(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
    MainWindowServices services = MainWindowServices::defaults();
    services.now = [held] { return held; };
    if (c.fault == PhotoFault::DiskFull)
        services.photoFaults = PhotoFile::Faults{0, ENOSPC, 1024};
    if (c.fault == PhotoFault::ReadOnlyFolder)
        services.photoFaults.createWith = EROFS;
    MainWindow::setServices(services);
    start();
    showPicture();
    if (HasFatalFailure())
        return;
    if (c.fault == PhotoFault::NoFolder) {
        ASSERT_TRUE(blockFolder(picturesDir()));
    }
    client->clearMessages();

    const QJsonObject reply = client->request(QStringLiteral("capturePhoto"));
    const QString path = QDir(picturesDir()).filePath(QStringLiteral("24_03_05_14_07_09_042.jpg"));
    if (c.fault == PhotoFault::None) {
        EXPECT_EQ(reply, (QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}));
        EXPECT_EQ(picturesFolderEntries(), QStringList{QFileInfo(path).fileName()});
        return;
    }
    QString cause = QString::fromUtf8(c.cause);
    if (cause.contains(QLatin1String("%1")))
        cause = cause.arg(systemText(c.error));
    const QString msg = QStringLiteral("photo not saved: %1: ").arg(path) + cause;
    EXPECT_EQ(reply, (QJsonObject{{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("msg"), msg}}));
    if (c.fault != PhotoFault::NoFolder) {
        EXPECT_TRUE(picturesFolderEntries().isEmpty()) << ::testing::PrintToString(picturesFolderEntries());
    }
    // The user is told as before, the reply going out first.
    closeBoxStartingWith(QStringLiteral("保存失败：%1\n").arg(path));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CapturePhotoReplyTest,
    ::testing::Values(PhotoCase{"saved", PhotoFault::None, "", 0},
                      PhotoCase{"diskFull", PhotoFault::DiskFull, "磁盘空间不足。", ENOSPC},
                      PhotoCase{"readOnlyFolder", PhotoFault::ReadOnlyFolder, "无法创建照片文件：%1", EROFS},
                      PhotoCase{"fileInPlaceOfTheFolder", PhotoFault::NoFolder, "无法创建照片文件：%1", ENOTDIR}),
    [](const ::testing::TestParamInfo<PhotoCase> &info) { return std::string(info.param.name); });

namespace {

struct RefusalWords {
    const char *language;
    const char *previewOff;
    const char *noScene;
    const char *noPicture; // a cause the window's box tells, worded as the box words it
};

void PrintTo(const RefusalWords &w, std::ostream *os)
{
    *os << w.language;
}

class PhotoRefusalTest : public OutcomeCommandTest, public ::testing::WithParamInterface<RefusalWords> {
protected:
    void TearDown() override
    {
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
        OutcomeCommandTest::TearDown();
    }
};

} // namespace

// Without a scene to take it from, or with the preview off, there is no photo either; the cause
// follows the same rule as the others in the reply: in the interface language.
TEST_P(PhotoRefusalTest, APhotoWithoutAPreviewIsRefusedInTheInterfaceLanguage)
{
    const RefusalWords &w = GetParam();
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(w.language)));
    start();
    ASSERT_FALSE(currentScene().devicePreview);
    const QJsonObject off = client->request(QStringLiteral("capturePhoto"));
    EXPECT_EQ(off.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    EXPECT_EQ(off.value(QStringLiteral("msg")).toString(), QStringLiteral("photo not saved: ") + QString::fromUtf8(w.previewOff));
    a().get(A::m_currentSceneIndex) = int(a().get(A::m_scenes).size());
    const QJsonObject noScene = client->request(QStringLiteral("capturePhoto"));
    EXPECT_EQ(noScene.value(QStringLiteral("msg")).toString(), QStringLiteral("photo not saved: ") + QString::fromUtf8(w.noScene));
    EXPECT_TRUE(picturesFolderEntries().isEmpty());
    // The cause a box tells comes in the same language.
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "当前无可用画面，请稍后再试。"), QString::fromUtf8(w.noPicture));
}

INSTANTIATE_TEST_SUITE_P(Languages, PhotoRefusalTest,
                         ::testing::Values(RefusalWords{"zh", "预览未开启", "当前没有场景", "当前无可用画面，请稍后再试。"},
                                           RefusalWords{"en", "the preview is off", "no scene",
                                                        "No picture yet. Please try again shortly."}),
                         [](const ::testing::TestParamInfo<RefusalWords> &info) { return std::string(info.param.language); });

// A recording the window refuses at its start is an error with the window's reason; the state
// stays idle and every client hears nothing else.
TEST_F(OutcomeCommandTest, ARecordingWithoutACameraIsRefused)
{
    start();
    a().cameraManager().closeCamera();
    const QJsonObject reply = client->request(QStringLiteral("toggleRecord"), on(true));
    EXPECT_EQ(reply, (QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                                  {QStringLiteral("msg"), QStringLiteral("recording not started: 设备未唤醒！")}}));
    EXPECT_FALSE(client->request(QStringLiteral("getState"))
                     .value(QStringLiteral("data"))
                     .toObject()
                     .value(QStringLiteral("recording"))
                     .toBool(true));
    closeBoxStartingWith(QStringLiteral("设备未唤醒！"));
}

TEST_F(OutcomeCommandTest, ARecordingWhoseFileCannotBeCreatedIsRefused)
{
    start();
    const QString folder = DataFolders::recordingsDir(DataFolders::userJsonDir());
    ASSERT_TRUE(blockFolder(folder));
    client->clearMessages();

    const QJsonObject reply = client->request(QStringLiteral("toggleRecord"), on(true));
    EXPECT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    const QString msg = reply.value(QStringLiteral("msg")).toString();
    EXPECT_TRUE(msg.startsWith(QStringLiteral("recording not started: 无法创建录制文件 ") + QDir::toNativeSeparators(folder)
                               + QLatin1Char('/')))
        << msg.toStdString();
    EXPECT_TRUE(msg.endsWith(QStringLiteral("：") + systemText(ENOTDIR))) << msg.toStdString();
    EXPECT_FALSE(a().get(A::m_isRecording));
    // The last state a client heard before the reply is idle.
    const QList<QJsonObject> events = client->events(QStringLiteral("stateChanged"));
    if (!events.isEmpty()) {
        EXPECT_FALSE(
            events.last().value(QStringLiteral("data")).toObject().value(QStringLiteral("recording")).toBool(true));
    }
    closeBoxStartingWith(QStringLiteral("录制失败："));
    QFile::remove(folder);
}
