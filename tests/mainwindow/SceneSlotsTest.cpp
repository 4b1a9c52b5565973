#include "PtzSceneFixture.h"

#include "app/TranslationManager.h"
#include "mainwindow/DataFolders.h"
#include "mainwindow/SceneStore.h"
#include "support/DrawnText.h"
#include "support/MessageCapture.h"
#include "support/ModalHelper.h"
#include "support/QtPrinters.h"
#include "video/CameraVideoWidget.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/InputSceneNameDialog.h"
#include "widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QMap>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QVideoWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using ptztest::PtzSceneWindow;
using A = MainWindowTestAccess;

namespace {

constexpr std::uint16_t kOtherVid = 0x046d;

SceneData ownScene(const char *name = "")
{
    SceneData scene;
    scene.valid = true;
    scene.name = name;
    return scene;
}

SceneData otherCameraScene()
{
    SceneData scene = ownScene("other");
    scene.deviceVid = kOtherVid;
    scene.devicePid = 0x0825;
    scene.deviceFriendlyName = "Other Camera";
    return scene;
}

QString sceneFilePath()
{
    return DataFolders::userJsonFilePath(QLatin1String(SceneStore::kSceneFileName));
}

QJsonObject sceneFile()
{
    QFile file(sceneFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QJsonDocument::fromJson(bytes).object();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The texts of the message boxes answered with Ok while `action` runs, in order.
QStringList answeredTexts(const std::function<void()> &action, int boxes)
{
    auto texts = std::make_shared<QStringList>();
    for (int i = 0; i < boxes; ++i)
        test::answerMessageBox(QMessageBox::Ok, [texts](QMessageBox *box) { texts->append(box->text()); });
    action();
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts->size() >= boxes; }, 5000));
    return *texts;
}

bool nameDialogVisible()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<InputSceneNameDialog *>(w) && w->isVisible())
            return true;
    }
    return false;
}

class SceneSlots : public PtzSceneWindow {};

struct CreateCase {
    std::vector<int> ownSlots;
    int expectedSlot;
};

class CreateSlotTest : public PtzSceneWindow, public ::testing::WithParamInterface<CreateCase> {};

} // namespace

TEST_P(CreateSlotTest, NewSceneGoesAfterTheCamerasLastOrIntoTheFirstGap)
{
    startWindow();
    for (int slot : GetParam().ownSlots) {
        ptz().scenes()[slot] = ownScene("x");
        ptz().savedScenes()[slot] = ownScene("x");
    }
    ptz().createScene(QStringLiteral("  新场景  "));

    const int slot = GetParam().expectedSlot;
    EXPECT_EQ(ptz().currentIndex(), slot);
    EXPECT_TRUE(ptz().sceneActive());
    EXPECT_TRUE(ptz().savedScenes()[slot].valid);
    EXPECT_EQ(ptz().savedScenes()[slot].name, "新场景");
    EXPECT_EQ(ptz().scenes()[slot].deviceFriendlyName, ptz().camera().getCurrentDeviceName().toStdString());
    const QJsonObject stored = sceneFile().value(QStringLiteral("scene_%1").arg(slot + 1)).toObject();
    EXPECT_TRUE(stored.value(QStringLiteral("scene_valid")).toBool());
    EXPECT_EQ(stored.value(QStringLiteral("scene_name")).toString(), QStringLiteral("新场景"));
}

INSTANTIATE_TEST_SUITE_P(Slots, CreateSlotTest,
                         ::testing::Values(CreateCase{{0, 1, 5}, 6}, CreateCase{{0, 9}, 1}, CreateCase{{}, 0}));

TEST_F(SceneSlots, TheLimitCountsOnlyTheOpenCamerasScenes)
{
    startWindow();
    // Nine of this camera and one of another fill every slot: the dialog still opens, the name
    // finds no free slot.
    for (int i = 0; i < 9; ++i)
        ptz().scenes()[i] = ownScene("x");
    ptz().scenes()[9] = otherCameraScene();
    auto texts = std::make_shared<QStringList>();
    test::enterSceneName(QStringLiteral("第十个"));
    test::answerMessageBox(QMessageBox::Ok, [texts](QMessageBox *box) { texts->append(box->text()); });
    ptz().addSceneClicked();
    ASSERT_TRUE(waitFor([&] { return !texts->isEmpty(); }));
    EXPECT_EQ(texts->first(), QStringLiteral("最多可创建10个场景。"));
    EXPECT_EQ(ptz().scenes()[9].deviceVid, kOtherVid) << "another camera's scene was overwritten";

    // Ten of this camera: refused before any dialog.
    ptz().scenes()[9] = ownScene("x");
    texts->clear();
    bool dialogSeen = false;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        dialogSeen = nameDialogVisible();
        texts->append(box->text());
    });
    ptz().addSceneClicked();
    ASSERT_TRUE(waitFor([&] { return !texts->isEmpty(); }));
    EXPECT_EQ(texts->first(), QStringLiteral("最多可创建10个场景。"));
    EXPECT_FALSE(dialogSeen);
}

