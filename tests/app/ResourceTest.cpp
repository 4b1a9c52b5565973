/*
 * Checks resources the program relies on: what a language load does when no translation file can
 * be found, whether the pictures compiled into the executable decode, and whether the self-test
 * picture has the colours other tests count on. The translation case watches signals and messages
 * around one call, while the picture cases read the images through their ":/res/picture/" paths.
 */
#include "AppTestFiles.h"
#include "app/TranslationManager.h"
#include "support/MessageCapture.h"

#include <QCoreApplication>
#include <QImage>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

// This executable has no "translations/" beside it.
namespace {

using apptest::caseName;

TEST(TranslationFallbackTest, WithoutTheFolderTheEmbeddedPathIsTriedAndFails)
{
    TranslationManager &tm = TranslationManager::instance();
    // Spy and capture are set up before the load, so that nothing it emits or logs is missed.
    QSignalSpy spy(&tm, &TranslationManager::languageChanged);
    test::MessageCapture capture;
    EXPECT_FALSE(tm.loadLanguage(QStringLiteral("en")));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(tm.language().isEmpty());
    // With no translator that knows the text, translate() returns the source text itself.
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "录制"), QStringLiteral("录制"));
    const auto debug = capture.texts(QtDebugMsg);
    ASSERT_EQ(debug.size(), 2);
    EXPECT_EQ(debug[0], QStringLiteral("未找到外部翻译目录，使用嵌入式qrc： \":/translations/\""));
    // The folder already ends in a slash and another is put before the file name, hence the double
    // slash. The inner quotes are those QDebug puts around a QString. The comparison is exact, so
    // a change to either shows here.
    EXPECT_EQ(debug[1], QStringLiteral("加载翻译文件： \":/translations//Paxtellino_en.qm\""));
    EXPECT_EQ(capture.texts(QtWarningMsg),
              QStringList{QStringLiteral("加载翻译文件失败： \":/translations//Paxtellino_en.qm\"")});
}

class PictureTest : public ::testing::TestWithParam<const char *> {};

TEST_P(PictureTest, LoadsFromTheCompiledInBundle)
{
    const QImage image(QStringLiteral(":/res/picture/") + QString::fromLatin1(GetParam()));
    // QImage is null both when the resource is missing and when its data cannot be decoded.
    ASSERT_FALSE(image.isNull());
    // The pictures need an alpha channel; only test.png, a plain photo input, may lack one.
    EXPECT_TRUE(image.hasAlphaChannel() || QString::fromLatin1(GetParam()) == QLatin1String("test.png"));
}

// The names must match the bundle letter for letter, and a picture not listed here is not checked.
INSTANTIATE_TEST_SUITE_P(
    Bundle, PictureTest,
    ::testing::Values("kklog.png", "test.png", "cameraconfigicon.png", "addcameraicon.png", "menuicon_beauty.png",
                      "menuicon_beauty_disable.png", "menuicon_folder.png", "menuicon_folder_disable.png",
                      "menuicon_microphone.png", "menuicon_microphone_disable.png", "menuicon_photo.png",
                      "menuicon_photo_disable.png", "menuicon_record.png", "menuicon_record_disable.png",
                      "menuicon_shutdown.png", "menuicon_shutdown_disable.png", "menuicon_vitualcamera.png",
                      "menuicon_vitualcamera_disable.png", "close.png", "close_selected.png", "minus.png",
                      "minus_selected.png", "full-screen.png", "full-screen_selected.png", "off-screen.png",
                      "off-screen_selected.png", "flip_horizontally.png", "flip_horizontally_select.png",
                      "flip_vertically.png", "flip_vertically_select.png", "rotate_left.png",
                      "rotate_left_select.png", "rorate_right.png", "rorate_right_select.png", "reset.png",
                      "TopArrow.png", "BottomArrow.png"),
    [](const auto &info) { return caseName(info.param); });

// Averages the red channel, 0 to 255, over the area. The bounds are inclusive because
// QRect::bottom() is top + height - 1. The area must lie inside the image and must not be empty,
// or the division is by zero.
double meanRed(const QImage &image, const QRect &area)
{
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qRed(image.pixel(x, y));
    return sum / (area.width() * area.height());
}

// The segmentation self-test and the synthetic models of the portrait tests rely on a person in
// the middle that is clearly redder than the room around it.
TEST(SelfTestPicture, PersonIsRedderThanTheBackgroundAndFitsTheSelfTest)
{
    const QImage image(QStringLiteral(":/res/picture/test.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(qMax(image.width(), image.height()), 640);
    const int w = image.width();
    const int h = image.height();
    // The boxes scale with the picture. At 640 by 480 the face box covers x 280 to 359 and y 192
    // to 251, centred across the width.
    const double face = meanRed(image, QRect(w / 2 - w / 16, h * 2 / 5, w / 8, h / 8));
    // At the same size this covers x 240 to 399 and y 420 to 467; 7/8 plus 1/10 of the height
    // stays just inside the picture.
    const double torso = meanRed(image, QRect(w / 2 - w / 8, h * 7 / 8, w / 4, h / 10));
    const double leftEdge = meanRed(image, QRect(0, 0, w / 10, h));
    const double rightEdge = meanRed(image, QRect(w - w / 10, 0, w / 10, h));
    // The gap between 150 and 90 keeps person and room clearly apart, not merely different.
    EXPECT_GT(face, 150);
    EXPECT_GT(torso, 150);
    EXPECT_LT(leftEdge, 90);
    EXPECT_LT(rightEdge, 90);
}

} // namespace
