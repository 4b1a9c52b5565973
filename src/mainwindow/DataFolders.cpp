#include "mainwindow/DataFolders.h"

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

// What a killed save leaves holds nothing yet or starts with what every save writes first.
bool looksLikeInterruptedSave(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(3);
    return head.isEmpty() || head == QByteArray("\xEF\xBB\xBF");
}

} // namespace

void removeSaveLeftovers(const QString &userDir)
{
    // The name the atomic save gives its temporary file: the target's name, a dot and six
    // random letters.
    static const QRegularExpression pattern(QStringLiteral("^.+\\.json\\.[A-Za-z]{6}$"));
    const QDir dir(userDir);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (!pattern.match(entry.fileName()).hasMatch())
            continue;
        const QString path = entry.absoluteFilePath();
        if (!looksLikeInterruptedSave(path))
            continue;
        if (QFile::remove(path))
            qDebug().noquote() << "Removed leftover temporary file: " + path;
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