TEST_F(SceneSlots, EmptyNamesAreRefused)
{
    startWindow();
    const QStringList texts = answeredTexts([this] { ptz().createScene(QStringLiteral("   ")); }, 1);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.first(), QStringLiteral("场景名称不能为空。"));
    EXPECT_FALSE(ptz().sceneActive());
    for (const SceneData &scene : ptz().scenes())
        EXPECT_FALSE(scene.valid);
}

TEST_F(SceneSlots, StripShowsTheOpenCamerasSavedScenesWithTheirNames)
{
    startWindow();
    ptz().savedScenes()[0] = ownScene("会议");
    ptz().savedScenes()[2] = ownScene("  ");
    ptz().savedScenes()[3] = otherCameraScene();
    SceneData byName = ownScene("按名称");
    byName.deviceVid = 0;
    byName.devicePid = 0;
    byName.deviceFriendlyName = ptz().camera().getCurrentDeviceName().toStdString();
    ptz().savedScenes()[5] = byName;
    SceneData otherName = byName;
    otherName.deviceFriendlyName = "Somebody Else";
    ptz().savedScenes()[6] = otherName;
    // A live edit alone never adds a button.
    ptz().scenes()[7] = ownScene("live only");
    ptz().currentIndex() = 2;
    ptz().sceneActive() = true;
    ptz().refreshStrip();

    const QList<QToolButton *> &buttons = access().get(A::m_sceneButtons);
    QStringList texts;
    QList<int> slotList;
    QStringList names;
    for (QToolButton *button : buttons) {
        if (button && !button->isHidden()) {
            texts << button->text();
            slotList << button->property("sceneSlotIndex").toInt();
            names << button->objectName();
        }
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("会议"), QStringLiteral("场景3"), QStringLiteral("按名称")}));
    EXPECT_EQ(slotList, (QList<int>{0, 2, 5}));
    EXPECT_EQ(names, (QStringList{QStringLiteral("normal"), QStringLiteral("selected"), QStringLiteral("normal")}));
}

// A slot is narrow: a name longer than it shows its beginning and "…", in the idle and the chosen
// look, and the whole name in the tooltip; a name that fits shows whole and has no tooltip.
TEST_F(SceneSlots, LongNamesEndInAnEllipsisAndShowWholeInTheTooltip)
{
    MainWindow *window = startWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QString names[] = {QStringLiteral("Presentation room"), QStringLiteral("产品发布会演示"),
                             QStringLiteral("Demo")};
    for (int i = 0; i < 3; ++i)
        ptz().savedScenes()[i] = ownScene(names[i].toUtf8().constData());
    ptz().currentIndex() = 1;
    ptz().sceneActive() = true;
    ptz().refreshStrip();
    settle();

    const QList<QToolButton *> &buttons = access().get(A::m_sceneButtons);
    for (int i = 0; i < 3; ++i) {
        QToolButton *button = buttons[i];
        SCOPED_TRACE(names[i].toStdString());
        ASSERT_TRUE(button->isVisible());
        QString painted;
        QRectF ink;
        for (const test::DrawnText &item : test::drawnTexts(button)) {
            painted += item.text;
            ink = ink.isNull() ? item.box : ink.united(item.box);
        }
        EXPECT_GE(ink.left(), -0.5);
        EXPECT_LE(ink.right(), button->width() + 0.5);
        if (i < 2) {
            EXPECT_TRUE(painted.endsWith(QChar(0x2026)) && names[i].startsWith(painted.chopped(1)))
                << painted.toStdString();
            EXPECT_EQ(button->toolTip(), names[i]);
        } else {
            EXPECT_EQ(painted, names[i]);
            EXPECT_EQ(button->toolTip(), QString());
        }
    }
}

