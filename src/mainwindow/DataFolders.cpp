#include "mainwindow/DataFolders.h"

#include "mainwindow/UserFileCheck.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <string>

namespace DataFolders {

namespace {

// Far more than any file of ours; a larger one is no half-written save and is not read.
constexpr qint64 kMaxLeftoverBytes = 16LL * 1024 * 1024;

QString absoluteSibling(const QString &userDir, const QString &name)
{
    return QDir::cleanPath(QDir(userDir + QStringLiteral("../") + name).absolutePath());
}

// Listens to the parser only for where it gives up.
class ParseEnd : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &) override
    {
        failedAt = position;
        return false;
    }
    std::size_t failedAt = 0;
};

// What a killed save leaves is the beginning of what every save writes, the byte-order mark and
// then JSON text, cut off before the document is whole: nothing at all, or text the parser reads
// to its very end before it runs out. A whole document is somebody's copy, and text that goes
// wrong before its end is no save's; both stay.
bool isCutShortSave(const QString &path)
{
    // Never opened when it is no plain file of a sane size: a FIFO would hold the start for good.
    if (!UserFileCheck::isLoadable(path, kMaxLeftoverBytes))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return true;
    static const QByteArray mark("\xEF\xBB\xBF");
    if (!bytes.startsWith(mark))
        return false;
    const std::string text = bytes.mid(mark.size()).toStdString();
    ParseEnd end;
    if (nlohmann::json::sax_parse(text, &end))
        return false;
    // The parser gives the 1-based position where it stopped; one past the last byte means it ran
    // out of text, anything earlier means the text itself is wrong.
    return end.failedAt == text.size() + 1;
}

} // namespace

void removeSaveLeftovers(const QString &userDir)
{
    // The name an atomic save gives its temporary file: the target's name, a dot and six random
    // letters. Users pick such names too ("scenes.json.backup"), so the name alone decides nothing.
    static const QRegularExpression pattern(QStringLiteral("^.+\\.json\\.[A-Za-z]{6}$"));
    const QDir dir(userDir);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (!pattern.match(entry.fileName()).hasMatch())
            continue;
        const QString path = entry.absoluteFilePath();
        if (!isCutShortSave(path))
            continue;
        if (QFile::remove(path))
            qWarning().noquote() << "Removed leftover temporary file: " + path;
        else
            qWarning().noquote() << "Failed to remove leftover temporary file: " + path;
    }
}

QString initJsonDir(const QString &programDir)
{
    const QString cleaned = QDir::cleanPath(programDir + QStringLiteral("/json_init"));
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    const QString path = canonical.isEmpty() ? cleaned : canonical;
    const QDir dir(path);
    if (dir.exists()) {
        qDebug().noquote() << "Found initJsonDir:" << path;
        qDebug().noquote() << "Files in json_init:"
                           << dir.entryList(QDir::Files | QDir::Hidden).join(QStringLiteral(", "));
    } else {
        qWarning().noquote() << "Warning: json_init dir NOT exist! Path:" << path;
    }
    return path;
}

QString initJsonDir()
{
    return initJsonDir(QCoreApplication::applicationDirPath());
}

QString userJsonDir()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                         + QStringLiteral("/json_517/");
    QDir dir(path);
    if (!dir.exists()) {
        if (dir.mkpath(QStringLiteral(".")))
            qDebug().noquote() << "Created JSON dir:" << path;
        else
            qWarning().noquote() << "Failed to create JSON dir:" << path;
    }
    return path;
}

QString userJsonFilePath(const QString &fileName)
{
    return userJsonDir() + fileName;
}

QString picturesDir(const QString &userDir)
{
    return absoluteSibling(userDir, QStringLiteral("pictures"));
}

QString recordingsDir(const QString &userDir)
{
    return absoluteSibling(userDir, QStringLiteral("recordings"));
}

void initJsonFiles(const QString &srcDir, const QString &userDir)
{
    removeSaveLeftovers(userDir);
    const QDir src(srcDir);
    if (!src.exists()) {
        qWarning().noquote() << "initJsonFiles failed: srcDir not exist -" << srcDir;
        return;
    }
    QString targetDir = userDir;
    if (!targetDir.endsWith(QLatin1Char('/')))
        targetDir += QLatin1Char('/');
    const QFileInfoList files = src.entryInfoList({QStringLiteral("*.json")},
                                                  QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        const QString source = file.absoluteFilePath();
        const QString target = targetDir + file.fileName();
        if (QFileInfo::exists(target)) {
            qDebug().noquote() << "JSON file already exists, skip copy: " + target;
            continue;
        }
        if (!QFile::copy(source, target)) {
            qWarning().noquote() << "Failed to copy: " + source;
            continue;
        }
        // QFile::copy keeps the source's mode; a read-only installed file would make every
        // later save of the user's copy fail.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ReadOwner
                                          | QFileDevice::WriteOwner);
        qDebug().noquote() << "Copied initial JSON: " + source + " -> " + target;
    }
}

} // namespace DataFolders
