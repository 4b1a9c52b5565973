#include "mainwindow/DataFolders.h"

#include "app/FileCheck.h"
#include "mainwindow/SceneStore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace DataFolders {

namespace {

QString absoluteSibling(const QString &userDir, const QString &name)
{
    return QDir::cleanPath(QDir(userDir + QStringLiteral("../") + name).absolutePath());
}

// Nothing at all, or the byte-order mark every save writes first: no scene, no line of the user's.
// Anything more may be a damaged scenes file the user moved aside to mend later, which looks just
// like a save cut short, and stays.
bool holdsNothing(const QString &path)
{
    static const QByteArray mark("\xEF\xBB\xBF");
    QByteArray bytes;
    return readLoadableFile(path, mark.size(), bytes) == LoadableRead::Read
           && (bytes.isEmpty() || bytes == mark);
}

} // namespace

void removeSaveLeftovers(const QString &userDir)
{
    // Where the file system cannot keep a save's temporary file unnamed, Qt names it after the
    // file it replaces: a dot and six letters, A-Z or a-z. Only the scenes file is saved here
    // often and large enough for a kill to catch one.
    static const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(QLatin1String(SceneStore::kSceneFileName))
                                            + QStringLiteral("\\.[A-Za-z]{6}$"));
    const QDir dir(userDir);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (!pattern.match(entry.fileName()).hasMatch())
            continue;
        const QString path = entry.absoluteFilePath();
        if (!holdsNothing(path))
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