// The tooltip is the only place a cut name can be read whole, so its text must stand out from its
// background as the other tooltips' does, for a Chinese and a Latin name alike.
TEST_F(SceneSlots, TheWholeNameTooltipIsReadable)
{
    MainWindow *window = startWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QString names[] = {QStringLiteral("Presentation room"), QStringLiteral("产品发布会演示")};
    for (int i = 0; i < 2; ++i)
        ptz().savedScenes()[i] = ownScene(names[i].toUtf8().constData());
    ptz().currentIndex() = 1;
    ptz().sceneActive() = true;
    ptz().refreshStrip();
    settle();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i].toStdString());
        QToolButton *button = access().get(A::m_sceneButtons)[i];
        ASSERT_EQ(button->toolTip(), names[i]);
        // What a resting mouse makes the button do.
        const QPoint at = button->rect().center();
        QHelpEvent hover(QEvent::ToolTip, at, button->mapToGlobal(at));
        QApplication::sendEvent(button, &hover);
        QWidget *tip = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->inherits("QTipLabel") && w->isVisible())
                    tip = w;
            }
            return tip != nullptr;
        }));
        const QImage image = tip->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Inside the border and its rounded corners only: a light frame around dark text on a dark
        // ground would not make the name readable.
        const QRect inside = image.rect().adjusted(9, 5, -9, -5);
        QMap<int, int> greys;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x)
                ++greys[qGray(image.pixel(x, y))];
        }
        int ground = 0;
        for (auto it = greys.cbegin(); it != greys.cend(); ++it) {
            if (it.value() > greys.value(ground))
                ground = it.key();
        }
        int ink = 0;
        for (auto it = greys.cbegin(); it != greys.cend(); ++it) {
            if (std::abs(it.key() - ground) >= 128)
                ink += it.value();
        }
        EXPECT_GE(ink, 20) << "ground grey " << ground << ", " << ink << " pixels stand out from it";
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([tip] { return !tip->isVisible(); }));
    }
}

TEST_F(SceneSlots, SaveAsksFirstAndRefusesWithoutAScene)
{
    startWindow();
    const QStringList refused = answeredTexts([this] { ptz().saveClicked(); }, 1);
    EXPECT_EQ(refused, QStringList{QStringLiteral("请新建或选中一个场景数据后，再点击保存")});
    EXPECT_FALSE(sceneFile().contains(QStringLiteral("scene_1")));

    ptz().scenes()[0] = ownScene("a");
    ptz().savedScenes()[0] = ownScene("a");
    ptz().sceneActive() = true;
    ptz().scenes()[0].blurIntensity = 77;
    // Cancel at the question writes nothing.
    test::answerMessageBox(QMessageBox::Cancel);
    ptz().saveClicked();
    EXPECT_FALSE(sceneFile().contains(QStringLiteral("scene_1")));

    const QStringList saved = answeredTexts([this] { ptz().saveClicked(); }, 2);
    EXPECT_EQ(saved, (QStringList{QStringLiteral("确定要保存此配置吗？"), QStringLiteral("保存完成！")}));
    EXPECT_EQ(ptz().savedScenes()[0].blurIntensity, 77);
    EXPECT_EQ(sceneFile().value(QStringLiteral("scene_1")).toObject().value(QStringLiteral("blur_intensity")).toInt(),
              77);
}

TEST_F(SceneSlots, AFailedSaveKeepsTheSavedRecordAndTheLiveEdits)
{
    startWindow();
    ptz().createScene(QStringLiteral("a"));
    ptz().scenes()[0].blurIntensity = 66;
    const QString path = sceneFilePath();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (QFileInfo(path).isWritable()) {
        // Running as root, permissions do not stop a write; a folder in the file's place does.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir().mkpath(path));
    }
    const QStringList texts = answeredTexts([this] { ptz().saveClicked(); }, 2);
    ASSERT_EQ(texts.size(), 2);
    // The box keeps its words and says why on a line of its own.
    EXPECT_EQ(texts[1], QStringLiteral("保存失败，请重启软件再次尝试！\n") + path + QStringLiteral(" 不是普通文件。"));
    EXPECT_EQ(ptz().savedScenes()[0].blurIntensity, SceneData().blurIntensity);
    EXPECT_EQ(ptz().scenes()[0].blurIntensity, 66);
}

TEST_F(SceneSlots, DeletingTheActiveSceneLeavesNoneActiveAndAnInvalidMember)
{
    startWindow();
    ptz().createScene(QStringLiteral("a"));
    ptz().createScene(QStringLiteral("b"));
    ASSERT_EQ(ptz().currentIndex(), 1);
    test::answerMessageBox(QMessageBox::Ok, [](QMessageBox *box) {
        EXPECT_EQ(box->text(), QStringLiteral("确定删除该场景吗？"));
    });
    ptz().deleteScene(1);

    EXPECT_FALSE(ptz().sceneActive());
    EXPECT_EQ(ptz().currentIndex(), 0);
    EXPECT_FALSE(ptz().savedScenes()[1].valid);
    const QJsonObject file = sceneFile();
    ASSERT_TRUE(file.contains(QStringLiteral("scene_2")));
    EXPECT_FALSE(file.value(QStringLiteral("scene_2")).toObject().value(QStringLiteral("scene_valid")).toBool());
    EXPECT_TRUE(file.value(QStringLiteral("scene_1")).toObject().value(QStringLiteral("scene_valid")).toBool());

    // Cancelled: nothing changes.
    test::answerMessageBox(QMessageBox::Cancel);
    ptz().deleteScene(0);
    EXPECT_TRUE(ptz().savedScenes()[0].valid);
}

