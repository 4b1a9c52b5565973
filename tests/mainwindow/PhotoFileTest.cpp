#include "mainwindow/PhotoFile.h"
#include "support/QtPrinters.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A picture of noise: its JPEG runs to hundreds of kilobytes, so that a write can stop well inside it.
QImage noisyPicture()
{
    QImage image(800, 600, QImage::Format_RGB32);
    QRandomGenerator random(68);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

QByteArray jpegOf(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class PhotoFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("24_03_05_14_07_09_042.jpg"));
    }
    // Everything in the folder, hidden files included.
    QStringList names() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    }
    QTemporaryDir m_dir;
    QString m_path;
    const QImage m_picture = noisyPicture();
    // What a user had under the photo's name before: larger than the photo, so that a photo written
    // over it in place would leave its tail.
    const QByteArray m_earlier = QByteArray(2 * 1024 * 1024, 'u');
};

struct FailedWriteCase {
    const char *name;
    PhotoFile::Faults faults;
    int error;
    bool created;
};

void PrintTo(const FailedWriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailedPhotoWriteTest : public PhotoFileTest, public ::testing::WithParamInterface<FailedWriteCase> {};

// A photo that is not written whole leaves whatever had its name as it was, and nothing else: no
// truncated JPEG, no removed file of the user's, no temporary file.
TEST_P(FailedPhotoWriteTest, LeavesTheNameAsItWasAndNoTemporaryFile)
{
    const FailedWriteCase &c = GetParam();
    ASSERT_GT(jpegOf(m_picture, 95).size(), 65536 + 1) << "the picture's JPEG must outlast the write's failure";
    ASSERT_TRUE(put(m_path, m_earlier));

    const PhotoFile::Outcome outcome = PhotoFile::write(m_path, m_picture, 95, c.faults);
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.created, c.created);
    EXPECT_EQ(outcome.systemText, QString::fromLocal8Bit(std::strerror(c.error)));
    EXPECT_TRUE(contentOf(m_path) == m_earlier) << "the file at the photo's name changed: "
                                                << QFileInfo(m_path).size() << " bytes";
    EXPECT_EQ(names(), QStringList{QFileInfo(m_path).fileName()});

    // Under a name nobody had, nothing stays behind at all.
    const QString fresh = m_dir.filePath(QStringLiteral("fresh.jpg"));
    EXPECT_FALSE(PhotoFile::write(fresh, m_picture, 95, c.faults).written);
    EXPECT_EQ(names(), QStringList{QFileInfo(m_path).fileName()});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedPhotoWriteTest,
    ::testing::Values(FailedWriteCase{"readOnlyFolder", {EROFS, 0, 0}, EROFS, false},
                      FailedWriteCase{"diskFullAtOnce", {0, ENOSPC, 0}, ENOSPC, true},
                      FailedWriteCase{"diskFullPartWay", {0, ENOSPC, 65536}, ENOSPC, true},
                      FailedWriteCase{"deviceFailsPartWay", {0, EIO, 65537}, EIO, true}),
    [](const ::testing::TestParamInfo<FailedWriteCase> &info) { return std::string(info.param.name); });

TEST_F(PhotoFileTest, AFolderThatIsNotThereIsACreationFailure)
{
    const QString path = m_dir.filePath(QStringLiteral("gone/photo.jpg"));
    const PhotoFile::Outcome outcome = PhotoFile::write(path, m_picture, 95);
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.error, ENOENT);
    EXPECT_FALSE(outcome.created);
    EXPECT_TRUE(names().isEmpty()) << names().join(QLatin1Char(' ')).toStdString();
}

enum class Earlier { None, File, HardLink, SymbolicLink };

struct ReplaceCase {
    const char *name;
    Earlier earlier;
};

void PrintTo(const ReplaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class PhotoReplaceTest : public PhotoFileTest, public ::testing::WithParamInterface<ReplaceCase> {};

// A photo written over a name replaces what was there whole, with a file of its own: a second name
// of the earlier file (a hard link, or the file a symbolic link at the name points to) keeps the
// user's bytes.
TEST_P(PhotoReplaceTest, ReplacesTheNameWholeAndLeavesOtherFilesAlone)
{
    const ReplaceCase &c = GetParam();
    const QString elsewhere = m_dir.filePath(QStringLiteral("user's copy.jpg"));
    switch (c.earlier) {
    case Earlier::None: break;
    case Earlier::File: ASSERT_TRUE(put(m_path, m_earlier)); break;
    case Earlier::HardLink:
        ASSERT_TRUE(put(elsewhere, m_earlier));
        ASSERT_EQ(::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(m_path).constData()), 0);
        break;
    case Earlier::SymbolicLink:
        ASSERT_TRUE(put(elsewhere, m_earlier));
        ASSERT_TRUE(QFile::link(elsewhere, m_path));
        break;
    }

    const PhotoFile::Outcome outcome = PhotoFile::write(m_path, m_picture, 95);
    ASSERT_TRUE(outcome.written) << outcome.systemText.toStdString();
    const QByteArray expected = jpegOf(m_picture, 95);
    const QByteArray written = contentOf(m_path);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the photo's file is not the photo";
    EXPECT_FALSE(QFileInfo(m_path).isSymLink());
    EXPECT_EQ(QImage::fromData(written).size(), m_picture.size());
    QStringList expectedNames{QFileInfo(m_path).fileName()};
    if (c.earlier == Earlier::HardLink || c.earlier == Earlier::SymbolicLink) {
        EXPECT_TRUE(contentOf(elsewhere) == m_earlier) << "the user's other file changed";
        expectedNames.append(QFileInfo(elsewhere).fileName());
    }
    expectedNames.sort();
    EXPECT_EQ(names(), expectedNames);
    // A photo is readable by others as before, not private like a temporary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(m_path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644 & ~mask);
}

INSTANTIATE_TEST_SUITE_P(Names, PhotoReplaceTest,
                         ::testing::Values(ReplaceCase{"newName", Earlier::None},
                                           ReplaceCase{"largerFile", Earlier::File},
                                           ReplaceCase{"hardLink", Earlier::HardLink},
                                           ReplaceCase{"symbolicLink", Earlier::SymbolicLink}),
                         [](const ::testing::TestParamInfo<ReplaceCase> &info) { return std::string(info.param.name); });

} // namespace
