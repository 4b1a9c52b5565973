/*
 * Checks the completion toast from outside: its label text for each kind, its place over the
 * parent, and its closing by countdown or by link. The first test deletes its toast itself; the
 * others hold a QPointer and wait, with events running, for it to turn null. The link test routes
 * file URLs to a local receiver, so no real file manager starts.
 */
#include "TestInput.h"

#include "widgets/CompletionToastWidget.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

const QString kLink = "<a href=\"open\" style=\"color:#4a9eff;text-decoration:none;\">点击</a>";

struct KindCase {
    int kind;
    QString title;
};

void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << "kind " << c.kind;
}

class ToastText : public ::testing::TestWithParam<KindCase> {};

TEST_P(ToastText, NamesWhatFinishedAndLinksTheFolder)
{
    auto *toast = new CompletionToastWidget(nullptr, GetParam().kind, "relative/folder");
    EXPECT_EQ(toast->messageLabel()->text(), GetParam().title + "，请" + kLink + "查看");
    EXPECT_EQ(toast->messageLabel()->textFormat(), Qt::RichText);
    EXPECT_FALSE(toast->messageLabel()->openExternalLinks());
    EXPECT_EQ(toast->folderPath(), QDir("relative/folder").absolutePath());
    delete toast;
}

// Kind 7 pins the fallback: a number other than 0 gets the same title as kind 1.
INSTANTIATE_TEST_SUITE_P(Kinds, ToastText,
                         ::testing::Values(KindCase{0, "录制完成"}, KindCase{1, "拍照完成"}, KindCase{7, "拍照完成"}));

TEST(Toast, ShowsAboveTheParentCentreThenClosesAndDeletesItself)
{
    QWidget parent;
    parent.setGeometry(100, 100, 800, 600);
    parent.show();
    QPointer<CompletionToastWidget> toast = new CompletionToastWidget(&parent, 1, QDir::tempPath());
    toast->showToast(150);
    ASSERT_TRUE(toast->isVisible());
    EXPECT_TRUE(toast->isWindow());
    EXPECT_EQ(toast->height(), 76);
    EXPECT_GE(toast->width(), 296);
    EXPECT_LE(toast->width(), 416);
    const QPoint c = parent.mapToGlobal(parent.rect().center());
    // With the height of 76, the top edge lies 76 / 2 + 80 = 118 pixels above the parent's centre.
    EXPECT_EQ(toast->pos(), QPoint(c.x() - toast->width() / 2, c.y() - toast->height() / 2 - 80));
    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 5000);
}

// Stands in for the desktop's file manager.
class FolderOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// The link stops the countdown, recreates a folder that was deleted meanwhile, opens it and
// closes the toast.
TEST(Toast, LinkCreatesAndOpensTheFolderThenCloses)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/deleted/pictures";
    FolderOpener opener;
    // Qt calls the handler by slot name, so "open" must match a slot that moc knows.
    QDesktopServices::setUrlHandler("file", &opener, "open");

    QPointer<CompletionToastWidget> toast = new CompletionToastWidget(nullptr, 1, folder);
    // The long countdown keeps the timeout from closing the toast during the wait below, so its
    // end is the link's doing.
    toast->showToast(60000);
    emit toast->messageLabel()->linkActivated("open");

    EXPECT_TRUE(QDir(folder).exists());
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened.at(0), QUrl::fromLocalFile(folder));
    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 5000);
    // The handler is registered for the whole process, while opener dies with this test.
    QDesktopServices::unsetUrlHandler("file");
}

} // namespace

#include "ToastTest.moc"