// The record that takes over is written by every switch that follows; it starts from what the
// window shows, not from what it held the last time it was in charge.
TEST_F(SceneSlots, AfterDeletingTheActiveSceneTheNextClicksActOnWhatIsShown)
{
    startWindow();
    ptz().createScene(QStringLiteral("a"));
    ptz().createScene(QStringLiteral("b"));
    ASSERT_EQ(ptz().currentIndex(), 1);
    m_window->setPreviewEnabled(true);
    access().rotateRight();
    ASSERT_EQ(access().get(A::m_videoWidget)->rotation(), 90);
    SceneData &stale = ptz().scenes()[0];
    stale.devicePreview = false;
    stale.rotateAngle = 180;
    stale.hMirror = true;

    test::answerMessageBox(QMessageBox::Ok);
    ptz().deleteScene(1);
    ASSERT_EQ(ptz().currentIndex(), 0);
    EXPECT_TRUE(ptz().live().devicePreview);
    EXPECT_EQ(ptz().live().rotateAngle, 90);
    EXPECT_FALSE(ptz().live().hMirror);

    // A mirror click keeps the picture on screen and turns from where the picture is.
    access().toggleFlipHorizontal();
    EXPECT_TRUE(access().get(A::m_videoWidget)->mirrorH());
    EXPECT_TRUE(ptz().live().hMirror);
    EXPECT_FALSE(access().get(A::m_videoWidget)->isHidden()) << "the preview went blank";
    access().rotateRight();
    EXPECT_EQ(access().get(A::m_videoWidget)->rotation(), 180);
    EXPECT_FALSE(access().get(A::m_videoWidget)->isHidden()) << "the preview went blank";
}

// Selecting needs a scene in the slot; an empty one leaves everything as it was.
TEST_F(SceneSlots, AnEmptySlotCannotBeSelected)
{
    startWindow();
    ptz().createScene(QStringLiteral("a"));
    ptz().slotClicked(0);
    ASSERT_FALSE(ptz().sceneActive());
    ptz().savedScenes()[4] = SceneData();
    ptz().scenes()[4] = SceneData();

    ptz().slotClicked(4);
    EXPECT_FALSE(ptz().sceneActive());
    EXPECT_EQ(ptz().currentIndex(), 0);
    EXPECT_FALSE(ptz().sceneSwitchBusy()) << "the mask went up for nothing";
    EXPECT_FALSE(ptz().scenes()[4].valid);

    // A live record marked valid without a saved scene behind it is not a scene either.
    ptz().scenes()[4].valid = true;
    ptz().slotClicked(4);
    EXPECT_FALSE(ptz().sceneActive());
    EXPECT_EQ(ptz().currentIndex(), 0);
}

// Without a camera a scene would belong to no device and take a slot no strip shows.
TEST_F(SceneSlots, AddWithoutACameraIsRefusedBeforeTheNameDialog)
{
    startWindow();
    ptz().camera().closeCamera();
    ASSERT_TRUE(waitFor([this] { return !access().get(A::m_cameraReady); }));
    bool dialogSeen = false;
    auto texts = std::make_shared<QStringList>();
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        dialogSeen = nameDialogVisible();
        texts->append(box->text());
    });
    ptz().addSceneClicked();
    ASSERT_TRUE(waitFor([&] { return !texts->isEmpty(); }));
    EXPECT_EQ(texts->first(), QStringLiteral("未连接摄像头，无法新建场景。"));
    EXPECT_FALSE(dialogSeen);
    EXPECT_FALSE(nameDialogVisible());

    // A name that arrives after the camera went is refused as well.
    const QStringList late = answeredTexts([this] { ptz().createScene(QStringLiteral("晚到")); }, 1);
    EXPECT_EQ(late, QStringList{QStringLiteral("未连接摄像头，无法新建场景。")});
    for (const SceneData &scene : ptz().savedScenes())
        EXPECT_FALSE(scene.valid);
    EXPECT_FALSE(ptz().sceneActive());
}

// A scenes file that cannot be read is told at start, naming it, and left exactly as it was; a
// scene made with "+" and a name then cannot be written, so it is refused with the cause and the
// strip stays as it was.
struct DamagedCase {
    const char *name;
    QByteArray bytes; // null: a folder in the file's place
    // The cause as the boxes say it; "%1" stands for the file.
    const char *cause;
};

void PrintTo(const DamagedCase &c, std::ostream *os)
{
    *os << c.name;
}

// The file as the program writes it, holding one scene of another camera.
QByteArray wholeSceneFile()
{
    return QByteArray("\xEF\xBB\xBF{\n    \"scene_1\": {\n        \"scene_valid\": true,\n"
                      "        \"scene_name\": \"别的\",\n        \"scene_device_vid\": 1133\n    }\n}");
}

QByteArray utf16SceneFile()
{
    const QString text = QString::fromUtf8(wholeSceneFile().mid(3));
    return QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

QByteArray noise()
{
    QByteArray bytes;
    quint32 x = 88172645u;
    for (int i = 0; i < 2048; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.append(char(x >> 24));
    }
    return bytes;
}

class DamagedSceneFile : public SceneSlots, public ::testing::WithParamInterface<DamagedCase> {};

// The strip's buttons that show a scene.
int shownSceneButtons(const QList<QToolButton *> &buttons)
{
    int shown = 0;
    for (QToolButton *button : buttons)
        shown += button && !button->isHidden() ? 1 : 0;
    return shown;
}

// Presses "+" as a user does, types `name` and takes the box that answers; its text.
QString addSceneAnsweringTheBox(QAbstractButton *add, const QString &name)
{
    auto text = std::make_shared<QString>();
    test::enterSceneName(name);
    test::answerMessageBox(QMessageBox::Ok, [text](QMessageBox *box) { *text = box->text(); });
    add->click();
    EXPECT_TRUE(QTest::qWaitFor([text] { return !text->isEmpty(); }, 10000)) << "no box answered the new scene";
    return *text;
}

TEST_P(DamagedSceneFile, StartSaysSoAndANewSceneIsRefusedWithItsCause)
{
    const DamagedCase &c = GetParam();
    const QString path = sceneFilePath();
    if (c.bytes.isNull())
        ASSERT_TRUE(QDir().mkpath(path));
    else
        putFile(path, c.bytes);
    const QString cause = QString::fromUtf8(c.cause).arg(path);

    test::MessageCapture log;
    startWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const QString notice = QStringLiteral("场景文件无法读取，已原样保留。\n") + cause
                           + QStringLiteral("\n修复或移走该文件并重新启动程序后，才能再保存场景。");
    ASSERT_TRUE(waitFor([&notice] { return !test::visibleBoxes(notice).isEmpty(); }))
        << "no word at start; log:\n" << log.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(test::visibleBoxes(notice).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("[MainWindow] 场景文件无法读取，已原样保留，路径：") + path), 1);
    test::closeAllOnceShown(notice);

    const QString text = addSceneAnsweringTheBox(access().get(A::m_addSceneButton), QStringLiteral("会议"));
    EXPECT_EQ(text.toStdString(), (QStringLiteral("场景“会议”无法保存，未新建。\n") + cause).toStdString());
    settle();
    EXPECT_EQ(shownSceneButtons(access().get(A::m_sceneButtons)), 0);
    EXPECT_FALSE(ptz().sceneActive());
    for (int i = 0; i < ptz().scenes().size(); ++i) {
        EXPECT_FALSE(ptz().scenes()[i].valid) << i;
        EXPECT_FALSE(ptz().savedScenes()[i].valid) << i;
    }
    if (c.bytes.isNull())
        EXPECT_TRUE(QFileInfo(path).isDir());
    else
        EXPECT_EQ(fileBytes(path), c.bytes) << "the damaged file was touched";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSceneFile,
    ::testing::Values(
        DamagedCase{"cutShort", wholeSceneFile().left(40), "%1 已损坏：不是完整的 JSON 文本。"},
        DamagedCase{"array", "\xEF\xBB\xBF[\n    {\n        \"scene_valid\": true\n    }\n]", "%1 已损坏：内容不是 JSON 对象。"},
        DamagedCase{"randomBytes", noise(), "%1 已损坏：不是完整的 JSON 文本。"},
        DamagedCase{"utf16", utf16SceneFile(), "%1 已损坏：不是完整的 JSON 文本。"},
        DamagedCase{"nestedTooDeep", "{\"scene_1\": " + QByteArray(400, '[') + QByteArray(400, ']') + "}",
                    "%1 已损坏：不是完整的 JSON 文本。"},
        DamagedCase{"folder", QByteArray(), "%1 不是普通文件。"}),
    [](const ::testing::TestParamInfo<DamagedCase> &info) { return std::string(info.param.name); });

struct FullDiskCase {
    const char *language;
    const char *refused;
    const char *saveFailed;
};

void PrintTo(const FullDiskCase &c, std::ostream *os)
{
    *os << c.language;
}

class FullDisk : public SceneSlots, public ::testing::WithParamInterface<FullDiskCase> {
protected:
    void SetUp() override
    {
        SceneSlots::SetUp();
        ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam().language)));
        MainWindowServices services = MainWindowServices::defaults();
        services.failSceneWritesWith = ENOSPC;
        MainWindow::setServices(services);
    }
    void TearDown() override
    {
        SceneSlots::TearDown();
        MainWindow::setServices(MainWindowServices::defaults());
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
    }
};

// A disk that takes no more: a new scene, a new name and a deletion are refused as not done, and
// every box says why in the interface's language (the save's below the words it always had); the
// file keeps what it held.
TEST_P(FullDisk, WritesTheDiskRefusesAreNotShownAsDoneAndSayWhy)
{
    const FullDiskCase &c = GetParam();
    const QString path = sceneFilePath();
    putFile(path, wholeSceneFile());
    test::MessageCapture log;
    startWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));

    const QString text = addSceneAnsweringTheBox(access().get(A::m_addSceneButton), QStringLiteral("会议"));
    EXPECT_EQ(text.toStdString(), c.refused);
    EXPECT_EQ(log.count(QStringLiteral("，错误： \"") + QString::fromLocal8Bit(std::strerror(ENOSPC))), 1);
    settle();
    EXPECT_EQ(shownSceneButtons(access().get(A::m_sceneButtons)), 0);
    EXPECT_FALSE(ptz().sceneActive());
    for (const SceneData &scene : ptz().savedScenes())
        EXPECT_NE(scene.name, "会议");

    // A scene in use whose save the disk refuses.
    ptz().scenes()[1] = ownScene("a");
    ptz().savedScenes()[1] = ownScene("a");
    ptz().currentIndex() = 1;
    ptz().sceneActive() = true;
    ptz().refreshStrip();
    const QStringList texts = answeredTexts([this] { ptz().saveClicked(); }, 2);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[1].toStdString(), c.saveFailed);

    // A new name and a deletion the file cannot take are not shown as done either: both would be
    // undone by the next start.
    EXPECT_EQ(answeredTexts([this] { ptz().renameScene(1, QStringLiteral("改名")); }, 1),
              QStringList{QString::fromUtf8(c.saveFailed)});
    EXPECT_EQ(ptz().scenes()[1].name, "a");
    EXPECT_EQ(ptz().savedScenes()[1].name, "a");
    const QStringList deleted = answeredTexts([this] { ptz().deleteScene(1); }, 2);
    ASSERT_EQ(deleted.size(), 2);
    EXPECT_EQ(deleted[1].toStdString(), c.saveFailed);
    EXPECT_TRUE(ptz().savedScenes()[1].valid);
    EXPECT_TRUE(ptz().sceneActive());
    EXPECT_EQ(shownSceneButtons(access().get(A::m_sceneButtons)), 1);
    EXPECT_EQ(access().get(A::m_sceneButtons).value(0)->text(), QStringLiteral("a"));
    EXPECT_EQ(fileBytes(path), wholeSceneFile());
}

INSTANTIATE_TEST_SUITE_P(
    Languages, FullDisk,
    ::testing::Values(FullDiskCase{"zh", "场景“会议”无法保存，未新建。\n磁盘空间不足。",
                                   "保存失败，请重启软件再次尝试！\n磁盘空间不足。"},
                      FullDiskCase{"en", "The scene “会议” could not be saved and was not created.\nThe disk is full.",
                                   "Saving failed. Please restart the program and try again.\nThe disk is full."}),
    [](const ::testing::TestParamInfo<FullDiskCase> &info) { return std::string(info.param.language); });

TEST_F(SceneSlots, RenamingWritesTheLiveRecordButTheSavedOneTakesOnlyTheName)
{
    startWindow();
    ptz().createScene(QStringLiteral("old"));
    ptz().scenes()[0].blurIntensity = 55;
    ptz().renameScene(0, QStringLiteral(" 新名字 "));

    EXPECT_EQ(ptz().savedScenes()[0].name, "新名字");
    EXPECT_EQ(ptz().savedScenes()[0].blurIntensity, SceneData().blurIntensity);
    const QJsonObject stored = sceneFile().value(QStringLiteral("scene_1")).toObject();
    EXPECT_EQ(stored.value(QStringLiteral("scene_name")).toString(), QStringLiteral("新名字"));
    EXPECT_EQ(stored.value(QStringLiteral("blur_intensity")).toInt(), 55);
    EXPECT_EQ(access().get(A::m_sceneButtons)[0]->text(), QStringLiteral("新名字"));
}

// Picks `text` from the next context menu that opens, with a click on its entry.
void chooseMenuEntry(const QString &text)
{
    test::whenVisible([text](QWidget *w) {
        auto *menu = qobject_cast<QMenu *>(w);
        if (!menu)
            return false;
        for (QAction *action : menu->actions()) {
            if (action->text() == text) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return true;
            }
        }
        ADD_FAILURE() << "the menu has no entry " << text.toStdString();
        menu->close();
        return true;
    });
}

// The add and the rename dialog answered from the keyboard as a user does: Return keeps the
// typed name, Escape drops it.
TEST_F(SceneSlots, NameDialogsTakeReturnAsOkAndEscapeAsCancel)
{
    startWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    test::enterSceneName(QStringLiteral("回车"), test::NameAnswer::ReturnKey);
    ptz().addSceneClicked();
    ASSERT_TRUE(waitFor([this] { return ptz().sceneActive(); })) << "Return did not create the scene";
    const int slot = ptz().currentIndex();
    EXPECT_EQ(ptz().savedScenes()[slot].name, "回车");
    ASSERT_TRUE(waitFor([] { return !nameDialogVisible(); }));

    QToolButton *button = access().get(A::m_sceneButtons).value(0);
    ASSERT_TRUE(button && button->isVisible());
    ASSERT_EQ(button->property("sceneSlotIndex").toInt(), slot);
    const struct {
        test::NameAnswer answer;
        const char *typed;
        const char *kept;
    } rows[] = {{test::NameAnswer::EscapeKey, "丢弃", "回车"}, {test::NameAnswer::ReturnKey, "改名", "改名"}};
    for (const auto &row : rows) {
        chooseMenuEntry(MainWindow::tr("重命名"));
        test::enterSceneName(QString::fromUtf8(row.typed), row.answer);
        emit button->customContextMenuRequested(button->rect().center());
        // The menu ran and returned; the dialog is up and not yet answered.
        ASSERT_TRUE(nameDialogVisible()) << "the rename dialog did not open";
        ASSERT_TRUE(waitFor([] { return !nameDialogVisible(); })) << "the rename dialog stayed open";
        settle();
        EXPECT_EQ(ptz().savedScenes()[slot].name, row.kept);
        EXPECT_EQ(button->text(), QString::fromUtf8(row.kept));
    }
}

TEST_F(SceneSlots, SelectingCopiesTheSavedRecordAndMasksThePreview)
{
    startWindow();
    // Shown, so that the mask and the preview widgets are really on screen or not.
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    SceneData saved = ownScene("s");
    saved.blurIntensity = 31;
    ptz().savedScenes()[3] = saved;
    SceneData edited = saved;
    edited.blurIntensity = 99;
    ptz().scenes()[3] = edited;
    access().get(A::m_previewSwitch)->setChecked(true);

    ptz().slotClicked(3);
    EXPECT_EQ(ptz().currentIndex(), 3);
    EXPECT_TRUE(ptz().sceneActive());
    EXPECT_EQ(ptz().scenes()[3].blurIntensity, 31);
    EXPECT_TRUE(ptz().sceneSwitchBusy());
    EXPECT_TRUE(access().get(A::m_switchMask)->isVisible());
    EXPECT_FALSE(access().get(A::m_videoWidget)->isVisible()) << "the preview shows through the mask";
    EXPECT_FALSE(access().get(A::m_directVideoWidget)->isVisible()) << "the preview shows through the mask";
    EXPECT_EQ(settingValue(QStringLiteral("UIConfig/LastSceneIndex")), QStringLiteral("3"));
    // Meanwhile a click on another slot is ignored.
    ptz().savedScenes()[4] = ownScene("t");
    ptz().slotClicked(4);
    EXPECT_EQ(ptz().currentIndex(), 3);
}

namespace {

QVideoFrame frameAt(qint64 startTime)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(16, 16), QVideoFrameFormat::Format_BGRA8888));
    frame.setStartTime(startTime);
    return frame;
}

} // namespace

TEST_F(SceneSlots, SwitchMaskEndsOnSettledFramesOrItsTimeout)
{
    startWindow();
    ptz().camera().setCameraActive(false);
    CameraVideoWidget *processed = access().get(A::m_videoWidget);
    QVideoSink *direct = access().get(A::m_directVideoWidget)->videoSink();
    ASSERT_NE(direct, nullptr);

    // Processed: two pictures at once are not enough; the second one after 180 ms is.
    QElapsedTimer clock;
    clock.start();
    ptz().showMask(true);
    EXPECT_TRUE(ptz().sceneSwitchBusy());
    EXPECT_FALSE(access().get(A::m_addSceneButton)->isEnabled());
    emit processed->outputImageReady(QImage(), 1);
    emit processed->outputImageReady(QImage(), 2);
    settle(20);
    if (clock.elapsed() < 170) {
        EXPECT_TRUE(ptz().sceneSwitchBusy());
    }
    settle(200);
    emit processed->outputImageReady(QImage(), 3);
    EXPECT_TRUE(waitFor([&] { return !ptz().sceneSwitchBusy(); }, 500));
    EXPECT_TRUE(access().get(A::m_addSceneButton)->isEnabled());
    EXPECT_TRUE(access().get(A::m_switchMask)->isHidden());

    // Direct: a picture handed on twice counts once.
    ptz().showMask(true);
    settle(150);
    direct->setVideoFrame(frameAt(1000));
    direct->setVideoFrame(frameAt(1000));
    settle(20);
    EXPECT_TRUE(ptz().sceneSwitchBusy()) << "a repeated start time was counted";
    direct->setVideoFrame(frameAt(2000));
    EXPECT_TRUE(waitFor([&] { return !ptz().sceneSwitchBusy(); }, 500));

    // Nothing arrives: the time-out ends it, not before.
    clock.restart();
    ptz().showMask(true);
    settle(2000);
    EXPECT_TRUE(ptz().sceneSwitchBusy());
    EXPECT_TRUE(waitFor([&] { return !ptz().sceneSwitchBusy(); }, 2000));
    EXPECT_GE(clock.elapsed(), 2500);

    // With the preview off there is nothing to wait for.
    ptz().showMask(false);
    EXPECT_FALSE(ptz().sceneSwitchBusy());
}

// ---- Qt's own texts in the interface language --------------------------------------------------

namespace {

struct QtTextsCase {
    const char *language;
    QStringList confirmButtons; // the delete confirmation's, in the box's order
    const char *fileNameLabel;
    const char *cancel;
    const char *imageCaption;
    const char *imageFilter;
};

void PrintTo(const QtTextsCase &c, std::ostream *os)
{
    *os << c.language;
}

class QtOwnTexts : public SceneSlots, public ::testing::WithParamInterface<QtTextsCase> {
protected:
    void TearDown() override
    {
        TranslationManager::instance().loadLanguage(QStringLiteral("zh"));
        SceneSlots::TearDown();
    }
};

} // namespace

// The standard buttons of our boxes and Qt's file dialog come in the interface language, as our
// own texts do; the file dialog's caption and filter are ours.
TEST_P(QtOwnTexts, TheDeleteConfirmationAndTheFileDialogSpeakTheInterfaceLanguage)
{
    const QtTextsCase &c = GetParam();
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(c.language)));
    startWindow();
    ptz().createScene(QStringLiteral("a"));
    QStringList buttons;
    test::answerMessageBox(QMessageBox::Cancel, [&buttons](QMessageBox *box) {
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
    });
    ptz().deleteScene(0);
    EXPECT_EQ(buttons, c.confirmButtons);

    QString caption;
    QString filter;
    BeautifyWidget *panel = access().get(A::m_beautifyWidget);
    panel->setFileChooser([&](QWidget *, const QString &title, const QString &, const QString &filters) {
        caption = title;
        filter = filters;
        return QString();
    });
    panel->greenSwitch()->setChecked(true);
    ASSERT_TRUE(panel->greenChooseButton()->isEnabled());
    panel->greenChooseButton()->click();
    EXPECT_EQ(caption, QString::fromUtf8(c.imageCaption));
    EXPECT_EQ(filter, QString::fromUtf8(c.imageFilter));

    QFileDialog dialog(m_window.get(), caption, QString(), filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *nameLabel = dialog.findChild<QLabel *>(QStringLiteral("fileNameLabel"));
    ASSERT_TRUE(nameLabel);
    EXPECT_EQ(nameLabel->text(), QString::fromUtf8(c.fileNameLabel));
    auto *box = dialog.findChild<QDialogButtonBox *>();
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->button(QDialogButtonBox::Cancel));
    EXPECT_EQ(box->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(c.cancel));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, QtOwnTexts,
    ::testing::Values(QtTextsCase{"zh", {QStringLiteral("确定"), QStringLiteral("取消")}, "文件名称(&N)：", "取消",
                                  "选择背景图片", "图片 (*.png *.jpg *.jpeg *.bmp)"},
                      QtTextsCase{"en", {QStringLiteral("OK"), QStringLiteral("Cancel")}, "File &name:", "Cancel",
                                  "Select Image", "Images (*.png *.jpg *.jpeg *.bmp)"}),
    [](const ::testing::TestParamInfo<QtTextsCase> &info) { return std::string(info.param.language); });
